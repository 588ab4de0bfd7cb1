#pragma once
// The download worker and the shared download counters.
#include <cstdint>
#include <string>
#include "platform/Http.h"
#include "platform/Thread.h"

extern int32_t ActiveDownloads; // changed only on the user-interface thread
extern int32_t DoneDownloads;   // ditto, under CountLock
extern platform::CriticalSection* CountLock; // created at program start, deleted at its end

class DownThread : public platform::TThread {
public:
    // Sets the worker up and starts it; throws (before any thread starts) when the settings cannot be
    // applied, for instance a ProxyPort that is not a whole number while UseProxy is set.
    // The worker frees itself; the caller drops the pointer.
    static DownThread* Create(const std::string& url, const std::string& fileName, const std::string& expectedMd5);
    ~DownThread() override;

    void IncActiveCount();
    void DecActiveCount();
    void IncDoneCount();

    // The request address: blanks as "%20", then cp936 -> UTF-8.
    static std::string RequestAddress(const std::string& url);

protected:
    void Execute() override;

private:
    DownThread(const std::string& url, const std::string& fileName, const std::string& expectedMd5);
    // GET of the address into the temporary file, through its part file; throws on any failure and
    // leaves no part file behind, nor a temporary file when the run was stopped.
    void SaveBody();
    std::string FFileName;
    std::string FUrl;
    platform::HttpClient* FHttp = nullptr;
    std::string FExpectedMD5;
};
