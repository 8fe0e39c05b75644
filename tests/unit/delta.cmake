# Block indexes, the scan of a local copy, the plan, and multipart range bodies.
renovix_gtest(block_delta_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/BlockDeltaTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MultipartRangesTest.cpp LIBS renovix_pure)

# The list tool's indexes and cost, run as a process, natively.
if(NOT WIN32)
  renovix_gtest(block_tool_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/BlockToolTest.cpp
    LIBS renovix_pure util)
  add_dependencies(block_tool_test renovix-list)
  target_compile_definitions(block_tool_test PRIVATE RENOVIX_LIST_TOOL="$<TARGET_FILE:renovix-list>")
endif()
