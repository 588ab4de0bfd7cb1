#pragma once
// A main window on a temporary application folder with every box answered by script: the base of the
// page tests and the run tests.
#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>
#include "app/TFMain.h"
#include "engine/CheckUpThread.h"
#include "engine/DownThread.h"
#include "engine/Settings.h"
#include "engine/Shared.h"
#include "platform/Gui.h"
#include "tests/support/TempDir.h"

namespace apptest {

class MainWindowTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { platform::Application::Initialize(); }

    void SetUp() override {
        // A start after a handover works in its application folder: the next test must not find itself
        // in one that is gone, nor keep Windows from removing it.
        std::error_code ec;
        workingFolder = std::filesystem::current_path(ec);
        platform::SetDialogHook([this](const platform::DialogRequest& r) {
            dialogs.push_back(r);
            if (onDialog) onDialog(r);
            if (answers.empty()) return Unscripted(r);
            const int a = answers.front();
            answers.pop_front();
            return a;
        });
        ResetRunState();
    }

    void TearDown() override {
        CloseForm();
        std::error_code ec;
        std::filesystem::current_path(workingFolder, ec);
        platform::SetDialogHook(nullptr);
        ResetRunState();
        dialogs.clear();
        answers.clear();
        onDialog = nullptr;
    }

    // The answer to a box once the scripted ones have run out.
    virtual int Unscripted(const platform::DialogRequest&) const { return platform::IDOK_ANSWER; }

    // The program's shared run state as a fresh start has it.
    static void ResetRunState() {
        StopUpdate = false;
        UpdateOk = true;
        CheckDone = false;
        SelfUpdate = false;
        SelfInStep = false;
        FileVer.clear();
        JBFileName.clear();
        ActiveDownloads = 0;
        DoneDownloads = 0;
        CheckState = csNone;
    }

    // system.ini and update_temp.ini as given (empty: not written), then the window's set-up. The start
    // timer is stopped so that no dispatch runs behind the test's back.
    TFMain& OpenForm(const std::string& systemIni, const std::string& tempIni) {
        if (!systemIni.empty()) dir.write("system.ini", systemIni);
        if (!tempIni.empty()) dir.write("update_temp.ini", tempIni);
        form = std::make_unique<TFMain>(dir.appDir());
        form->tmr_main.SetEnabled(false);
        return *form;
    }

    void CloseForm() {
        if (!form) return;
        for (platform::Timer* t : {&form->tmr_main, &form->tmr_thread, &form->tmr_font, &form->tmr_form})
            t->SetEnabled(false);
        form->FCanCheck = true;
        form->Close();
        form.reset();
    }

    // UTF-8 -> the program's cp936 text.
    static std::string C(const std::string& utf8) { return T(utf8); }

    std::vector<std::string> DialogTexts() const {
        std::vector<std::string> out;
        for (const auto& d : dialogs)
            out.push_back(d.Text);
        return out;
    }

    testsupport::TempDir dir;
    std::unique_ptr<TFMain> form;
    std::vector<platform::DialogRequest> dialogs;
    std::deque<int> answers; // scripted answers in order; see Unscripted() once they run out
    std::function<void(const platform::DialogRequest&)> onDialog;
    std::filesystem::path workingFolder;
};

} // namespace apptest
