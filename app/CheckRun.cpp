// Check run: RunCheck and FilterSelfEntry.
#include "app/TFMain.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "app/TFInit.h"
#include "app/Texts.h"
#include "engine/CheckUpThread.h"
#include "engine/Log.h"
#include "engine/ManifestKeys.h"
#include "engine/Settings.h"
#include "platform/DateTime.h"

using namespace platform;

namespace {

// The updater's own entry of the list: the top-level one when the list has it, else the first; end()
// when there is none.
TStringList::iterator OwnEntry(TStringList& list) {
    const auto top = std::find_if(list.begin(), list.end(), [](const std::string& key) { return IsTopSelfEntry(key); });
    if (top != list.end())
        return top;
    return std::find_if(list.begin(), list.end(), [](const std::string& key) { return IsSelfEntry(key); });
}

// A self-update can be applied only for the top-level copy; an own entry that lies in a sub-folder alone
// makes an ordinary run, and the script is never started for a file that it would not find.
bool SelfEntryCanBeApplied(TStringList& list) {
    const auto it = OwnEntry(list);
    return it != list.end() && IsTopSelfEntry(*it);
}

// Whether the swap would move anything: it never moves an own entry.
bool NothingToApply(const TStringList& list) {
    return std::all_of(list.begin(), list.end(), [](const std::string& key) { return IsSelfEntry(key); });
}

// The rest of a release is offered while a failed self-update stands: that is the rest's turn, whatever
// comes of the offer (a popup nobody answers, a machine switched off), and the updater's entry goes
// next. A turn that cannot be kept must not keep the rest from going now.
void GiveTheRestItsTurn() {
    try {
        if (ReadSelfFailed()) WriteRestHadTurn(true);
    } catch (...) {
    }
}

} // namespace

void TFMain::RunCheck() {
    const AppTexts& t = Txt();
    if (BaseUrl.empty()) {
        WriteLog(t.NoConfigLog);
        if (IsSelfOpen)
            Close();
        else
            MessageDlg(t.NoConfigBox, MsgDlgType::Error, DialogButtons::OK);
        return;
    }

    FCanCheck = false;
    LabelSet.SetEnabled(false);
    try {
        CheckDone.store(false, std::memory_order_release);
        SelfInStep = false;
        new CheckUpThread(AppDir); // frees itself; sets CheckDone as its last act

        {
            const FineTimer fine; // the loop's pauses of 1 ms, and no longer than the loop
            while (!CheckDone.load(std::memory_order_acquire)) {
                if (StopUpdate)
                    Close();
                Application::ProcessMessages();
                platform::Sleep(1);
            }
        }
        platform::Sleep(100);

        if (StopUpdate) {
            // Closed while the worker ran: the close left these to us. Act on nothing of the result.
            ::LogStream.reset();
            UpdateList.reset();
            FMovedList.reset();
        } else {
            if (!FileVer.empty()) {
                LabelMax.SetCaption(FileVer);
                LabelNow.SetCaption(FileVer);
            }
            // The end of a check that found nothing, also when the filter has left nothing to apply.
            const auto nothingFound = [&] {
                WriteLog(t.NothingLog);
                if (!IsSelfOpen)
                    MessageDlg(t.NothingBox, MsgDlgType::Information, DialogButtons::OK);
                Close();
            };
            const bool ownEntryDiffers = UpdateList && SelfEntryCanBeApplied(*UpdateList);
            // The updater is in step only where an automatic check read a manifest that lists its own
            // file, with its digest: whatever brought it there, its next new version goes first again.
            // A page of no entries in the manifest's place (a portal's login page), or an updater listed
            // in a sub-folder alone, tells nothing of it.
            if (IsSelfOpen && CheckState.load() != csManifestFailed && SelfInStep) {
                WriteSelfFailed(false);
                WriteRestHadTurn(false);
            }
            const auto offer = [&] {
                WriteLog(t.CountLogHead + std::to_string(UpdateList->size()) + t.CountLogTail);
                GiveTheRestItsTurn();
            };
            switch (CheckState.load()) {
            case csUpdatesFound:
                if (IsSelfOpen) {
                    // After a failed self-update the rest of the release and the updater take turns,
                    // however far apart the starts are: a cause that stays on either side would
                    // otherwise hold back the other for good. The rest goes first; once it has been
                    // offered, the updater tries itself again, as often as "Self" allows, and at once
                    // where nothing else is left.
                    if (SelfUpdate && ownEntryDiffers && IsStampExpired(SelfStamp) &&
                        (!ReadSelfFailed() || ReadRestHadTurn() || NothingToApply(*UpdateList))) {
                        WriteLog(t.SelfUpdateLog);
                        FilterSelfEntry(true);
                        tmr_thread.SetEnabled(true);
                        break;
                    }
                    FilterSelfEntry(false);
                    if (NothingToApply(*UpdateList)) {
                        nothingFound();
                        break;
                    }
                    offer();
                    if (QuiteUpdate) {
                        tmr_thread.SetEnabled(true);
                    } else {
                        if (!FInit)
                            FInit = new TFInit();
                        FInit->SetLeft(Screen::Width() - FInit->Width() - 5);
                        FInit->SetTop(Screen::Height());
                        FInit->SetRoundRegion(2, 2, FInit->Width() - 1, FInit->Height() - 1, 4, 4);
                        FInit->SetVisible(true);
                        tmr_form.SetEnabled(true);
                    }
                } else {
                    FilterSelfEntry(false);
                    if (NothingToApply(*UpdateList)) {
                        nothingFound();
                        break;
                    }
                    offer();
                    RzPageControl1.SetActivePage(&RzTab_Dec);
                    tmr_thread.SetEnabled(true);
                    tmr_font.SetEnabled(true);
                }
                break;
            case csNoUpdates:
                nothingFound();
                break;
            default: // csManifestFailed: the only other state once the worker has ended
                WriteLog(t.FailedLog);
                tmr_font.SetEnabled(false);
                if (IsSelfOpen) {
                    Close();
                } else {
                    MessageDlg(t.FailedBox, MsgDlgType::Error, DialogButtons::OK);
                    Label12.SetCaption(t.FailedStatus);
                }
                break;
            }
        }
    } catch (...) {
        try {
            tmr_font.SetEnabled(false);
            WriteLog(t.ErrorLog);
            MessageDlg(t.ErrorBox, MsgDlgType::Error, DialogButtons::OK);
        } catch (...) {
            // The program closes all the same.
        }
        Close();
    }
    FCanCheck = true;
    LabelSet.SetEnabled(true);
}

void TFMain::FilterSelfEntry(bool KeepOnly) {
    if (!UpdateList)
        throw std::logic_error("no update list");
    TStringList& list = *UpdateList;
    const auto self = OwnEntry(list);
    if (KeepOnly) {
        if (self != list.end()) {
            std::string key = *self;
            list.clear();
            list.push_back(std::move(key));
        }
    } else {
        if (self != list.end())
            list.erase(self);
        SelfUpdate = false;
    }
    RzProgressBar1.SetTotalParts(static_cast<int>(list.size()));
    RzProgressBar1.SetPartsComplete(0);
}
