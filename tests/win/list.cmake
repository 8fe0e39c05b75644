renovix_gtest(update_list_win_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/UpdateListTest.cpp
  LIBS renovix_core renovix_test_files)
add_dependencies(update_list_win_test renovix-list)
target_compile_definitions(update_list_win_test PRIVATE
  RENOVIX_LIST_TOOL_EXE="$<TARGET_FILE:renovix-list>")
