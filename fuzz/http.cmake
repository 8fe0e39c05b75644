# libFuzzer targets for the HTTP header logic. Each is also a ctest test that runs a
# short fixed number of inputs from its seed corpus; new inputs go to the build tree.
set(http_fuzz_text ${RENOVIX_TOP}/src/client/Renovix/Renovix/http/HttpText.cpp)
set(http_fuzz_runs 20000)
foreach(t fuzz_http_header fuzz_http_redirect)
  add_executable(${t} ${CMAKE_CURRENT_LIST_DIR}/${t}.cpp ${http_fuzz_text})
  target_include_directories(${t} PRIVATE ${RENOVIX_TOP}/src/client/Renovix/Renovix)
  target_compile_options(${t} PRIVATE -fsanitize=fuzzer,address,undefined
    -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  target_link_options(${t} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_libraries(${t} PRIVATE renovix_warnings)
  set(found ${CMAKE_CURRENT_BINARY_DIR}/corpus/${t})
  file(MAKE_DIRECTORY ${found})
  add_test(NAME ${t} COMMAND ${t} -runs=${http_fuzz_runs} -seed=1 -max_len=4096
    ${found} ${CMAKE_CURRENT_LIST_DIR}/corpus/${t})
  set_tests_properties(${t} PROPERTIES TIMEOUT 300)
  renovix_plain_tests(TESTS ${t})
endforeach()
