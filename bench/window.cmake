# Download throughput with the progress window up against none, in one process.
add_executable(bench_window ${CMAKE_CURRENT_LIST_DIR}/BenchWindow.cpp)
target_link_libraries(bench_window PRIVATE renovix_core renovix_ui_embed renovix_warnings
  renovix_static_runtime)

# The window's launch and the pacing of its texts over a long run of current files.
add_executable(bench_launch ${CMAKE_CURRENT_LIST_DIR}/BenchLaunch.cpp)
target_link_libraries(bench_launch PRIVATE renovix_core renovix_ui_embed shell32 renovix_warnings
  renovix_static_runtime)
