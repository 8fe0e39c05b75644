# Download throughput: DownloadFile against WinINet from the same local server.
add_executable(bench_download ${CMAKE_CURRENT_LIST_DIR}/BenchDownload.cpp)
target_link_libraries(bench_download PRIVATE renovix_core wininet renovix_warnings
  renovix_static_runtime)
