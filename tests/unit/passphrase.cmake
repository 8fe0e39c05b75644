# The pass phrase reaches the code byte for byte: the build's own setting, and a phrase with
# what used to break the build (") or silently change the key (\t), each beside a file
# holding its raw bytes.
set(pass_phrase_tricky [==[say "Quartz" \t C:\Lanterns\\ ;list $HOME #hash 'q' ??= ~]==])
renovix_check_pass_phrase("${pass_phrase_tricky}")
renovix_c_string_literal(pass_phrase_tricky_literal "${pass_phrase_tricky}")
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/pass-phrase-setting.txt "${ListPassPhrase}")
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/pass-phrase-tricky.txt "${pass_phrase_tricky}")
if(WIN32)
  set(pass_phrase_files "Z:${CMAKE_CURRENT_BINARY_DIR}/")
else()
  set(pass_phrase_files "${CMAKE_CURRENT_BINARY_DIR}/")
endif()
renovix_gtest(pass_phrase_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/PassPhraseTest.cpp
  LIBS renovix_pure)
target_compile_definitions(pass_phrase_test PRIVATE
  "RENOVIX_TRICKY_PASS_PHRASE=${pass_phrase_tricky_literal}"
  "RENOVIX_PASS_PHRASE_FILES=\"${pass_phrase_files}\"")

# The configure-time check, run as a script: what it refuses and the literal it makes.
if(NOT WIN32)
  foreach(row "Empty|" "Tab|a\tb" "LineFeed|a\nb" "NonAscii|Quartz Lantérns")
    string(FIND "${row}" "|" bar)
    string(SUBSTRING "${row}" 0 ${bar} what)
    math(EXPR bar "${bar} + 1")
    string(SUBSTRING "${row}" ${bar} -1 phrase)
    add_test(NAME PassPhraseCheck.Refuses${what}
      COMMAND ${CMAKE_COMMAND} "-DListPassPhrase=${phrase}" -P ${RENOVIX_TOP}/cmake/PassPhrase.cmake)
    set_tests_properties(PassPhraseCheck.Refuses${what} PROPERTIES
      PASS_REGULAR_EXPRESSION "ListPassPhrase (is empty|must be printable ASCII)")
    renovix_plain_tests(TESTS PassPhraseCheck.Refuses${what})
  endforeach()
  add_test(NAME PassPhraseCheck.EscapesQuoteAndBackslash
    COMMAND ${CMAKE_COMMAND} [==[-DListPassPhrase=a"b\t;]==] -P ${RENOVIX_TOP}/cmake/PassPhrase.cmake)
  set_tests_properties(PassPhraseCheck.EscapesQuoteAndBackslash PROPERTIES
    PASS_REGULAR_EXPRESSION [==[literal: "a\\042b\\134t\\073"]==])
  renovix_plain_tests(TESTS PassPhraseCheck.EscapesQuoteAndBackslash)
endif()
