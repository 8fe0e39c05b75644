# A whole update from a real nginx: the fixture serves its www folder, into which the test
# writes a release.
set(e2e_nginx_dir ${CMAKE_CURRENT_BINARY_DIR}/e2e_nginx)
add_test(NAME e2e_nginx_start COMMAND ${RENOVIX_TOP}/scripts/nginx-fixture.sh start
  ${e2e_nginx_dir} 1)
add_test(NAME e2e_nginx_stop COMMAND ${RENOVIX_TOP}/scripts/nginx-fixture.sh stop ${e2e_nginx_dir})
set_tests_properties(e2e_nginx_start PROPERTIES FIXTURES_SETUP e2e_nginx TIMEOUT 60)
set_tests_properties(e2e_nginx_stop PROPERTIES FIXTURES_CLEANUP e2e_nginx)
renovix_plain_tests(TESTS e2e_nginx_start e2e_nginx_stop)

renovix_gtest(e2e_nginx_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/NginxUpdateTest.cpp
  LIBS renovix_e2e_support DESK TIMEOUT 120)
target_compile_definitions(e2e_nginx_test PRIVATE "RENOVIX_E2E_NGINX_DIR=\"Z:${e2e_nginx_dir}\"")
add_dependencies(e2e_nginx_test Renovix)
set(e2e_nginx_props ${CMAKE_CURRENT_BINARY_DIR}/e2e_nginx_fixture.cmake)
file(WRITE ${e2e_nginx_props} "if(e2e_nginx_test_TESTS)\n"
  "  set_tests_properties(\${e2e_nginx_test_TESTS} PROPERTIES FIXTURES_REQUIRED e2e_nginx)\n"
  "endif()\n")
set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${e2e_nginx_props})

# A file past 4 GiB, sparse, from the same nginx (a folder of its own in its www).
renovix_gtest(e2e_large_file_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/LargeFileTest.cpp
  LIBS renovix_e2e_support renovix_signed_support TIMEOUT 300 COST "Builds/.*" 100)
target_compile_definitions(e2e_large_file_test PRIVATE "RENOVIX_E2E_NGINX_DIR=\"Z:${e2e_nginx_dir}\"")
set(e2e_large_props ${CMAKE_CURRENT_BINARY_DIR}/e2e_large_fixture.cmake)
file(WRITE ${e2e_large_props} "if(e2e_large_file_test_TESTS)\n"
  "  set_tests_properties(\${e2e_large_file_test_TESTS} PROPERTIES FIXTURES_REQUIRED e2e_nginx)\n"
  "endif()\n")
set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${e2e_large_props})
