# Signed releases: the manifest and its libsodium crypto (pure), and the pass's signed
# steps around them.
list(APPEND RENOVIX_PURE_SOURCES Manifest.cpp ReleaseCrypto.cpp)
list(APPEND RENOVIX_CORE_SOURCES SignedRelease.cpp)
