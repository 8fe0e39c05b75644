/* A host built the way MSVC builds one: compiled for the MSVC ABI, linked by lld-link
 * against Renovix.lib, with no C runtime. Each import must be bound to the export of the
 * same decorated name; the exit code sets one bit per fault. */
#include "Renovix.h"

__declspec(dllimport) void __stdcall ExitProcess(unsigned int code);
__declspec(dllimport) void* __stdcall GetModuleHandleA(const char* name);
__declspec(dllimport) void* __stdcall GetProcAddress(void* module, const char* name);

enum {
    kStartUpdateBound = 1,
    kFailReasonBound = 2,
    kNewModuleBound = 4,
    kFailReasonValue = 8,
    kNewModuleValue = 16,
    kFullUpdateBound = 32,
};

void __stdcall HostEntry(void) {
    void* dll = GetModuleHandleA("Renovix.dll");
    unsigned faults = 0;
    if ((void*)&StartUpdate != GetProcAddress(dll, RENOVIX_PROC_START_UPDATE))
        faults |= kStartUpdateBound;
    if ((void*)&GetUpdateFailReason != GetProcAddress(dll, RENOVIX_PROC_GET_FAIL_REASON))
        faults |= kFailReasonBound;
    if ((void*)&GetNewUpdateModuleFileName != GetProcAddress(dll, RENOVIX_PROC_GET_NEW_MODULE))
        faults |= kNewModuleBound;
    if ((void*)&StartFullUpdate != GetProcAddress(dll, RENOVIX_PROC_START_FULL_UPDATE))
        faults |= kFullUpdateBound;
    /* Two stdcall calls: a wrong convention would leave the stack unbalanced. */
    if (GetUpdateFailReason() != 0)
        faults |= kFailReasonValue;
    char buffer[2] = {'x', 0};
    if ((GetNewUpdateModuleFileName(buffer, sizeof buffer) & 0xFF) != 1 || buffer[0] != 0)
        faults |= kNewModuleValue;
    ExitProcess(faults);
}
