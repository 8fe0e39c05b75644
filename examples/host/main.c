/* example-host BASE_URL: what a game does before it starts. One update pass against the
 * release at BASE_URL; exit code 0 when the folder's files match it, else the reason. */
#include <winsock2.h>

#include <windows.h>

#include <stdio.h>

#include "Renovix.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: example-host BASE_URL\n");
        return 1;
    }
    WSADATA wsa;
    if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0) /* the library never does this itself */
        return 2;
    int result = 0;
    if (StartUpdate(argv[1]) & 0xFF) {
        printf("files match %s\n", argv[1]);
    } else {
        result = (int)GetUpdateFailReason();
        printf("update failed: %d\n", result);
        if (result == ReasonNewModuleDownloaded) {
            char path[MAX_PATH];
            /* Unload the library, move this file over Renovix.dll, and start again. */
            if (GetNewUpdateModuleFileName(path, sizeof path) & 0xFF)
                printf("new library: %s\n", path);
        }
    }
    WSACleanup();
    return result;
}
