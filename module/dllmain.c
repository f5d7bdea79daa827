#define WIN32_LEAN_AND_MEAN
#include <windows.h>

/* The module has nothing to set up; it only declines thread notifications,
 * which it would ignore anyway. */
BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved)
{
    (void)reserved;
    if (reason == DLL_PROCESS_ATTACH) {
        DisableThreadLibraryCalls(instance);
    }
    return TRUE;
}
