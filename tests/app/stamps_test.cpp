// Time stamps: their text, their writing into update_temp.ini, and the 360-minute rule both ways.
#include <gtest/gtest.h>

#include <string>
#include "app/TFMain.h"
#include "engine/Shared.h"
#include "platform/DateTime.h"
#include "platform/Gui.h"
#include "platform/IniFile.h"
#include "tests/support/TempDir.h"

using namespace platform;

namespace {

// Each test gets a fresh temporary folder and a real TFMain built on it; system.ini is written
// first because the form's set-up works on that folder. tmr_main is switched off at once, so the
// start dispatch stays out of the way. The tests then feed stamps to IsStampExpired, or let
// WriteTimeStamp write one and read it back through IniFile and TryStrToDateTime. The folder is
// declared before the form and so outlives it, and TearDown closes the form before destroying it.
class StampTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { Application::Initialize(); }
    void SetUp() override {
        dir.write("system.ini", "[SetInfo]\r\nServerIp=127.0.0.1\r\n");
        form = std::make_unique<TFMain>(dir.appDir());
        form->tmr_main.SetEnabled(false);
    }
    void TearDown() override {
        form->Close();
        form.reset();
    }
    testsupport::TempDir dir;
    std::unique_ptr<TFMain> form;
};

// A TDateTime counts days, so an offset in seconds has to be scaled by this before it is added to
// Now().
constexpr double kSecond = 1.0 / 86400.0;

} // namespace

TEST_F(StampTest, ExpiryCountsWholeMinutesInEitherDirection) {
    struct Case {
        const char* name;
        double offsetSeconds; // stamp = now + offset
        bool expired;
    };
    // Only whole minutes count: 6 h 30 s is 360.5 minutes, taken as 360 and still valid, while 6 h
    // 2 min gives 362 and is expired. A stamp in the future is judged by the same distance: 300
    // minutes ahead passes, 420 does not.
    const Case cases[] = {
        {"6 h 30 s ago", -(6 * 3600 + 30), false},
        {"6 h 2 min ago", -(6 * 3600 + 120), true},
        {"5 h ahead", 5 * 3600, false},
        {"7 h ahead", 7 * 3600, true},
        {"just now", 0, false},
        {"a week ago", -7 * 86400, true},
    };
    for (const Case& c : cases) {
        const std::string stamp = DateTimeToStr(Now() + c.offsetSeconds * kSecond);
        EXPECT_EQ(form->IsStampExpired(stamp), c.expired) << c.name << ": " << stamp;
    }
}

TEST_F(StampTest, AbsentAndUnreadableStampsAreExpired) {
    for (const char* text : {"0", "", "yesterday", "2024-05-06 13:04:05x", "13/13/2024"})
        EXPECT_TRUE(form->IsStampExpired(text)) << "\"" << text << "\"";
}

TEST_F(StampTest, WrittenStampReadsBackAsNowAndKeepsTheRestOfTheFile) {
    dir.write("update_temp.ini",
              "; note\r\n[SetInfo]\r\nIsSelfOpen=1\r\n[TimeInf]\r\nSelf=0\r\nClient=0\r\n[Other]\r\nx=y\r\n");
    const TDateTime before = Now();
    form->WriteTimeStamp("Client");
    IniFile ini(dir.appDir() + "update_temp.ini");
    const std::string client = ini.ReadString("TimeInf", "Client", "");
    TDateTime read = 0;
    ASSERT_TRUE(TryStrToDateTime(client, read)) << client;
    EXPECT_LE(MinutesBetween(read, before), 0);
    EXPECT_FALSE(form->IsStampExpired(client));
    EXPECT_EQ(ini.ReadString("TimeInf", "Self", ""), "0");
    const std::string text = dir.read("update_temp.ini");
    // rfind with position 0 can match only at the very start, so this is a prefix test: everything
    // ahead of the Client value must be unchanged and in the same order.
    EXPECT_EQ(text.rfind("; note\r\n[SetInfo]\r\nIsSelfOpen=1\r\n[TimeInf]\r\nSelf=0\r\nClient=", 0), 0u)
        << text;
    EXPECT_NE(text.find("[Other]\r\nx=y\r\n"), std::string::npos);

    form->WriteTimeStamp("Self");
    EXPECT_NE(IniFile(dir.appDir() + "update_temp.ini").ReadString("TimeInf", "Self", "0"), "0");
}

TEST_F(StampTest, MidnightHasNoTimePart) {
    const TDateTime midnight = EncodeDateTime(2024, 5, 6, 0, 0, 0);
    const std::string text = DateTimeToStr(midnight);
    EXPECT_EQ(text, "2024/5/6");
    // Starts at a value no case expects, so a parse that reported success without storing a result
    // would fail the comparison.
    TDateTime read = -1;
    ASSERT_TRUE(TryStrToDateTime(text, read));
    EXPECT_DOUBLE_EQ(read, midnight);
    EXPECT_EQ(DateTimeToStr(EncodeDateTime(2024, 5, 6, 0, 0, 1)), "2024/5/6 0:00:01");
}
