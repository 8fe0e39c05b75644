/*
 * Fills a buffer from the operating system's random source; on false, part of it may already be
 * written.
 */
#include "SystemRandom.h"

#ifdef _WIN32
#include <windows.h>
// RtlGenRandom, exported by advapi32 as SystemFunction036 (present since Windows XP).
extern "C" BOOLEAN NTAPI SystemFunction036(PVOID buffer, ULONG length);
#else
#include <cerrno>
#include <sys/random.h>
#endif

bool SystemRandomBytes(unsigned char* out, size_t size) {
#ifdef _WIN32
    return SystemFunction036(out, static_cast<ULONG>(size)) != FALSE;
#else
    size_t done = 0;
    while (done < size) {
        const ssize_t n = getrandom(out + done, size - done, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        // getrandom may deliver fewer bytes than asked, so the next round asks for the rest behind
        // them.
        done += static_cast<size_t>(n);
    }
    return true;
#endif
}
