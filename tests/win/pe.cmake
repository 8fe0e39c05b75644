renovix_gtest(pe_tables_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/PeTablesTest.cpp
  LIBS renovix_test_files)
add_dependencies(pe_tables_test Renovix Renovix-signed renovix-host)
