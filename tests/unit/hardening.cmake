# Names Windows would misread, shared by the list scan and the list tool's pack.
renovix_gtest(name_check_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/NameCheckTest.cpp
  LIBS renovix_pure renovix_list_tool)
