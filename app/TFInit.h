#pragma once
// The popup window that slides in above the taskbar to announce updates.
#include "platform/Gui.h"

class TFInit : public platform::Form {
  public:
    // Builds the window (hidden) and runs its set-up (FormCreate).
    TFInit();
    ~TFInit() override;

    platform::Image img1;
    platform::Label Label1;
    platform::Label Label2;
    platform::Label Label3;
    platform::Label Label4;
    platform::BmpButton RzBmpButton1;

    void FormCreate(platform::Object* Sender);
    void Label3Click(platform::Object* Sender);
    void Label4Click(platform::Object* Sender);
    void RzBmpButton1Click(platform::Object* Sender);
    void img1MouseDown(platform::Object* Sender, platform::MouseButton Button, unsigned Shift, int X, int Y);
};

// The single popup window; empty until the check run first creates it.
extern TFInit* FInit;
