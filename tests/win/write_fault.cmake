# A full disk, for real: the test program runs under a file size limit, so that writes to
# the temporary file fail past it (SIGXFSZ ignored, so the write fails instead). Its cases
# skip themselves without the limit, so they are not discovered for the plain run.
set(write_fault_limit_kib 2048)
renovix_googletest()
add_executable(http_write_fault_test ${CMAKE_CURRENT_LIST_DIR}/WriteFaultTest.cpp)
target_link_libraries(http_write_fault_test PRIVATE renovix_core renovix_test_support
  renovix_test_files gtest_main
  renovix_warnings renovix_static_runtime)
add_test(NAME WriteFault.UnderAFileSizeLimit
  COMMAND bash -c "ulimit -f ${write_fault_limit_kib} && trap '' XFSZ && exec \"$0\" \"$1\""
          ${RENOVIX_TOP}/cmake/wine-run.sh $<TARGET_FILE:http_write_fault_test>)
set_tests_properties(WriteFault.UnderAFileSizeLimit PROPERTIES TIMEOUT 120
  ENVIRONMENT RENOVIX_FILE_SIZE_LIMIT_KIB=${write_fault_limit_kib}
  FAIL_REGULAR_EXPRESSION "FAILED|SKIPPED" PASS_REGULAR_EXPRESSION "PASSED  \\] 3 tests")
renovix_plain_tests(TESTS WriteFault.UnderAFileSizeLimit LANE)
