# The HTTP download client under Wine, and the test support that the end-to-end tests
# reuse: the loopback HTTP server and the progress window double.
add_library(renovix_test_support STATIC ${RENOVIX_TOP}/tests/support/LoopbackServer.cpp
  ${RENOVIX_TOP}/tests/support/ProgressWindowDouble.cpp)
target_include_directories(renovix_test_support PUBLIC ${RENOVIX_TOP}/tests/support
  ${RENOVIX_TOP}/src/client/common)
target_link_libraries(renovix_test_support PUBLIC renovix_core ws2_32 user32 comctl32 renovix_static_runtime
  PRIVATE renovix_warnings)

renovix_gtest(http_url_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/HttpUrlTest.cpp LIBS renovix_core)
renovix_gtest(http_socket_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/HttpSocketTest.cpp
  LIBS renovix_core renovix_test_support)
renovix_gtest(http_download_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/HttpDownloadTest.cpp
  LIBS renovix_core renovix_test_support renovix_test_files TIMEOUT 180
  COST "BoundedWaitTest\\..*Drip" 30)
renovix_gtest(http_keep_alive_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/HttpKeepAliveTest.cpp
  LIBS renovix_core renovix_test_support renovix_test_files)
renovix_gtest(http_support_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/HttpSupportTest.cpp
  LIBS renovix_test_support)
renovix_gtest(http_range_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/HttpRangeTest.cpp
  LIBS renovix_core renovix_test_support)
renovix_gtest(http_resume_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/HttpResumeTest.cpp
  LIBS renovix_core renovix_test_support renovix_test_files TIMEOUT 180)
renovix_gtest(http_block_download_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/BlockDownloadTest.cpp
  LIBS renovix_core renovix_test_support)
