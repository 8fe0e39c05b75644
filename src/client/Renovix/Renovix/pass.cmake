list(APPEND RENOVIX_CORE_SOURCES UpdatePass.cpp FileFetch.cpp PrivateFolder.cpp UpdateLock.cpp)
