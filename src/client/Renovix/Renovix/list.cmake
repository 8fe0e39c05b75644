# The update list: text scan and crypt (pure), the Win32 read around them.
list(APPEND RENOVIX_PURE_SOURCES ListText.cpp ListCrypt.cpp)
list(APPEND RENOVIX_CORE_SOURCES UpdateList.cpp)
