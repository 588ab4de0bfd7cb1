// Per-user data protection of the system (CryptProtectData), stored as one line of text: the prefix,
// then the protected bytes in base64, the form the settings file keeps on every platform.
#include "platform/Protect.h"

#include <stdexcept>

#include "platform/win32/Handles.h"
#include "platform/win32/Wide.h"

#include <wincrypt.h>

namespace platform {

namespace {

// Takes the bytes a protection call handed over, wiping them before they are freed.
std::string Take(DATA_BLOB& blob) {
    // Takes ownership before the copy is made, so the system's buffer is released even if building
    // the string throws.
    win32::LocalMemory owned(blob.pbData);
    std::string bytes(reinterpret_cast<const char*>(blob.pbData), blob.cbData);
    ::SecureZeroMemory(blob.pbData, blob.cbData);
    return bytes;
}

} // namespace

// Nothing to set here: the system derives the key from the user's Windows logon, so no key file is
// used.
void SetProtectKeyFile(const std::string&) {}

std::string ProtectData(const std::string& plain) {
    DATA_BLOB in{static_cast<DWORD>(plain.size()), reinterpret_cast<BYTE*>(const_cast<char*>(plain.data()))};
    DATA_BLOB out{};
    // No extra entropy is passed, and UnprotectData passes none either; the two calls must agree
    // or stored values no longer open. With UI forbidden, the call fails instead of prompting.
    if (!::CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
        throw std::runtime_error("protect: " + win32::SystemMessage(::GetLastError()));
    const std::string box = Take(out);
    // Without NOCRLF the encoder would insert line breaks, and the result must stay one line.
    const DWORD flags = CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF;
    const auto* bytes = reinterpret_cast<const BYTE*>(box.data());
    DWORD n = 0;
    if (!::CryptBinaryToStringA(bytes, static_cast<DWORD>(box.size()), flags, nullptr, &n))
        throw std::runtime_error("protect: cannot encode");
    std::string text(n, '\0');
    if (!::CryptBinaryToStringA(bytes, static_cast<DWORD>(box.size()), flags, text.data(), &n))
        throw std::runtime_error("protect: cannot encode");
    // The sizing call counts the terminating null, the writing call does not: 3 bytes give 5
    // first, then 4, so the extra character is cut off.
    text.resize(n);
    return ProtectedPrefix + text;
}

// Returns false on a missing prefix, bad base64 or refused decryption; `plain` is assigned only
// after all steps succeed.
bool UnprotectData(const std::string& stored, std::string& plain) {
    const std::string prefix = ProtectedPrefix;
    if (stored.compare(0, prefix.size(), prefix) != 0) return false;
    const std::string text = stored.substr(prefix.size());
    DWORD n = 0;
    // Empty text is refused first, since a length of 0 tells the decoder to look for a terminating
    // null instead.
    if (text.empty() || !::CryptStringToBinaryA(text.data(), static_cast<DWORD>(text.size()), CRYPT_STRING_BASE64,
                                                nullptr, &n, nullptr, nullptr))
        return false;
    std::string box(n, '\0');
    if (!::CryptStringToBinaryA(text.data(), static_cast<DWORD>(text.size()), CRYPT_STRING_BASE64,
                                reinterpret_cast<BYTE*>(box.data()), &n, nullptr, nullptr))
        return false;
    box.resize(n);
    DATA_BLOB in{static_cast<DWORD>(box.size()), reinterpret_cast<BYTE*>(box.data())};
    DATA_BLOB out{};
    if (!::CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)) return false;
    plain = Take(out);
    return true;
}

} // namespace platform
