#pragma once
// <windows.h> for platform/win32/ alone, without the macros that would rename our own functions of
// the same names (DeleteFile, MoveFile, CopyFile).
#include <windows.h>

#undef DeleteFile
#undef MoveFile
#undef CopyFile
