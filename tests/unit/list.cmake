renovix_gtest(list_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/ListTextTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ListCryptTest.cpp LIBS renovix_pure)
# Its own program: it replaces the global operator new to make an append fail.
renovix_gtest(list_oom_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/ListOomTest.cpp LIBS renovix_pure)
