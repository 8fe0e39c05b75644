renovix_gtest(pe_tables_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/PeTablesTest.cpp
  LIBS renovix_test_files)
add_dependencies(pe_tables_test Renovix Renovix-signed renovix-host)

# The signing code the library links: none without a release key (nm reads the symbols
# that stripping moved into NAME.debug).
find_program(RENOVIX_NM i686-w64-mingw32-nm REQUIRED)
set(library_symbols $<TARGET_FILE:Renovix>)
if(RENOVIX_SPLIT_DEBUG)
  set(library_symbols $<TARGET_FILE:Renovix>.debug)
endif()
renovix_py_test(SCRIPT ${CMAKE_CURRENT_LIST_DIR}/linked_code_test.py
  CASES LinkedCode.test_library_links_signing_code_only_with_a_key
        LinkedCode.test_signed_test_library_links_all_of_it
  ENV "NM=${RENOVIX_NM};LIBRARY_SYMBOLS=${library_symbols};LIBRARY_KEY=${RENOVIX_RELEASE_KEY}"
      "SIGNED_LIBRARY=$<TARGET_FILE:Renovix-signed>")
