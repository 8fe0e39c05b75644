# Signed releases end to end. The Windows tree is configured once, with whatever
# ReleasePublicKey the build was given (none by default), so the tests build the library a
# second time from the same sources with a fixed test key: bin/signed/Renovix.dll. The
# tests sign with that key's seed; it is a test fixture and signs nothing anyone ships.
set(test_release_seed 72656e6f7669782d746573742d72656c656173652d6b65792d736565642d3031)
set(test_release_public_key bf3ef7985d0f2ebb8c2d49a6739c37d157316d8669adc26cb9849517174c7b73)

add_library(renovix_test_release_key INTERFACE)
target_compile_definitions(renovix_test_release_key INTERFACE
  "RENOVIX_RELEASE_PUBLIC_KEY=\"${test_release_public_key}\"")
set(library_dir ${RENOVIX_TOP}/src/client/Renovix/Renovix)
add_library(Renovix-signed SHARED ${library_dir}/Exports.cpp ${library_dir}/Renovix.def)
set_target_properties(Renovix-signed PROPERTIES PREFIX "" OUTPUT_NAME Renovix
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin/signed
  ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/internal/signed)
target_link_libraries(Renovix-signed PRIVATE renovix_core renovix_ui_embed
  renovix_standard_throws renovix_warnings renovix_test_release_key renovix_file_record)
target_link_options(Renovix-signed PRIVATE -Wl,--enable-stdcall-fixup)
renovix_version_resource(Renovix-signed TYPE DLL DESCRIPTION "Renovix update library"
  RELEASE_KEYS "${test_release_public_key}")

add_library(renovix_signed_support STATIC ${CMAKE_CURRENT_LIST_DIR}/SignedSupport.cpp)
target_link_libraries(renovix_signed_support PUBLIC renovix_e2e_support PRIVATE renovix_warnings)
target_compile_definitions(renovix_signed_support PUBLIC
  "RENOVIX_TEST_RELEASE_SEED=\"${test_release_seed}\""
  "RENOVIX_TEST_RELEASE_PUBLIC_KEY=\"${test_release_public_key}\"")

# Every attack on a signed release, in-process with keys the test makes; no window.
renovix_gtest(e2e_signed_release_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/SignedReleaseTest.cpp
  LIBS renovix_signed_support renovix_fault_support renovix_core)

# The test flavour beside renovix-host, from the nginx fixture (nginx.cmake).
renovix_gtest(e2e_signed_host_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/SignedHostTest.cpp
  LIBS renovix_signed_support DESK TIMEOUT 120)
target_compile_definitions(e2e_signed_host_test PRIVATE
  "RENOVIX_E2E_NGINX_DIR=\"Z:${CMAKE_CURRENT_BINARY_DIR}/e2e_nginx\"")
add_dependencies(e2e_signed_host_test Renovix-signed renovix-host)
set(e2e_signed_props ${CMAKE_CURRENT_BINARY_DIR}/e2e_signed_fixture.cmake)
file(WRITE ${e2e_signed_props} "if(e2e_signed_host_test_TESTS)\n"
  "  set_tests_properties(\${e2e_signed_host_test_TESTS} PROPERTIES FIXTURES_REQUIRED e2e_nginx)\n"
  "endif()\n")
set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${e2e_signed_props})
