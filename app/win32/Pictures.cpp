// The windows' pictures on Windows: PNG files of app/res compiled in as the program's resources,
// named PNG_ and their file names in capitals ("POPUP" alone is a word of the resource language).
#include "app/Pictures.h"

#include <string>

#include "platform/Resources.h"

std::string_view Picture(std::string_view name) {
    std::string upper = "PNG_" + std::string(name);
    for (char& c : upper)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return platform::ProgramResource(upper);
}
