# libFuzzer target for block indexes: the parser, the writer, the scan and the plan.
set(delta_dir ${RENOVIX_TOP}/src/client/Renovix/Renovix)
add_executable(fuzz_block_index ${CMAKE_CURRENT_LIST_DIR}/fuzz_block_index.cpp
  ${delta_dir}/delta/BlockIndex.cpp ${delta_dir}/delta/BlockScan.cpp ${delta_dir}/base/Digest.cpp)
target_include_directories(fuzz_block_index PRIVATE ${delta_dir})
target_compile_options(fuzz_block_index PRIVATE -fsanitize=fuzzer,address,undefined
  -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
target_link_options(fuzz_block_index PRIVATE -fsanitize=fuzzer,address,undefined)
target_link_libraries(fuzz_block_index PRIVATE renovix_tomcrypt renovix_warnings)
set(work ${CMAKE_CURRENT_BINARY_DIR}/fuzz_block_index.work)
add_test(NAME fuzz_block_index
  COMMAND sh -c "rm -rf \"$1\" && mkdir -p \"$1/corpus\" && exec \"$0\" -runs=20000 -seed=1 -max_len=16384 -artifact_prefix=\"$1/\" \"$1/corpus\" \"$2\""
    $<TARGET_FILE:fuzz_block_index> ${work} ${CMAKE_CURRENT_LIST_DIR}/corpus/fuzz_block_index)
set_tests_properties(fuzz_block_index PROPERTIES TIMEOUT 300)
renovix_plain_tests(TESTS fuzz_block_index)
