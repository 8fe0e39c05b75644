/* Renovix: public interface for host programs (32-bit Windows).
 *
 * Call WSAStartup first, then StartUpdate(baseUrl) on one thread. On false, read the
 * cause with GetUpdateFailReason; on ReasonNewModuleDownloaded, fetch the path of
 * the downloaded new library with GetNewUpdateModuleFileName and install it yourself
 * once the library is unloaded. */
#ifndef RENOVIX_H
#define RENOVIX_H

/* The release this header belongs to (the build refuses a header that disagrees). */
#define RENOVIX_VERSION_MAJOR 1
#define RENOVIX_VERSION_MINOR 0
#define RENOVIX_VERSION_PATCH 0
#define RENOVIX_VERSION_STRING "1.0.0"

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

#if defined(_MSC_VER) && !defined(__cplusplus)
#define RENOVIX_INLINE static __inline
#else
#define RENOVIX_INLINE static inline
#endif

/* A short English text for a failure reason, for logs and support messages. */
RENOVIX_INLINE const char* RenovixReasonText(unsigned int reason) {
    switch (reason) {
    case ReasonNone:
        return "no failure";
    case ReasonFileDownloadFailed:
        return "a listed file could not be downloaded or did not match its listed digest, or "
               "the player cancelled";
    case ReasonFileUrlInvalid:
        return "the list URL cannot form the address of a listed file";
    case ReasonNewModuleDownloaded:
        return "a new copy of the library was downloaded: install it and run again";
    case ReasonListUnreadable:
        return "the update list cannot be read (wrong pass phrase or damaged list), or a "
               "signed build refused the release";
    case ReasonListDownloadFailed:
        return "the update list could not be downloaded (server, network or URL), or the "
               "player cancelled";
    case ReasonNoModuleDirectory:
        return "the library's own folder cannot be determined";
    default:
        return "unknown reason";
    }
}

typedef RenovixBool(__stdcall* RenovixStartUpdateFn)(const char* baseUrl);
typedef unsigned int(__stdcall* RenovixGetUpdateFailReasonFn)(void);
typedef RenovixBool(__stdcall* RenovixGetNewUpdateModuleFileNameFn)(char* buffer,
                                                                    unsigned int size);

#ifdef __cplusplus
}
#endif

#endif
