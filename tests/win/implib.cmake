# A host linked against the import library finds the decorated exports at run time.
add_executable(implib-host ${RENOVIX_TOP}/tests/support/ImportLibHost.c)
set_target_properties(implib-host PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
target_include_directories(implib-host PRIVATE ${RENOVIX_TOP}/src/client/Renovix/include)
target_link_libraries(implib-host PRIVATE ${CMAKE_BINARY_DIR}/lib/libRenovix.dll.a
  renovix_warnings renovix_static_runtime)
add_dependencies(implib-host RenovixImportLib Renovix)
add_test(NAME ImportLibrary.HostLinksAndRuns COMMAND implib-host)
set_tests_properties(ImportLibrary.HostLinksAndRuns PROPERTIES
  PASS_REGULAR_EXPRESSION "^reason=0 path=1 empty=1"
  WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
renovix_plain_tests(TESTS ImportLibrary.HostLinksAndRuns LANE)
