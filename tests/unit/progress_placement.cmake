renovix_gtest(progress_placement_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/WindowPlacementTest.cpp)
target_include_directories(progress_placement_test PRIVATE ${RENOVIX_TOP}/src/client/RenovixUI)
