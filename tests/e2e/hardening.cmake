# Local hardening: whole passes in-process (names, the new library's folder, links, the
# list cap, the request target, the lock's wait), and a host behind a held lock with a
# build of the library that waits only briefly (on a desk: the real window).
set(harden_dir ${CMAKE_CURRENT_LIST_DIR})
add_library(renovix_harden_support STATIC ${harden_dir}/HardeningSupport.cpp)
target_link_libraries(renovix_harden_support PUBLIC renovix_test_files renovix_core
  PRIVATE renovix_warnings)

renovix_gtest(e2e_hardening_test SOURCES ${harden_dir}/HardeningTest.cpp
  LIBS renovix_harden_support renovix_fault_support renovix_core TIMEOUT 300)

set(renovix_dll_dir ${RENOVIX_TOP}/src/client/Renovix/Renovix)
add_library(renovix-short-lock-wait SHARED ${renovix_dll_dir}/Exports.cpp
  ${renovix_dll_dir}/Renovix.def)
set_target_properties(renovix-short-lock-wait PROPERTIES PREFIX "" OUTPUT_NAME Renovix
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin/short-lock-wait
  ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/internal/short-lock-wait)
target_compile_definitions(renovix-short-lock-wait PRIVATE RENOVIX_UPDATE_LOCK_WAIT_MS=5000)
target_link_libraries(renovix-short-lock-wait PRIVATE renovix_core renovix_ui_embed
  renovix_standard_throws renovix_release_key renovix_file_record renovix_warnings)
target_link_options(renovix-short-lock-wait PRIVATE -Wl,--enable-stdcall-fixup)

renovix_gtest(e2e_hardening_lock_test SOURCES ${harden_dir}/HardeningLockTest.cpp
  LIBS renovix_harden_support renovix_fault_support DESK TIMEOUT 200)
add_dependencies(e2e_hardening_lock_test renovix-short-lock-wait Renovix renovix-host)
