# The pacing of status texts and the window program's exit event names.
renovix_gtest(progress_pacing_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/StatusPacerTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ExitEventNameTest.cpp LIBS renovix_pure)
