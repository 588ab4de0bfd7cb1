#include "engine/DownThread.h"

#include <memory>
#include <stdexcept>

#include "engine/Md5.h"
#include "engine/Settings.h"
#include "engine/Shared.h"
#include "platform/Files.h"
#include "platform/Text.h"

int32_t ActiveDownloads = 0;
int32_t DoneDownloads = 0;
platform::CriticalSection* CountLock = nullptr;

DownThread::DownThread(const std::string& url, const std::string& fileName, const std::string& expectedMd5)
    : FFileName(fileName), FUrl(url), FExpectedMD5(expectedMd5) {
    FreeOnTerminate = true;

    auto http = std::make_unique<platform::HttpClient>();
    http->HandleRedirects = true;
    http->ReadTimeout = 30000;
    if (UseProxy) {
        http->Proxy.ProxyServer = ProxyIP; // empty: direct connection
        int32_t port = 0;
        if (!platform::TryStrToInt(ProxyPort, port))
            throw std::invalid_argument("'" + ProxyPort + "' is not a valid integer value");
        http->Proxy.ProxyPort = port;
        if (!ProxyUser.empty()) {
            http->Proxy.ProxyUsername = ProxyUser;
            http->Proxy.ProxyPassword = ProxyPwd;
        }
    }
    FHttp = http.release();
}

DownThread* DownThread::Create(const std::string& url, const std::string& fileName,
                               const std::string& expectedMd5) {
    auto* worker = new DownThread(url, fileName, expectedMd5);
    try {
        worker->Start();
    } catch (...) {
        delete worker; // never ran, so nothing else owns it
        throw;
    }
    return worker;
}

DownThread::~DownThread() {
    delete FHttp;
}

void DownThread::IncActiveCount() {
    ++ActiveDownloads;
}

void DownThread::DecActiveCount() {
    --ActiveDownloads;
}

void DownThread::IncDoneCount() {
    CountLock->Enter();
    ++DoneDownloads;
    CountLock->Leave();
}

std::string DownThread::RequestAddress(const std::string& url) {
    std::string escaped;
    escaped.reserve(url.size());
    for (char c : url) {
        if (c == ' ')
            escaped += "%20";
        else
            escaped += c;
    }
    return platform::Cp936ToUtf8(escaped);
}

void DownThread::Execute() {
    bool ok = false;
    try {
        Synchronize([this] { IncActiveCount(); });
        {
            const std::string body = FHttp->Get(RequestAddress(FUrl));
            if (!platform::WriteFileBytes(FFileName, body))
                throw std::runtime_error("cannot write " + FFileName);
        }
        // An empty expected digest never equals the 32 digits of a real one.
        ok = platform::AsciiEqualNoCase(DigestToHex(MD5File(FFileName)), FExpectedMD5);
        if (ok) {
            Synchronize([this] { DecActiveCount(); });
            Synchronize([this] { IncDoneCount(); });
        }
    } catch (...) {
        ok = false;
    }
    if (!ok) {
        UpdateOk = false;
        StopUpdate = true;
    }
}
