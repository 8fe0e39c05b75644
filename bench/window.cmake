# Download throughput with the progress window up against none, in one process.
get_property(renovix_ui_rc GLOBAL PROPERTY RENOVIX_UI_EMBED_RC)
get_property(renovix_ui_exe GLOBAL PROPERTY RENOVIX_UI_EXE)
set_source_files_properties(${renovix_ui_rc} PROPERTIES OBJECT_DEPENDS ${renovix_ui_exe})
add_executable(bench_window ${CMAKE_CURRENT_LIST_DIR}/BenchWindow.cpp ${renovix_ui_rc})
target_link_libraries(bench_window PRIVATE renovix_core renovix_warnings renovix_static_runtime)
add_dependencies(bench_window RenovixUI)

# The window's launch and the pacing of its texts over a long run of current files.
add_executable(bench_launch ${CMAKE_CURRENT_LIST_DIR}/BenchLaunch.cpp ${renovix_ui_rc})
target_link_libraries(bench_launch PRIVATE renovix_core shell32 renovix_warnings
  renovix_static_runtime)
add_dependencies(bench_launch RenovixUI)
