renovix_gtest(attach_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/AttachTest.cpp LIBS renovix_test_files)
add_dependencies(attach_test Renovix dll-loader)
