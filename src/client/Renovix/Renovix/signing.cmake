# Signed releases: the manifest and its libsodium crypto (pure). Nothing in the library
# calls them yet.
list(APPEND RENOVIX_PURE_SOURCES Manifest.cpp ReleaseCrypto.cpp)
