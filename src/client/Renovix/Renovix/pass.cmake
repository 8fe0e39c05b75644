list(APPEND RENOVIX_CORE_SOURCES UpdatePass.cpp FileFetch.cpp)
# Work done ahead on worker threads (pure): the pass's hashing, the list tool's too.
list(APPEND RENOVIX_PURE_SOURCES AheadPipeline.cpp HashAhead.cpp)
