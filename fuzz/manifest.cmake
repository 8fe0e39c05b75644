# libFuzzer target for the signed manifest: the parser, the writer and the signature
# check. The manifest sources are compiled in here, with coverage; ctest runs it for a
# fixed number of inputs from its seed corpus, writing what it finds into the build tree.
set(manifest_dir ${RENOVIX_TOP}/src/client/Renovix/Renovix)
add_executable(fuzz_manifest ${CMAKE_CURRENT_LIST_DIR}/fuzz_manifest.cpp
  ${manifest_dir}/list/Manifest.cpp ${manifest_dir}/base/ReleaseCrypto.cpp
  ${manifest_dir}/base/Sha256.cpp ${manifest_dir}/list/ListText.cpp
  ${manifest_dir}/list/ListName.cpp ${manifest_dir}/base/Digest.cpp)
target_include_directories(fuzz_manifest PRIVATE ${manifest_dir} ${RENOVIX_TOP}/src/client/common)
target_compile_options(fuzz_manifest PRIVATE -fsanitize=fuzzer,address,undefined
  -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
target_link_options(fuzz_manifest PRIVATE -fsanitize=fuzzer,address,undefined)
target_link_libraries(fuzz_manifest PRIVATE renovix_sodium renovix_warnings)
set(work ${CMAKE_CURRENT_BINARY_DIR}/fuzz_manifest.work)
add_test(NAME fuzz_manifest
  COMMAND sh -c "rm -rf \"$1\" && mkdir -p \"$1/corpus\" && exec \"$0\" -runs=20000 -seed=1 -max_len=8192 -artifact_prefix=\"$1/\" \"$1/corpus\" \"$2\""
    $<TARGET_FILE:fuzz_manifest> ${work} ${CMAKE_CURRENT_LIST_DIR}/corpus/fuzz_manifest)
set_tests_properties(fuzz_manifest PROPERTIES TIMEOUT 300)
renovix_plain_tests(TESTS fuzz_manifest)
