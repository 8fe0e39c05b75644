# Two hosts updating two game folders at once beside a foreign window of the same title.
renovix_gtest(e2e_window_ownership_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/WindowOwnershipTest.cpp
  LIBS renovix_fault_support renovix_test_support DESK TIMEOUT 180)
target_include_directories(e2e_window_ownership_test PRIVATE ${RENOVIX_TOP}/tests/win)
add_dependencies(e2e_window_ownership_test Renovix renovix-host)
