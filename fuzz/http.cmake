# Fuzz targets for the HTTP header and redirect logic, built like the list's: the pure
# source compiled in with coverage, a fixed number of inputs in ctest.
set(http_fuzz_src ${RENOVIX_TOP}/src/client/Renovix/Renovix)
foreach(target fuzz_http_header fuzz_http_redirect)
  add_executable(${target} ${CMAKE_CURRENT_LIST_DIR}/${target}.cpp
    ${http_fuzz_src}/http/HttpText.cpp)
  target_include_directories(${target} PRIVATE ${http_fuzz_src})
  target_compile_options(${target} PRIVATE -fsanitize=fuzzer,address,undefined
    -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  target_link_options(${target} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_libraries(${target} PRIVATE renovix_warnings)
  set(work ${CMAKE_CURRENT_BINARY_DIR}/${target}.work)
  add_test(NAME ${target}
    COMMAND sh -c "rm -rf \"$1\" && mkdir -p \"$1/corpus\" && exec \"$0\" -runs=20000 -seed=1 -artifact_prefix=\"$1/\" \"$1/corpus\" \"$2\""
      $<TARGET_FILE:${target}> ${work} ${CMAKE_CURRENT_LIST_DIR}/corpus/${target})
  set_tests_properties(${target} PROPERTIES TIMEOUT 300 LABELS fuzz)
endforeach()
