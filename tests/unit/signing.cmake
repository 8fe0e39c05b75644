# Signed releases: the manifest and its crypto, natively (sanitizers) and under Wine.
renovix_gtest(manifest_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/ManifestTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ReleaseCryptoTest.cpp LIBS renovix_pure)

# The publisher's signing commands, the list tool run as a process, natively.
if(NOT WIN32)
  renovix_gtest(list_sign_tool_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/ListSignToolTest.cpp
    LIBS renovix_list_tool)
  add_dependencies(list_sign_tool_test renovix-list)
  target_compile_definitions(list_sign_tool_test PRIVATE
    RENOVIX_LIST_TOOL="$<TARGET_FILE:renovix-list>")
endif()
