# Fault tests: the whole-update matrix in-process, one row of each class of it through
# renovix-host, two updaters in one folder and bad input to the exports (those with the
# real progress window: LOCK desktop), and the list's faults in-process.
# scripts/faults.sh runs them to print the matrix.
set(faults_dir ${CMAKE_CURRENT_LIST_DIR})
add_executable(file-holder ${faults_dir}/FileHolder.cpp)
set_target_properties(file-holder PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
target_include_directories(file-holder PRIVATE ${RENOVIX_TOP}/src/client/common)
target_link_libraries(file-holder PRIVATE renovix_warnings renovix_static_runtime)

add_library(renovix_fault_support STATIC ${faults_dir}/FaultSupport.cpp)
target_link_libraries(renovix_fault_support PUBLIC renovix_e2e_support psapi
  PRIVATE renovix_warnings)

renovix_gtest(e2e_fault_matrix_test SOURCES ${faults_dir}/FaultMatrixTest.cpp
  LIBS renovix_fault_support TIMEOUT 120)
add_dependencies(e2e_fault_matrix_test Renovix file-holder)
renovix_gtest(e2e_fault_host_test SOURCES ${faults_dir}/FaultMatrixTest.cpp
  LIBS renovix_fault_support LOCK desktop TIMEOUT 200)
target_compile_definitions(e2e_fault_host_test PRIVATE RENOVIX_FAULTS_THROUGH_HOST)
add_dependencies(e2e_fault_host_test Renovix renovix-host file-holder)

add_executable(fault-pass-runner ${faults_dir}/PassRunner.cpp)
set_target_properties(fault-pass-runner PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
target_link_libraries(fault-pass-runner PRIVATE renovix_core psapi renovix_warnings
  renovix_static_runtime)

# The list's faults need no window: the list read and whole passes of the core, in-process
# or in fault-pass-runner. Its 100,000-entry and every-bit-flip cases take minutes of file
# work under Wine, longer while every other case runs beside them.
renovix_gtest(e2e_list_fault_test SOURCES ${faults_dir}/ListFaultTest.cpp
  LIBS renovix_core renovix_fault_support TIMEOUT 600)
add_dependencies(e2e_list_fault_test fault-pass-runner)

renovix_gtest(e2e_concurrent_update_test SOURCES ${faults_dir}/ConcurrentUpdateTest.cpp
  LIBS renovix_fault_support LOCK desktop TIMEOUT 240)
add_dependencies(e2e_concurrent_update_test Renovix renovix-host)

renovix_gtest(e2e_export_input_test SOURCES ${faults_dir}/ExportInputTest.cpp
  LIBS renovix_fault_support LOCK desktop TIMEOUT 120)
add_dependencies(e2e_export_input_test Renovix)
