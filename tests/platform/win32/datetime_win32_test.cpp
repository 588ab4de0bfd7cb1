// Time stamps and log times on Windows follow the user's regional settings as they stand.
#include "platform/DateTime.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace platform;

// Sets regional values of the user for one test and puts the former ones back.
class RegionalSettings : public ::testing::Test {
  protected:
    void Set(LCTYPE type, const wchar_t* value) {
        wchar_t old[128];
        ASSERT_GT(::GetLocaleInfoW(LOCALE_USER_DEFAULT, type, old, 128), 0);
        saved_.emplace_back(type, old);
        ASSERT_TRUE(::SetLocaleInfoW(LOCALE_USER_DEFAULT, type, value));
    }
    void TearDown() override {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it)
            ::SetLocaleInfoW(LOCALE_USER_DEFAULT, it->first, it->second.c_str());
    }

  private:
    std::vector<std::pair<LCTYPE, std::wstring>> saved_;
};

TEST_F(RegionalSettings, StampsFollowThePatternsOfTheUser) {
    Set(LOCALE_SSHORTDATE, L"dd.MM.yyyy");
    Set(LOCALE_STIMEFORMAT, L"HH:mm:ss");
    const TDateTime moment = EncodeDateTime(2024, 5, 6, 13, 4, 5);
    const std::string written = DateTimeToStr(moment);
    EXPECT_EQ(written, "06.05.2024 13:04:05");
    EXPECT_EQ(DateTimeToStr(EncodeDateTime(2024, 5, 6, 0, 0, 0)), "06.05.2024");
    TDateTime back = -1;
    ASSERT_TRUE(TryStrToDateTime(written, back));
    EXPECT_EQ(MinutesBetween(back, moment), 0);

    // The user changes the patterns between two starts: the old stamp no longer reads.
    Set(LOCALE_SSHORTDATE, L"yyyy/M/d");
    Set(LOCALE_STIMEFORMAT, L"tt h:mm:ss");
    Set(LOCALE_S1159, L"上午");
    Set(LOCALE_S2359, L"下午");
    EXPECT_FALSE(TryStrToDateTime(written, back));
    const std::string now = DateTimeToStr(moment);
    EXPECT_EQ(now, "2024/5/6 \xCF\xC2\xCE\xE7 1:04:05"); // 下午, in cp936
    ASSERT_TRUE(TryStrToDateTime(now, back));
    EXPECT_EQ(MinutesBetween(back, moment), 0);
}

TEST_F(RegionalSettings, LogTimeTakesTheTimeSeparator) {
    Set(LOCALE_STIME, L".");
    EXPECT_EQ(FormatLogTime(EncodeDateTime(2024, 5, 6, 0, 5, 0)), "2024-05-06 00.05.00");
}

} // namespace
