# Fuzz targets for the update list. The list sources are compiled in here, with coverage;
# renovix_pure has none. ctest runs each for a fixed number of inputs from its seed corpus,
# writing what it finds into the build tree, never into the committed corpus.
set(list_dir ${RENOVIX_TOP}/src/client/Renovix/Renovix)
foreach(target fuzz_list_scan fuzz_list_decrypt)
  add_executable(${target} ${CMAKE_CURRENT_LIST_DIR}/${target}.cpp ${list_dir}/list/ListText.cpp
    ${list_dir}/list/ListName.cpp ${list_dir}/list/ListCrypt.cpp)
  target_include_directories(${target} PRIVATE ${list_dir} ${RENOVIX_TOP}/src/client/common)
  target_compile_options(${target} PRIVATE -fsanitize=fuzzer,address,undefined
    -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  target_link_options(${target} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_libraries(${target} PRIVATE renovix_tomcrypt renovix_passphrase renovix_warnings)
  set(work ${CMAKE_CURRENT_BINARY_DIR}/${target}.work)
  add_test(NAME ${target}
    COMMAND sh -c "rm -rf \"$1\" && mkdir -p \"$1/corpus\" && exec \"$0\" -runs=20000 -seed=1 -artifact_prefix=\"$1/\" \"$1/corpus\" \"$2\""
      $<TARGET_FILE:${target}> ${work} ${CMAKE_CURRENT_LIST_DIR}/corpus/${target})
  set_tests_properties(${target} PROPERTIES TIMEOUT 300)
  renovix_plain_tests(TESTS ${target})
endforeach()
