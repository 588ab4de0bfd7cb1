// Popup window: its frame and its handlers.
#include "app/TFInit.h"

#include "app/Pictures.h"
#include "app/TFMain.h"
#include "app/Texts.h"

using namespace platform;

TFInit* FInit = nullptr;

namespace {
platform::Font PopupFont(int px) {
    platform::Font f;
    f.Name = Txt().SongTi;
    f.PixelHeight = px;
    return f;
}

void PlacePopupLabel(Label& l, int left, int top, const std::string& caption, int px) {
    l.SetLeft(left);
    l.SetTop(top);
    l.SetFont(PopupFont(px));
    l.SetTransparent(true);
    l.SetCaption(caption);
}
} // namespace

TFInit::TFInit()
    : Form("FInit", "TFInit"),
      img1(*this, "img1"),
      Label1(*this, "Label1"),
      Label2(*this, "Label2"),
      Label3(*this, "Label3"),
      Label4(*this, "Label4"),
      RzBmpButton1(*this, "RzBmpButton1") {
    SetClientSize(220, 120);
    img1.SetBounds(0, 0, 220, 120);
    img1.SetStretch(true);
    img1.SetPicture(Picture("popup"));
    PlacePopupLabel(Label1, 16, 9, Txt().TitleLong, 12);
    PlacePopupLabel(Label2, 57, 55, Txt().PopupNews, 15);
    PlacePopupLabel(Label3, 58, 94, Txt().PopupDetails, 12);
    PlacePopupLabel(Label4, 138, 94, Txt().PopupBackground, 12);
    Label3.SetCursor(Cursor::HandPoint);
    Label4.SetCursor(Cursor::HandPoint);
    RzBmpButton1.SetBounds(203, 8, 10, 9);
    RzBmpButton1.SetBitmaps(Picture("popup_close_up"), Picture("popup_close_down"));

    OnCreate = [this](Object* s) { FormCreate(s); };
    img1.OnMouseDown = [this](Object* s, MouseButton b, unsigned sh, int x, int y) { img1MouseDown(s, b, sh, x, y); };
    Label3.OnClick = [this](Object* s) { Label3Click(s); };
    Label4.OnClick = [this](Object* s) { Label4Click(s); };
    RzBmpButton1.OnClick = [this](Object* s) { RzBmpButton1Click(s); };
    DoCreate();
}

TFInit::~TFInit() {
    if (FInit == this)
        FInit = nullptr;
}

void TFInit::FormCreate(Object* /*Sender*/) {
    Label1.SetFontColor(RgbColor(82, 89, 107));
    Label2.SetFontColor(RgbColor(217, 70, 0));
    Label3.SetFontColor(RgbColor(90, 126, 137));
    Label4.SetFontColor(RgbColor(90, 126, 137));
}

void TFInit::Label3Click(Object* /*Sender*/) {
    // "View details": the check page, whose button starts the downloads.
    if (FMain) {
        FMain->SetVisible(true);
        FMain->Label12.SetCaption(Txt().PleaseUpdate);
        FMain->RzPageControl1.SetActivePage(&FMain->RzTab_Update);
    }
    Close();
}

void TFInit::Label4Click(Object* /*Sender*/) {
    // "Update in the background": the downloads start behind the tray icon, the window stays hidden.
    if (FMain) {
        FMain->ShowTrayIcon();
        FMain->RzProgressBar1.SetTotalParts(UpdateList ? static_cast<int>(UpdateList->size()) : 0);
        FMain->RzProgressBar1.SetPartsComplete(0);
        FMain->RzPageControl1.SetActivePage(&FMain->RzTab_Dec);
        // Without a tray nothing would lead back to the hidden window: it shows the download instead.
        if (!TrayIconCanStandForTheWindow())
            FMain->SetVisible(true);
        FMain->tmr_thread.SetEnabled(true);
    }
    Close();
}

void TFInit::RzBmpButton1Click(Object* /*Sender*/) {
    // Ends the program with nothing downloaded and no stamp, so the next start checks again.
    if (FMain)
        FMain->Close();
    Close();
}

void TFInit::img1MouseDown(Object* /*Sender*/, MouseButton /*Button*/, unsigned /*Shift*/, int /*X*/, int /*Y*/) {
    StartDrag();
}
