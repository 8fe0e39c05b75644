# The private folder that the window program (and anything else the library writes for
# itself) goes into.
renovix_gtest(private_folder_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/PrivateFolderTest.cpp
  LIBS renovix_core renovix_test_files psapi advapi32)
target_include_directories(private_folder_test PRIVATE ${RENOVIX_TOP}/src/client/common)
