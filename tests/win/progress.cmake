# The progress window: the program on its own, and the library's launch and control of it.
# Every case shows or looks for the one window titled "KVR Update UI", or reads the screen:
# each runs on a desk of its own.
set(progress_test_defs "RENOVIX_SPLASH_JPG=\"Z:${RENOVIX_TOP}/assets/Splash.jpg\"")

# A comctl32.dll to plant beside a program, which leaves a marker when it is loaded, and a
# program that imports comctl32 and leaves a marker when it runs. Kept out of bin/, where
# the tests themselves would find the plant.
add_library(progress_planted_comctl32 SHARED ${CMAKE_CURRENT_LIST_DIR}/PlantedComctl32.c)
set_target_properties(progress_planted_comctl32 PROPERTIES PREFIX "" OUTPUT_NAME comctl32
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/planted
  ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/planted/lib)
target_link_options(progress_planted_comctl32 PRIVATE -Wl,--kill-at)
target_link_libraries(progress_planted_comctl32 PRIVATE renovix_warnings renovix_static_runtime)
add_executable(progress_import_probe ${CMAKE_CURRENT_LIST_DIR}/ImportProbe.cpp)
set_target_properties(progress_import_probe PROPERTIES
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/planted)
target_link_libraries(progress_import_probe PRIVATE comctl32 renovix_warnings
  renovix_static_runtime)
list(APPEND progress_test_defs "RENOVIX_PLANTED_COMCTL32=\"Z:$<TARGET_FILE:progress_planted_comctl32>\""
  "RENOVIX_IMPORT_PROBE=\"Z:$<TARGET_FILE:progress_import_probe>\"")

# Runs on a virtual desktop of another size and reports where the window landed there.
add_executable(progress_desktop_probe ${CMAKE_CURRENT_LIST_DIR}/ProgressDesktopProbe.cpp)
target_include_directories(progress_desktop_probe PRIVATE ${RENOVIX_TOP}/src/client/common)
target_compile_definitions(progress_desktop_probe PRIVATE ${progress_test_defs})
target_link_libraries(progress_desktop_probe PRIVATE renovix_test_files renovix_warnings
  renovix_static_runtime)

renovix_gtest(progress_program_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/ProgressProgramTest.cpp
  LIBS renovix_test_files user32 gdi32 comctl32 DESK TIMEOUT 180)
target_include_directories(progress_program_test PRIVATE ${RENOVIX_TOP}/src/client/common
  ${RENOVIX_TOP}/src/client/RenovixUI)
target_compile_definitions(progress_program_test PRIVATE ${progress_test_defs}
  "RENOVIX_DESKTOP_PROBE=\"Z:$<TARGET_FILE:progress_desktop_probe>\"")
add_dependencies(progress_program_test RenovixUI renovix_splash progress_desktop_probe)

# The window's geometry again, on a prefix without Wine's fonts, as a stock one is.
renovix_py_test(SCRIPT ${CMAKE_CURRENT_LIST_DIR}/stock_prefix_test.py
  CASES StockPrefix.test_the_window_is_whole_without_wines_fonts
  ENV "STOCK_WORK=${CMAKE_CURRENT_BINARY_DIR}/stock_prefix" "WIN_BUILD=${CMAKE_BINARY_DIR}"
      "PROGRAM_TEST=$<TARGET_FILE:progress_program_test>"
  DESK TIMEOUT 400)

# How the program starts: where its common controls come from, which exit event it holds.
renovix_gtest(progress_start_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/ProgressProgramStartTest.cpp
  LIBS renovix_test_files user32 psapi advapi32 DESK TIMEOUT 120)
target_include_directories(progress_start_test PRIVATE ${RENOVIX_TOP}/src/client/common)
target_compile_definitions(progress_start_test PRIVATE ${progress_test_defs})
add_dependencies(progress_start_test RenovixUI progress_planted_comctl32 progress_import_probe
  file-holder)

# The library side links renovix_core and carries the same embedded program
# (renovix_ui_embed), so that the resource is found in the test's own module.
add_executable(progress_extract_probe ${CMAKE_CURRENT_LIST_DIR}/ProgressExtractProbe.cpp)
target_link_libraries(progress_extract_probe PRIVATE renovix_core renovix_ui_embed
  renovix_warnings renovix_static_runtime)

renovix_gtest(progress_launch_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/ProgressLaunchTest.cpp
  LIBS renovix_core renovix_ui_embed renovix_test_support renovix_test_files psapi advapi32
  DESK TIMEOUT 180)
target_compile_definitions(progress_launch_test PRIVATE ${progress_test_defs}
  "RENOVIX_WINE_RUN=\"${RENOVIX_TOP}/cmake/wine-run.sh\""
  "RENOVIX_EXTRACT_PROBE=\"$<TARGET_FILE:progress_extract_probe>\"")
add_dependencies(progress_launch_test RenovixUI renovix_splash Renovix progress_extract_probe
  progress_planted_comctl32 progress_import_probe)

# Not a test: holds the window in a typical state for screenshots (scripts/screenshot.sh).
add_executable(progress_pose ${CMAKE_CURRENT_LIST_DIR}/ProgressPose.cpp)
target_link_libraries(progress_pose PRIVATE renovix_core renovix_ui_embed renovix_warnings
  renovix_static_runtime)
target_compile_definitions(progress_pose PRIVATE "RENOVIX_BIN_DIR=\"Z:${CMAKE_BINARY_DIR}/bin\"")
add_dependencies(progress_pose RenovixUI renovix_splash)
