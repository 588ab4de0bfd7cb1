#include <atomic>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

#include "platform/IniFile.h"
#include "tests/support/TempDir.h"

namespace {

using platform::IniFile;

// Reads through one object from several threads at once, while another object rewrites the file:
// each read gives one of the values the file ever held.
TEST(IniThreads, OneObjectReadFromSeveralThreads) {
    testsupport::TempDir dir;
    dir.write("t.ini", "[S]\r\na=0\r\nb=x\r\n");
    const std::string path = dir.appDir() + "t.ini";
    const IniFile shared(path);
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        IniFile own(path);
        for (int i = 1; i <= 200; ++i)
            own.WriteString("S", "a", std::to_string(i % 10));
        stop = true;
    });
    std::vector<std::thread> readers;
    std::atomic<int> bad{0};
    for (int t = 0; t < 4; ++t)
        readers.emplace_back([&] {
            for (int n = 0; n < 2000 && !stop; ++n) {
                const std::string a = shared.ReadString("S", "a", "?");
                if (a.size() != 1 || a[0] < '0' || a[0] > '9') ++bad;
                if (shared.ReadSectionKeys("S") != std::vector<std::string>{"a", "b"}) ++bad;
            }
        });
    writer.join();
    for (auto& r : readers)
        r.join();
    EXPECT_EQ(bad.load(), 0);
}

} // namespace
