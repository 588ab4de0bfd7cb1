#pragma once
// The check worker: local manifest, server manifest, comparison into UpdateList.
#include <cstdint>
#include <string>
#include "engine/Shared.h"
#include "platform/Thread.h"

enum : int32_t { csNone = 0, csManifestFailed = 1, csManifestLoaded = 2, csUpdatesFound = 3, csNoUpdates = 4 };
extern std::atomic<int32_t> CheckState;

// Every file under Dir (depth first, file-system order), passing over names with "~" or "$".
TStringList ListFiles(const std::string& Dir, const std::string& Ext);

class CheckUpThread : public platform::TThread {
public:
    // Creates the worker suspended, sets it to free itself, stores Dir and starts it.
    // Use as `new CheckUpThread(AppDir)`; the caller keeps no reference.
    explicit CheckUpThread(const std::string& Dir);
    ~CheckUpThread() override; // sets CheckDone as its last act

    // The steps, public so that tests can drive them on one thread.
    void BuildLocalManifest();
    bool FetchServerManifest();
    bool CompareManifests();
    void DoCheck();
    void SetState(int32_t State);

protected:
    void Execute() override;

private:
    std::string FPath;
};
