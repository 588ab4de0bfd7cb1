// The program's entry: single instance, hidden main window, message loop; CountLock's lifetime.
#include "app/ProgramMain.h"

#include "app/Pictures.h"
#include "app/TFInit.h"
#include "app/TFMain.h"
#include "engine/DownThread.h"
#include "platform/Gui.h"
#include "platform/SingleInstance.h"

void UMainInitialization() {
    CountLock = new platform::CriticalSection();
}

void UMainFinalization() {
    delete CountLock;
    CountLock = nullptr;
}

int ProgramMain() {
    {
        // Held until the loop has ended, so every later start finds the name taken. Tested before the
        // toolkit starts, so that a second instance does not even reach the display.
        platform::NamedMutex mutex("QZ_Update");
        if (mutex.Valid() && mutex.AlreadyExists())
            return 0; // a second instance ends silently: no window, no log line, no file touched

        platform::Application::Initialize();
        platform::Application::SetIcon(Picture("mainicon"));
        new TFMain(); // sets FMain and runs its set-up
        if (FMain->CreateFailed()) {
            // The error box has been shown; a hidden window without its start timer would hold the
            // mutex for ever, so the program ends through the ordinary close.
            FMain->Close();
        }
        platform::Application::SetShowMainForm(false);
        platform::Application::Run();

        delete FInit;
        delete FMain;
    }
    platform::Application::Finalize();
    return 0;
}
