#pragma once

// Settings of the Linux stand-in for the Windows HID API, for tests and fixtures.
// All of them are process-wide and may be changed at any time from any thread; calls already
// running keep the values they started with.

#include <cstdint>

namespace Platform {

// Where sysfs and the device nodes live. nullptr (or "") restores "/sys" and "/dev".
void SetRoots(const char* sysfsRoot, const char* devRoot);
const char* SysfsRoot();
const char* DevRoot();

// Makes GetProcAddress(<library>, <function>) report the function as missing (or present
// again). The library name is matched as LoadLibraryA matches it.
void SetFunctionAbsent(const char* library, const char* function, bool absent);
// Makes every function present again.
void ClearAbsentFunctions();

// Directory that holds the lock files of named mutexes. nullptr restores the default:
// $XDG_RUNTIME_DIR/kordalis-zorbel-mutexes, or /tmp/kordalis-zorbel-<uid> when that is unset.
// The directory is created (mode 0700) on first use.
void SetMutexDirectory(const char* directory);

// Makes the next `count` calls of ReadFileEx, on any handle, fail at once with `error`, as
// Windows refuses a request when it is short of resources: no read starts and no completion
// routine will run. A count of 0 (or an error of 0) makes none fail.
void FailNextReadFileEx(int count, uint32_t error);
// How many of those failures are still to come.
int ReadFileExFailuresToCome();

} // namespace Platform
