# Signed releases: libsodium, and (in RenovixReleaseKey.cmake) the release public key setting.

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
  renovix_map_prefix(renovix_sodium ${RENOVIX_SODIUM_PREFIX})
else()
  find_path(SODIUM_INCLUDE sodium.h REQUIRED)
  find_library(SODIUM_LIB sodium REQUIRED)
  target_include_directories(renovix_sodium SYSTEM INTERFACE ${SODIUM_INCLUDE})
  target_link_libraries(renovix_sodium INTERFACE ${SODIUM_LIB})
endif()

include(${CMAKE_CURRENT_LIST_DIR}/RenovixReleaseKey.cmake)
