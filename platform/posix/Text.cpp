// The conversions between cp936 and UTF-8, over iconv.
#include "platform/Text.h"

#include <algorithm>
#include <cerrno>
#include <iconv.h>

namespace platform {

namespace {

// Runs iconv over the whole input. With `strict`, any byte that cannot be converted fails the call;
// otherwise it becomes '?' and the conversion goes on behind it.
bool Convert(const char* to, const char* from, std::string_view in, std::string& out, bool strict,
             bool fromUtf8) {
    // Both encodings keep ASCII as it is; most paths and keys are ASCII alone.
    if (std::all_of(in.begin(), in.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        out.assign(in);
        return true;
    }
    out.clear();
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;

    out.resize(in.size() * 2 + 8);
    char* src = const_cast<char*>(in.data());
    std::size_t srcLeft = in.size();
    std::size_t done = 0;
    bool ok = true;
    while (srcLeft > 0) {
        char* dst = out.data() + done;
        std::size_t dstLeft = out.size() - done;
        std::size_t r = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
        done = out.size() - dstLeft;
        if (r != static_cast<std::size_t>(-1)) break;
        if (errno == E2BIG) {
            out.resize(out.size() * 2);
            continue;
        }
        // EILSEQ or EINVAL (a sequence cut short at the end)
        if (strict) {
            ok = false;
            break;
        }
        std::size_t skip = 1;
        if (fromUtf8) {
            skip = Utf8SequenceLength(static_cast<unsigned char>(*src));
        } else if (IsCp936LeadByte(static_cast<unsigned char>(*src)) && srcLeft >= 2) {
            unsigned char trail = static_cast<unsigned char>(src[1]);
            if (trail >= 0x40 && trail != 0x7F && trail != 0xFF) skip = 2;
        }
        if (skip > srcLeft) skip = srcLeft;
        src += skip;
        srcLeft -= skip;
        if (done == out.size()) out.resize(out.size() * 2);
        out[done++] = '?';
    }
    iconv_close(cd);
    if (!ok) {
        out.clear();
        return false;
    }
    out.resize(done);
    return true;
}

} // namespace

std::string Utf8ToCp936(std::string_view utf8) {
    std::string out;
    Convert("CP936", "UTF-8", utf8, out, false, true);
    return out;
}

std::string Cp936ToUtf8(std::string_view cp936) {
    std::string out;
    Convert("UTF-8", "CP936", cp936, out, false, false);
    return out;
}

bool TryUtf8ToCp936(std::string_view utf8, std::string& out) {
    return Convert("CP936", "UTF-8", utf8, out, true, true);
}

bool TryCp936ToUtf8(std::string_view cp936, std::string& out) {
    return Convert("UTF-8", "CP936", cp936, out, true, false);
}

} // namespace platform
