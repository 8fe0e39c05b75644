# Fault tests: the whole-update matrix in-process, one row of each class of it through
# renovix-host, two updaters in one folder and bad input to the exports (those with the
# real progress window: a desk each), and the list's faults in-process.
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
  LIBS renovix_fault_support TIMEOUT 120 COST "Drip" 35)
add_dependencies(e2e_fault_matrix_test Renovix file-holder)
renovix_gtest(e2e_fault_host_test SOURCES ${faults_dir}/FaultMatrixTest.cpp
  LIBS renovix_fault_support DESK TIMEOUT 200)
target_compile_definitions(e2e_fault_host_test PRIVATE RENOVIX_FAULTS_THROUGH_HOST)
add_dependencies(e2e_fault_host_test Renovix renovix-host file-holder)

add_executable(fault-pass-runner ${faults_dir}/PassRunner.cpp)
set_target_properties(fault-pass-runner PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
target_link_libraries(fault-pass-runner PRIVATE renovix_core psapi renovix_warnings
  renovix_static_runtime)

# The list's faults need no window: the list read and whole passes of the core, in-process
# or in fault-pass-runner. The 100,000-file tree of one case is made natively by a fixture
# (through Wine it would take minutes); the case reads it, adding only its runner and list.
set(huge_tree_dir ${CMAKE_CURRENT_BINARY_DIR}/huge-tree)
add_test(NAME e2e_huge_tree_make COMMAND python3 ${faults_dir}/make-huge-tree.py make
  ${huge_tree_dir})
add_test(NAME e2e_huge_tree_remove COMMAND python3 ${faults_dir}/make-huge-tree.py remove
  ${huge_tree_dir})
set_tests_properties(e2e_huge_tree_make PROPERTIES FIXTURES_SETUP e2e_huge_tree TIMEOUT 120
  COST 1000)
set_tests_properties(e2e_huge_tree_remove PROPERTIES FIXTURES_CLEANUP e2e_huge_tree)
renovix_plain_tests(TESTS e2e_huge_tree_make e2e_huge_tree_remove)

# The long cases start first. The every-bit-flip case runs in shards side by side; on two
# cores each still takes minutes beside the rest of the run, hence the time-out.
renovix_gtest(e2e_list_fault_test SOURCES ${faults_dir}/ListFaultTest.cpp
  LIBS renovix_core renovix_fault_support TIMEOUT 600
  COST "^ListFaultTest\\.HundredThousandCurrentEntries$" 250
       "EverySingleBitFlip/Bit" 45 "^FlipTest\\.SeededRandomBursts$" 40)
target_compile_definitions(e2e_list_fault_test PRIVATE
  "RENOVIX_HUGE_TREE_DIR=\"Z:${huge_tree_dir}\"")
add_dependencies(e2e_list_fault_test fault-pass-runner)
set(huge_tree_props ${CMAKE_CURRENT_BINARY_DIR}/e2e_huge_tree_fixture.cmake)
file(WRITE ${huge_tree_props} "set_tests_properties(ListFaultTest.HundredThousandCurrentEntries\n"
  "  PROPERTIES FIXTURES_REQUIRED e2e_huge_tree)\n")
set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${huge_tree_props})

renovix_gtest(e2e_concurrent_update_test SOURCES ${faults_dir}/ConcurrentUpdateTest.cpp
  LIBS renovix_fault_support DESK TIMEOUT 240)
add_dependencies(e2e_concurrent_update_test Renovix renovix-host)

renovix_gtest(e2e_export_input_test SOURCES ${faults_dir}/ExportInputTest.cpp
  LIBS renovix_fault_support DESK TIMEOUT 120)
add_dependencies(e2e_export_input_test Renovix)
