renovix_gtest(list_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/ListTextTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ListCryptTest.cpp LIBS renovix_pure)
# Its own program: it replaces the global operator new to make an append fail.
renovix_gtest(list_oom_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/ListOomTest.cpp LIBS renovix_pure)

# The list tool run as a process, natively.
if(NOT WIN32)
  renovix_gtest(list_tool_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/ListToolTest.cpp
    LIBS renovix_pure util)
  add_dependencies(list_tool_test renovix-list)
  target_compile_definitions(list_tool_test PRIVATE
    RENOVIX_LIST_TOOL="$<TARGET_FILE:renovix-list>" RENOVIX_EXPECTED_VERSION="${PROJECT_VERSION}")
endif()

# The game folder's record of hashed files: its text and the rules on it.
renovix_gtest(file_record_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/FileRecordTest.cpp
  LIBS renovix_pure)
