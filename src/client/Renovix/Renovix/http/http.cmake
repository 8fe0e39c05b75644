# The HTTP download client: header logic and the placement queue (pure) and the Win32
# code around them.
list(APPEND RENOVIX_PURE_SOURCES http/HttpText.cpp http/PlacementQueue.cpp)
list(APPEND RENOVIX_CORE_SOURCES http/UrlSplit.cpp http/HttpSocket.cpp http/KeptConnection.cpp
  http/DownloadSession.cpp http/Download.cpp)
