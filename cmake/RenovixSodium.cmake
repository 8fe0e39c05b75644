# Signed releases: libsodium, and the release public key setting.

# libsodium (Ed25519, SHA-256): the static mingw build from Debian's source package, or
# the system's for native builds.
add_library(renovix_sodium INTERFACE)
if(WIN32)
  set(RENOVIX_SODIUM_PREFIX ${RENOVIX_TOP}/build/deps/sodium-mingw CACHE PATH
      "libsodium built for i686-w64-mingw32")
  if(NOT EXISTS ${RENOVIX_SODIUM_PREFIX}/lib/libsodium.a)
    message(FATAL_ERROR "libsodium for mingw missing: run scripts/build-sodium.sh")
  endif()
  target_include_directories(renovix_sodium SYSTEM INTERFACE ${RENOVIX_SODIUM_PREFIX}/include)
  # Its random source is RtlGenRandom from advapi32.
  target_link_libraries(renovix_sodium INTERFACE ${RENOVIX_SODIUM_PREFIX}/lib/libsodium.a
    advapi32)
  # Without it the header declares every function as imported from a DLL.
  target_compile_definitions(renovix_sodium INTERFACE SODIUM_STATIC)
else()
  find_path(SODIUM_INCLUDE sodium.h REQUIRED)
  find_library(SODIUM_LIB sodium REQUIRED)
  target_include_directories(renovix_sodium SYSTEM INTERFACE ${SODIUM_INCLUDE})
  target_link_libraries(renovix_sodium INTERFACE ${SODIUM_LIB})
endif()

# The key(s) a library built with it requires releases to be signed by: empty (unsigned
# releases, as always), one key of 64 hex digits, or two separated by a comma while a
# publisher rotates keys.
set(ReleasePublicKey "" CACHE STRING
    "Ed25519 release public key(s): 64 hex digits, or two such keys separated by a comma")
string(TOLOWER "${ReleasePublicKey}" RENOVIX_RELEASE_KEY)
set(hex64 "[0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f]")
string(REPEAT "${hex64}" 8 hex64)
if(NOT RENOVIX_RELEASE_KEY STREQUAL "" AND
   NOT RENOVIX_RELEASE_KEY MATCHES "^${hex64}(,${hex64})?$")
  message(FATAL_ERROR "ReleasePublicKey must be 64 hex digits, or two such keys separated "
    "by a comma (no blanks); got \"${ReleasePublicKey}\"")
endif()
add_library(renovix_release_key INTERFACE)
target_compile_definitions(renovix_release_key INTERFACE
  "RENOVIX_RELEASE_PUBLIC_KEY=\"${RENOVIX_RELEASE_KEY}\"")
