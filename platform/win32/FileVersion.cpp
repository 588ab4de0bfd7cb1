// The fixed file version of an executable, through the system's version resource functions.
#include "platform/FileVersion.h"

#include <vector>

#include "platform/win32/Wide.h"

namespace platform {

bool ReadFixedFileVersion(const std::string& path, uint32_t& fileVersionMS, uint32_t& fileVersionLS) {
    std::wstring wide;
    if (!win32::FilePath(path, wide)) return false;
    DWORD handle = 0;
    const DWORD size = ::GetFileVersionInfoSizeW(wide.c_str(), &handle);
    if (size == 0) return false;
    std::vector<unsigned char> data(size);
    if (!::GetFileVersionInfoW(wide.c_str(), handle, size, data.data())) return false;
    void* root = nullptr;
    UINT length = 0;
    if (!::VerQueryValueW(data.data(), L"\\", &root, &length) || root == nullptr) return false;
    // A record shorter than the fixed one would be read past its end.
    if (length < sizeof(VS_FIXEDFILEINFO)) return false;
    const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(root);
    fileVersionMS = fixed->dwFileVersionMS;
    fileVersionLS = fixed->dwFileVersionLS;
    return true;
}

} // namespace platform
