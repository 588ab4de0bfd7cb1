// QZ_Update.exe: the updater's executable.
#include "app/ProgramMain.h"

int main() {
    UMainInitialization();
    const int code = ProgramMain();
    UMainFinalization();
    return code;
}
