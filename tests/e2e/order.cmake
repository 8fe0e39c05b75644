# Passes that place files while the walk goes on and hash files ahead of it: the traces
# through renovix-host (with the real window: a desk each), and in-process passes.
renovix_gtest(e2e_trace_order_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/TraceOrderTest.cpp
  LIBS renovix_fault_support DESK TIMEOUT 200)
add_dependencies(e2e_trace_order_test Renovix renovix-host file-holder)
renovix_gtest(e2e_placement_order_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/PlacementOrderTest.cpp
  LIBS renovix_fault_support renovix_core TIMEOUT 200)
add_dependencies(e2e_placement_order_test file-holder)
