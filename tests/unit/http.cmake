# Request text, header fields, status, length and redirect resolution.
renovix_gtest(http_text_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/HttpTextTest.cpp LIBS renovix_pure)
renovix_gtest(digest_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/DigestTest.cpp LIBS renovix_pure)
