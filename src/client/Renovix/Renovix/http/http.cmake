# The HTTP download client: header logic (pure) and the Win32 code around it.
list(APPEND RENOVIX_PURE_SOURCES http/HttpText.cpp)
list(APPEND RENOVIX_CORE_SOURCES http/UrlSplit.cpp http/HttpSocket.cpp http/Download.cpp)
