# Download throughput with the progress window up against none, in one process.
add_executable(bench_window ${CMAKE_CURRENT_LIST_DIR}/BenchWindow.cpp)
target_link_libraries(bench_window PRIVATE renovix_core renovix_ui_embed renovix_warnings
  renovix_static_runtime)
