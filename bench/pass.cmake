# Update pass speed: hashing a folder with nothing to do, fetching many small files.
add_executable(bench_pass ${CMAKE_CURRENT_LIST_DIR}/BenchPass.cpp)
target_link_libraries(bench_pass PRIVATE renovix_core renovix_warnings renovix_static_runtime)
