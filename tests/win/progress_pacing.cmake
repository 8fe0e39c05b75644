# The pacing of check texts through the window double: the sink on its own, and whole
# passes in-process against the loopback server. No real window, so no lock.
renovix_gtest(progress_pacing_window_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/ProgressPacingTest.cpp
  LIBS renovix_e2e_support renovix_test_support renovix_core TIMEOUT 180)
