/*
 * Gives the Windows answers: ASCII bytes pass unchanged, and each byte from 0x80 up becomes a
 * percent escape, so "é" (C3 A9) travels as %C3%A9.
 */
#include "tests/support/WireForm.h"

namespace testsupport {

std::string OnTheWire(const std::string& target) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : target) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

bool FetchLeavesAPartFile() { return false; }

} // namespace testsupport
