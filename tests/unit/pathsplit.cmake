renovix_gtest(pathsplit_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/PathSplitTest.cpp LIBS renovix_pure)
