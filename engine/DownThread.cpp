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
    // A stopped run ends its transfers instead of letting them run on unseen.
    http->Stop = &StopUpdate;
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

namespace {

// The body as it arrives, straight into the part file; a followed redirect starts the file over.
class PartFileSink : public platform::HttpSink {
public:
    PartFileSink(platform::FileWriter& file, const std::string& name) : file_(file), name_(name) {}
    void Restart() override {
        if (!file_.Restart()) throw std::runtime_error("cannot empty " + name_);
    }
    void Write(const char* data, std::size_t size) override {
        if (!file_.Write(data, size)) throw std::runtime_error("cannot write " + name_);
    }

private:
    platform::FileWriter& file_;
    const std::string& name_;
};

} // namespace

void DownThread::SaveBody() {
    // Only a whole 2xx body takes the temporary name; until then it lies in the part file, which no
    // check lists, and which no failure leaves behind.
    const std::string part = PartFileOf(FFileName);
    try {
        platform::FileWriter file(part);
        if (!file.opened()) throw std::runtime_error("cannot create " + part);
        PartFileSink sink(file, part);
        FHttp->Get(RequestAddress(FUrl), sink);
        if (!file.Close()) throw std::runtime_error("cannot write " + part);
        if (!platform::RenameReplacing(part, FFileName)) throw std::runtime_error("cannot save " + FFileName);
    } catch (...) {
        platform::DeleteFile(part);
        throw;
    }
    // Looked at after the rename: a finish that the stop has set off may have removed the run's
    // temporary files before this one existed.
    if (StopUpdate) {
        platform::DeleteFile(FFileName);
        throw std::runtime_error("the run was stopped");
    }
}

void DownThread::Execute() {
    bool ok = false;
    try {
        Synchronize([this] { IncActiveCount(); });
        SaveBody();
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
