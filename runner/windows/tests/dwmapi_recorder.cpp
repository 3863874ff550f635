// Stands in for the system's dwmapi.dll in the host's tests: tells which attribute the host set
// on which window, and to what.
#include <windows.h>

#include <cstdio>

extern "C" __declspec(dllexport) HRESULT WINAPI DwmSetWindowAttribute(HWND window, DWORD attribute, LPCVOID value,
                                                                      DWORD size)
{
    if (size == sizeof(BOOL))
        std::printf("dwm %p attribute=%lu value=%d\n", static_cast<void *>(window), attribute,
                    *static_cast<const BOOL *>(value));
    else
        std::printf("dwm %p attribute=%lu size=%lu\n", static_cast<void *>(window), attribute, size);
    std::fflush(stdout);
    return S_OK;
}
