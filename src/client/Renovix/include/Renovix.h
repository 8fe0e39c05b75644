/* Renovix: public interface for host programs (32-bit Windows).
 *
 * Call WSAStartup first, then StartUpdate(baseUrl) on one thread. On false, read the
 * cause with GetUpdateFailReason; on ReasonNewModuleDownloaded, fetch the path of
 * the downloaded new library with GetNewUpdateModuleFileName and install it yourself
 * once the library is unloaded. */
#ifndef RENOVIX_H
#define RENOVIX_H

#ifdef __cplusplus
extern "C" {
#endif

/* Exported booleans: the lowest 8 bits of the return value carry them (1 true, 0 false).
 * The library clears the other 24 bits too, so a host that declares them BOOL reads them
 * right. */
typedef unsigned char RenovixBool;

/* The only values GetUpdateFailReason answers. */
enum RenovixFailReason {
    ReasonNone = 0,                     /* nothing has failed since the library was loaded */
    ReasonFileDownloadFailed = 0x1001,  /* a listed file did not download or verify, or cancelled */
    ReasonFileUrlInvalid = 0x1002,      /* the list URL cannot form a file's address */
    ReasonNewModuleDownloaded = 0x1003, /* a new Renovix.dll waits in the new-module path */
    ReasonListUnreadable = 0x1004,      /* the update list cannot be read */
    ReasonListDownloadFailed = 0x1005,  /* the update list could not be downloaded, or cancelled */
    ReasonNoModuleDirectory = 0x1006    /* the library's own directory is unknown */
};

#ifndef RENOVIX_API
#define RENOVIX_API __declspec(dllimport)
#endif

RENOVIX_API RenovixBool __stdcall StartUpdate(const char* baseUrl);
RENOVIX_API unsigned int __stdcall GetUpdateFailReason(void);
RENOVIX_API RenovixBool __stdcall GetNewUpdateModuleFileName(char* buffer, unsigned int size);
/* StartUpdate that reads every listed file, whatever the library recorded of them (a
 * library built with FileRecord reads only the files changed since it last hashed them;
 * others always read every file). For a player's "check the game files". */
RENOVIX_API RenovixBool __stdcall StartFullUpdate(const char* baseUrl);

/* Names for GetProcAddress, for hosts that load the library at run time. */
#define RENOVIX_PROC_START_UPDATE "_StartUpdate@4"
#define RENOVIX_PROC_GET_FAIL_REASON "_GetUpdateFailReason@0"
#define RENOVIX_PROC_GET_NEW_MODULE "_GetNewUpdateModuleFileName@8"
#define RENOVIX_PROC_START_FULL_UPDATE "_StartFullUpdate@4"

typedef RenovixBool(__stdcall* RenovixStartUpdateFn)(const char* baseUrl);
typedef unsigned int(__stdcall* RenovixGetUpdateFailReasonFn)(void);
typedef RenovixBool(__stdcall* RenovixGetNewUpdateModuleFileNameFn)(char* buffer,
                                                                    unsigned int size);

#ifdef __cplusplus
}
#endif

#endif
