list(APPEND RENOVIX_CORE_SOURCES UpdatePass.cpp FileFetch.cpp)
list(APPEND RENOVIX_CORE_SOURCES /tmp/stubs.cpp)
