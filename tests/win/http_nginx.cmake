# Downloads from a real nginx: a ctest fixture starts it on a free port of 127.0.0.1,
# serving generated files of sizes around the client's piece boundaries; the Wine test
# reads the port and the digests from the fixture's directory.
set(http_nginx_dir ${CMAKE_CURRENT_BINARY_DIR}/http_nginx)
add_test(NAME http_nginx_start COMMAND ${RENOVIX_TOP}/scripts/nginx-fixture.sh start
  ${http_nginx_dir} 0 1 1023 1024 1025 65535 65536 65537 1048575 1048576 1048577 104857600)
add_test(NAME http_nginx_stop COMMAND ${RENOVIX_TOP}/scripts/nginx-fixture.sh stop
  ${http_nginx_dir})
set_tests_properties(http_nginx_start PROPERTIES FIXTURES_SETUP http_nginx TIMEOUT 60)
set_tests_properties(http_nginx_stop PROPERTIES FIXTURES_CLEANUP http_nginx)
renovix_plain_tests(TESTS http_nginx_start http_nginx_stop)

renovix_gtest(http_nginx_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/HttpNginxTest.cpp
  LIBS renovix_core renovix_test_files TIMEOUT 120)
# The test cases are discovered when ctest runs; this file, read after the discovery's,
# ties each of them to the fixture.
set(http_nginx_props ${CMAKE_CURRENT_BINARY_DIR}/http_nginx_fixture.cmake)
file(WRITE ${http_nginx_props} "if(http_nginx_test_TESTS)\n"
  "  set_tests_properties(\${http_nginx_test_TESTS} PROPERTIES FIXTURES_REQUIRED http_nginx)\n"
  "endif()\n")
set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${http_nginx_props})

# A partial taken up against nginx (the fixture above) and Python's http.server, which
# ignores Range.
set(http_python_dir ${CMAKE_CURRENT_BINARY_DIR}/http_python)
add_test(NAME http_python_start COMMAND ${RENOVIX_TOP}/scripts/python-http-fixture.sh start
  ${http_python_dir} 1048577)
add_test(NAME http_python_stop COMMAND ${RENOVIX_TOP}/scripts/python-http-fixture.sh stop
  ${http_python_dir})
set_tests_properties(http_python_start PROPERTIES FIXTURES_SETUP http_python TIMEOUT 60)
set_tests_properties(http_python_stop PROPERTIES FIXTURES_CLEANUP http_python)
renovix_plain_tests(TESTS http_python_start http_python_stop)
renovix_gtest(http_resume_servers_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/HttpResumeServersTest.cpp
  LIBS renovix_core renovix_test_files TIMEOUT 120)
set(http_resume_servers_props ${CMAKE_CURRENT_BINARY_DIR}/http_resume_servers_fixture.cmake)
file(WRITE ${http_resume_servers_props} "if(http_resume_servers_test_TESTS)\n"
  "  set_tests_properties(\${http_resume_servers_test_TESTS} PROPERTIES FIXTURES_REQUIRED\n"
  "    \"http_nginx;http_python\")\n"
  "endif()\n")
set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${http_resume_servers_props})
