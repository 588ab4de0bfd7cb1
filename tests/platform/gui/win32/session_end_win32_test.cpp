// The window's answer to the system's question before a log-off. Only Windows asks it of a window
// (WM_QUERYENDSESSION); on Linux the session manager's question cannot be put by a test, so the hold is
// tested here alone.
#include <gtest/gtest.h>

#include <string>

#include "platform/Gui.h"

using namespace platform;

namespace {
struct HoldForm : Form {
    HoldForm() : Form("FHold", "TFHold") {}
};
} // namespace

// While a block lives the window answers no; blocks nest.
TEST(SessionEndTest, TheEndWaitsWhileABlockLives) {
    Application::Initialize();
    HoldForm f;
    const std::string reason = "\xC7\xEB\xC9\xD4\xBA\xF2"; // cp936
    EXPECT_TRUE(SimulateSessionEndQuery(f));
    {
        const SessionEndBlock outer(f, reason);
        EXPECT_FALSE(SimulateSessionEndQuery(f));
        {
            const SessionEndBlock inner(f, reason);
            EXPECT_FALSE(SimulateSessionEndQuery(f));
        }
        EXPECT_FALSE(SimulateSessionEndQuery(f)) << "the outer block still lives";
    }
    EXPECT_TRUE(SimulateSessionEndQuery(f));
}
