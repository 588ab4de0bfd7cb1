#pragma once
// "Update_Log.txt": trimmed at start, open for the run, one line per event.
#include <memory>
#include <string>
#include "platform/DateTime.h"
#include "platform/LogStream.h"

extern std::unique_ptr<platform::LogStream> LogStream;

void TrimLogFile();
void OpenLogFile();
void WriteLog(const std::string& message);
// The bytes of one log line for a given moment.
std::string FormatLogLine(platform::TDateTime when, const std::string& message);
std::string LogFilePath();
