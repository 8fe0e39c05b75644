# The progress window: the program on its own, and the library's launch and control of it.
# Every case shows or looks for the one window titled "KVR Update UI", hence the lock.
set(progress_test_defs "RENOVIX_SPLASH_JPG=\"Z:${RENOVIX_TOP}/assets/Splash.jpg\"")

# Runs on a virtual desktop of another size and reports where the window landed there.
add_executable(progress_desktop_probe ${CMAKE_CURRENT_LIST_DIR}/ProgressDesktopProbe.cpp)
target_include_directories(progress_desktop_probe PRIVATE ${RENOVIX_TOP}/src/client/common)
target_compile_definitions(progress_desktop_probe PRIVATE ${progress_test_defs})
target_link_libraries(progress_desktop_probe PRIVATE renovix_test_files renovix_warnings
  renovix_static_runtime)

renovix_gtest(progress_program_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/ProgressProgramTest.cpp
  LIBS renovix_test_files user32 gdi32 comctl32 LOCK desktop TIMEOUT 180)
target_include_directories(progress_program_test PRIVATE ${RENOVIX_TOP}/src/client/common
  ${RENOVIX_TOP}/src/client/RenovixUI)
target_compile_definitions(progress_program_test PRIVATE ${progress_test_defs}
  "RENOVIX_DESKTOP_PROBE=\"Z:$<TARGET_FILE:progress_desktop_probe>\"")
add_dependencies(progress_program_test RenovixUI renovix_splash progress_desktop_probe)

# The library side links renovix_core and carries the same embedded program, so that the
# resource is found in the test's own module.
get_property(renovix_ui_rc GLOBAL PROPERTY RENOVIX_UI_EMBED_RC)
get_property(renovix_ui_exe GLOBAL PROPERTY RENOVIX_UI_EXE)
set_source_files_properties(${renovix_ui_rc} PROPERTIES OBJECT_DEPENDS ${renovix_ui_exe})

add_executable(progress_extract_probe ${CMAKE_CURRENT_LIST_DIR}/ProgressExtractProbe.cpp
  ${renovix_ui_rc})
target_link_libraries(progress_extract_probe PRIVATE renovix_core renovix_warnings
  renovix_static_runtime)
add_dependencies(progress_extract_probe RenovixUI)

renovix_gtest(progress_launch_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/ProgressLaunchTest.cpp
  ${renovix_ui_rc} LIBS renovix_core renovix_test_files LOCK desktop TIMEOUT 180)
target_compile_definitions(progress_launch_test PRIVATE ${progress_test_defs}
  "RENOVIX_WINE_RUN=\"${RENOVIX_TOP}/cmake/wine-run.sh\""
  "RENOVIX_EXTRACT_PROBE=\"$<TARGET_FILE:progress_extract_probe>\"")
add_dependencies(progress_launch_test RenovixUI renovix_splash Renovix progress_extract_probe)

# Not a test: holds the window in a typical state for screenshots (scripts/screenshot.sh).
add_executable(progress_pose ${CMAKE_CURRENT_LIST_DIR}/ProgressPose.cpp ${renovix_ui_rc})
target_link_libraries(progress_pose PRIVATE renovix_core renovix_warnings renovix_static_runtime)
target_compile_definitions(progress_pose PRIVATE "RENOVIX_BIN_DIR=\"Z:${CMAKE_BINARY_DIR}/bin\"")
add_dependencies(progress_pose RenovixUI renovix_splash)
