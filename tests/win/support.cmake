# Shared pieces of the Win32 and end-to-end tests.
add_library(renovix_test_files STATIC ${RENOVIX_TOP}/tests/support/TestFiles.cpp
  ${RENOVIX_TOP}/tests/support/ChildProcess.cpp)
target_include_directories(renovix_test_files PUBLIC ${RENOVIX_TOP}/tests/support
  ${RENOVIX_TOP}/src/client/common)
target_compile_definitions(renovix_test_files PUBLIC
  "RENOVIX_BIN_DIR=\"Z:${CMAKE_BINARY_DIR}/bin/\"")
target_link_libraries(renovix_test_files PUBLIC renovix_pure psapi renovix_static_runtime
  PRIVATE renovix_warnings)

add_executable(dll-loader ${RENOVIX_TOP}/tests/support/DllLoader.cpp)
set_target_properties(dll-loader PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
target_include_directories(dll-loader PRIVATE ${RENOVIX_TOP}/src/client/Renovix/include
  ${RENOVIX_TOP}/src/client/common)
target_link_libraries(dll-loader PRIVATE renovix_warnings renovix_static_runtime)

# Keeps each Wine desk's desktop open for the run (scripts/desks.sh starts it).
add_executable(desk-keeper ${RENOVIX_TOP}/tests/support/DeskKeeper.cpp)
set_target_properties(desk-keeper PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
target_include_directories(desk-keeper PRIVATE ${RENOVIX_TOP}/src/client/common)
target_link_libraries(desk-keeper PRIVATE user32 renovix_warnings renovix_static_runtime)
