# Work beside the pass: hashing ahead, the ordered pipeline under it, and the queue that
# writes and places downloaded files.
renovix_gtest(pipeline_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/AheadPipelineTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/HashAheadTest.cpp ${CMAKE_CURRENT_LIST_DIR}/PlacementQueueTest.cpp
  LIBS renovix_pure)
