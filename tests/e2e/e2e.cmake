set(e2e_dir ${CMAKE_CURRENT_LIST_DIR})
add_library(renovix_e2e_support STATIC ${e2e_dir}/E2eSupport.cpp)
target_include_directories(renovix_e2e_support PUBLIC ${e2e_dir})
target_link_libraries(renovix_e2e_support PUBLIC renovix_test_support renovix_test_files
  renovix_pure gtest PRIVATE renovix_warnings)

# Whole passes of the core in-process with the window double: no window program, side by
# side. The game folder holds the built library all the same.
renovix_gtest(e2e_update_test SOURCES ${e2e_dir}/UpdateTest.cpp LIBS renovix_e2e_support
  TIMEOUT 120)
add_dependencies(e2e_update_test Renovix)
# Every case here starts the real progress window, found by its fixed title: a desk each.
renovix_gtest(e2e_window_update_test SOURCES ${e2e_dir}/WindowUpdateTest.cpp
  LIBS renovix_e2e_support DESK TIMEOUT 120)
add_dependencies(e2e_window_update_test Renovix)

# What a pass hands back and what the library keeps of it; in-process, no window.
renovix_gtest(e2e_pass_outcome_test SOURCES ${e2e_dir}/PassOutcomeTest.cpp
  LIBS renovix_e2e_support renovix_core)
renovix_gtest(e2e_host_test SOURCES ${e2e_dir}/HostTest.cpp LIBS renovix_fault_support
  DESK TIMEOUT 120)
add_dependencies(e2e_host_test Renovix renovix-host)
# A debug-output listener is one per session: a desk of its own.
renovix_gtest(e2e_trace_listener_test SOURCES ${e2e_dir}/TraceListenerTest.cpp
  LIBS renovix_e2e_support renovix_core DESK)
add_dependencies(e2e_trace_listener_test Renovix)
# Passes that keep the folder's record of hashed files, through the real file system.
renovix_gtest(e2e_file_record_test SOURCES ${e2e_dir}/FileRecordTest.cpp
  LIBS renovix_e2e_support renovix_core TIMEOUT 120)

# StartUpdate from a DllMain, under the loader lock: a library of the test's own runs it
# while a runner process loads it (a real window: a desk).
add_library(loader-lock-host SHARED ${e2e_dir}/LoaderLockHost.cpp)
set_target_properties(loader-lock-host PROPERTIES PREFIX "" OUTPUT_NAME loader-lock-host
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/internal)
target_include_directories(loader-lock-host PRIVATE ${RENOVIX_TOP}/src/client/Renovix/include)
target_link_libraries(loader-lock-host PRIVATE ${CMAKE_BINARY_DIR}/lib/libRenovix.dll.a ws2_32
  renovix_warnings renovix_static_runtime)
add_dependencies(loader-lock-host RenovixImportLib Renovix)
add_executable(loader-lock-runner ${e2e_dir}/LoaderLockRunner.cpp)
set_target_properties(loader-lock-runner PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
target_link_libraries(loader-lock-runner PRIVATE renovix_warnings renovix_static_runtime)
renovix_gtest(e2e_loader_lock_test SOURCES ${e2e_dir}/LoaderLockTest.cpp
  LIBS renovix_harden_support renovix_fault_support DESK TIMEOUT 200)
add_dependencies(e2e_loader_lock_test loader-lock-host loader-lock-runner Renovix)

# How deep each kind of the library's threads goes into its stack (painted and read back),
# and what a live thread's stack reserves; in-process passes with the window double.
renovix_gtest(e2e_thread_stack_test SOURCES ${e2e_dir}/ThreadStackTest.cpp
  LIBS renovix_signed_support renovix_core TIMEOUT 120)
add_dependencies(e2e_thread_stack_test Renovix)
