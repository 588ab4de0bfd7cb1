// The built programs' application manifest, read by the system's own loader: the activation context
// it makes from resource 1 of the file, as it does when the program starts.
#include <gtest/gtest.h>

#include "platform/win32/Windows.h"

#include <shlwapi.h>

#include <string>

namespace {

std::wstring Wide(const std::string& ascii) {
    return std::wstring(ascii.begin(), ascii.end());
}

struct ActCtx {
    HANDLE handle = INVALID_HANDLE_VALUE;
    explicit ActCtx(const std::wstring& program) {
        ACTCTXW a{};
        a.cbSize = sizeof a;
        a.dwFlags = ACTCTX_FLAG_RESOURCE_NAME_VALID;
        a.lpSource = program.c_str();
        a.lpResourceName = MAKEINTRESOURCEW(1); // CREATEPROCESS_MANIFEST_RESOURCE_ID
        handle = ::CreateActCtxW(&a);
    }
    ~ActCtx() {
        if (handle != INVALID_HANDLE_VALUE) ::ReleaseActCtx(handle);
    }
    ActCtx(const ActCtx&) = delete;
    ActCtx& operator=(const ActCtx&) = delete;

    // A windowsSettings value, or "(none)".
    std::wstring Setting(const wchar_t* ns, const wchar_t* name) const {
        wchar_t buf[64] = {};
        SIZE_T written = 0;
        if (!::QueryActCtxSettingsW(0, handle, ns, name, buf, std::size(buf), &written)) return L"(none)";
        return buf;
    }
};

constexpr const wchar_t* kSettings2005 = L"http://schemas.microsoft.com/SMI/2005/WindowsSettings";
constexpr const wchar_t* kSettings2016 = L"http://schemas.microsoft.com/SMI/2016/WindowsSettings";

} // namespace

TEST(ManifestResource, BothProgramsRunAsTheInvokerWithLongPathsAndNoDpiAwareness) {
    for (const char* program : {"/app/QZ_Update.exe", "/tools/qz_manifest.exe"}) {
        SCOPED_TRACE(program);
        const ActCtx ctx(Wide(std::string(QZ_BINARY_DIR) + program));
        ASSERT_NE(ctx.handle, INVALID_HANDLE_VALUE) << "no manifest the loader accepts, error " << ::GetLastError();

        ACTIVATION_CONTEXT_RUN_LEVEL_INFORMATION level{};
        SIZE_T written = 0;
        ASSERT_TRUE(::QueryActCtxW(0, ctx.handle, nullptr, RunlevelInformationInActivationContext, &level,
                                   sizeof level, &written));
        EXPECT_EQ(level.RunLevel, ACTCTX_RUN_LEVEL_AS_INVOKER);
        EXPECT_EQ(level.UiAccess, 0u);

        EXPECT_EQ(ctx.Setting(kSettings2016, L"longPathAware"), L"true");
        EXPECT_EQ(ctx.Setting(kSettings2005, L"dpiAware"), L"(none)");
        EXPECT_EQ(ctx.Setting(kSettings2016, L"dpiAwareness"), L"(none)");
    }
}

// In the program's context the system's controls and boxes come from the common controls 6, not from the
// old library in the system folder. (Wine's copy of version 6 reports 5.81 through DllGetVersion; its
// folder in the side-by-side store names the version.)
TEST(ManifestResource, TheUpdatersContextLoadsTheCommonControls6) {
    const ActCtx ctx(Wide(std::string(QZ_BINARY_DIR) + "/app/QZ_Update.exe"));
    ASSERT_NE(ctx.handle, INVALID_HANDLE_VALUE);
    ULONG_PTR cookie = 0;
    ASSERT_TRUE(::ActivateActCtx(ctx.handle, &cookie));
    HMODULE controls = ::LoadLibraryW(L"comctl32.dll");
    ::DeactivateActCtx(0, cookie);
    ASSERT_NE(controls, nullptr);
    wchar_t path[MAX_PATH] = {};
    ::GetModuleFileNameW(controls, path, MAX_PATH);
    std::wstring lower(path);
    for (wchar_t& c : lower) c = static_cast<wchar_t>(::towlower(c));
    DLLVERSIONINFO version{};
    version.cbSize = sizeof version;
    auto getVersion = reinterpret_cast<DLLGETVERSIONPROC>(
        reinterpret_cast<void*>(::GetProcAddress(controls, "DllGetVersion")));
    ASSERT_NE(getVersion, nullptr);
    ASSERT_EQ(getVersion(&version), S_OK);
    const bool version6 = version.dwMajorVersion >= 6 ||
                          (lower.find(L"\\winsxs\\") != std::wstring::npos &&
                           lower.find(L"microsoft.windows.common-controls_6595b64144ccf1df_6.") != std::wstring::npos);
    EXPECT_TRUE(version6) << "loaded " << std::string(lower.begin(), lower.end()) << ", version "
                          << version.dwMajorVersion << "." << version.dwMinorVersion;
    ::FreeLibrary(controls);
}
