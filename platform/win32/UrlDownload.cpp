// The URL download service of the system (urlmon), with the system's Internet settings.
#include "platform/Http.h"

#include "platform/win32/Wide.h"

#include <urlmon.h>

#include <algorithm>
#include <cwctype>

namespace platform {

namespace {

// Redirects followed before the fetch gives up, as on Linux: a server that redirects to itself would
// otherwise keep the check, and the single instance it holds, going for ever.
constexpr ULONG kMaxRedirects = 20;

// Watches one download: asks for the server's current answer rather than a cached copy, and keeps
// the final answer's status and headers. It lives on the caller's stack for the call.
class Watcher final : public IBindStatusCallback, public IHttpNegotiate {
  public:
    DWORD status = 0;
    std::wstring headers;
    bool tooManyRedirects = false;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (riid == IID_IUnknown || riid == IID_IBindStatusCallback) {
            *out = static_cast<IBindStatusCallback*>(this);
        } else if (riid == IID_IHttpNegotiate) {
            *out = static_cast<IHttpNegotiate*>(this);
        } else {
            *out = nullptr;
            return E_NOINTERFACE;
        }
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }

    HRESULT STDMETHODCALLTYPE OnStartBinding(DWORD, IBinding*) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetPriority(LONG*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE OnLowResource(DWORD) override { return S_OK; }
    // Windows reports each redirect; Wine's service reports none, but each request that it sends. The
    // larger count is the redirects so far; E_ABORT from here ends the binding. (Wine's HTTP layer follows
    // redirects on a thread of its own and goes on for a few more after the abort, while the call has
    // already returned.)
    HRESULT STDMETHODCALLTYPE OnProgress(ULONG, ULONG, ULONG code, LPCWSTR) override {
        if (code == BINDSTATUS_REDIRECTING) ++redirects_;
        if (code == BINDSTATUS_SENDINGREQUEST) ++requests_;
        if (std::max(redirects_, requests_ > 0 ? requests_ - 1 : 0) <= kMaxRedirects) return S_OK;
        tooManyRedirects = true;
        return E_ABORT;
    }
    HRESULT STDMETHODCALLTYPE OnStopBinding(HRESULT, LPCWSTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetBindInfo(DWORD* flags, BINDINFO*) override {
        *flags |= BINDF_GETNEWESTVERSION | BINDF_NOWRITECACHE | BINDF_PRAGMA_NO_CACHE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE OnDataAvailable(DWORD, DWORD, FORMATETC*, STGMEDIUM*) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnObjectAvailable(REFIID, IUnknown*) override { return S_OK; }

    HRESULT STDMETHODCALLTYPE BeginningTransaction(LPCWSTR, LPCWSTR, DWORD, LPWSTR* extra) override {
        *extra = nullptr;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE OnResponse(DWORD code, LPCWSTR head, LPCWSTR, LPWSTR* extra) override {
        status = code;
        headers = head ? head : L"";
        if (extra) *extra = nullptr;
        return S_OK;
    }

    // The body's length as the final answer announced it; false when it announced none.
    bool ContentLength(unsigned long long& length) const {
        std::wstring lower = headers;
        for (auto& c : lower) c = static_cast<wchar_t>(std::towlower(c));
        const std::size_t at = lower.find(L"\ncontent-length:");
        if (at == std::wstring::npos) return false;
        length = std::wcstoull(lower.c_str() + at + 16, nullptr, 10);
        return true;
    }

  private:
    ULONG redirects_ = 0;
    ULONG requests_ = 0;
};

unsigned long long SizeOf(const std::wstring& path) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return 0;
    return (static_cast<unsigned long long>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

} // namespace

bool UrlDownloadToFile(const std::string& url, const std::string& targetFile) {
    std::wstring wideUrl, target;
    if (!win32::ToWide(url, wideUrl) || !win32::FilePath(targetFile, target) || target.empty()) return false;
    const std::size_t slash = target.find_last_of(L"\\:");
    if (slash != std::wstring::npos) {
        const DWORD folder = ::GetFileAttributesW(target.substr(0, slash + 1).c_str());
        if (folder == INVALID_FILE_ATTRIBUTES || !(folder & FILE_ATTRIBUTE_DIRECTORY)) return false;
    }
    // Only a whole successful answer replaces the target. The part file's "~" keeps a leftover out of
    // the folder's digests.
    const std::wstring part = target + L".~part";
    ::DeleteFileW(part.c_str());
    Watcher watcher;
    bool ok = ::URLDownloadToFileW(nullptr, wideUrl.c_str(), part.c_str(), 0, &watcher) == S_OK;
    // The service saves whatever answer came, an error page too, and a body cut short.
    unsigned long long length = 0;
    ok = ok && !watcher.tooManyRedirects && watcher.status >= 200 && watcher.status <= 299 &&
         (!watcher.ContentLength(length) || SizeOf(part) == length);
    ok = ok && ::MoveFileExW(part.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING);
    if (!ok) ::DeleteFileW(part.c_str());
    return ok;
}

} // namespace platform
