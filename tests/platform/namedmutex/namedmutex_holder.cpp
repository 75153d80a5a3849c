// Second process for the named-mutex tests: creates the mutex named in argv[2] with lock files
// in argv[1], prints "created" or "exists", and holds it until stdin closes.

#include <windows.h>

#include <PlatformConfig.h>

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 3)
        return 2;
    Platform::SetMutexDirectory(argv[1]);
    HANDLE mutex = CreateMutexA(nullptr, FALSE, argv[2]);
    if (!mutex)
        return 1;
    std::puts(GetLastError() == ERROR_ALREADY_EXISTS ? "exists" : "created");
    std::fflush(stdout);
    while (std::getchar() != EOF) {
    }
    CloseHandle(mutex);
    return 0;
}
