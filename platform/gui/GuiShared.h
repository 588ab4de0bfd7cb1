// What the toolkit layers share with the part of the window layer written once (gui/Gui.cpp).
#pragma once

#include "platform/Gui.h"

namespace platform::gui {

// The answer of a box closed without a button.
int EscapeAnswer(DialogButtons buttons);

// The boxes' stand-in that a test has set, or an empty function.
const DialogHook& CurrentDialogHook();

// The part of a tray tip that the tray shows: at most 63 bytes, never the first byte of a character
// alone.
std::string ShownTrayTip(const std::string& tip);

// The primary screen as the toolkit sees it; Screen::Width and the others put a test's screen first.
int NativeScreenWidth();
int NativeScreenHeight();
Rect NativeWorkArea();

} // namespace platform::gui
