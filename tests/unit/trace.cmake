# Which settings of Wine's debug log show debug strings (a pass traces only when received).
renovix_gtest(trace_receivers_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/TraceReceiversTest.cpp
  LIBS renovix_pure)
