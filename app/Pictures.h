#pragma once
// The windows' pictures: PNG files from app/res, compiled into the program.
#include <string_view>

// The PNG bytes of a picture by its file name without ".png"; empty when there is none.
std::string_view Picture(std::string_view name);
