# Signed releases: the manifest and its crypto, natively (sanitizers) and under Wine.
renovix_gtest(manifest_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/ManifestTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ReleaseCryptoTest.cpp LIBS renovix_pure)

# The publisher's signing commands, the list tool run as a process, natively.
if(NOT WIN32)
  renovix_gtest(list_sign_tool_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/ListSignToolTest.cpp
    LIBS renovix_list_tool util)
  add_dependencies(list_sign_tool_test renovix-list)
  target_compile_definitions(list_sign_tool_test PRIVATE
    RENOVIX_LIST_TOOL="$<TARGET_FILE:renovix-list>")
endif()

# The ReleasePublicKey setting as configure checks it: name, value, and what is printed,
# or FAIL when configuring must stop with its message.
if(NOT WIN32)
  string(REPEAT "ab" 32 key_a)
  string(REPEAT "0f" 32 key_b)
  string(TOUPPER "${key_a}" key_a_upper)
  set(release_key_rows
    "Empty||[]"
    "OneKey|${key_a}|[${key_a}]"
    "TwoKeys|${key_a},${key_b}|[${key_a},${key_b}]"
    "CapitalsLowered|${key_a_upper}|[${key_a}]"
    "ThreeKeys|${key_a},${key_b},${key_a}|FAIL"
    "TrailingComma|${key_a},|FAIL"
    "BlankBetween|${key_a}, ${key_b}|FAIL"
    "Short|${key_b}0|FAIL"
    "NotHex|${key_b}0g|FAIL")
  foreach(row ${release_key_rows})
    string(REPLACE "|" ";" fields "${row}")
    list(GET fields 0 name)
    list(GET fields 1 value)
    list(GET fields 2 expected)
    set(test release_key_setting.${name})
    add_test(NAME ${test} COMMAND ${CMAKE_COMMAND} "-DReleasePublicKey=${value}"
      -P ${RENOVIX_TOP}/cmake/RenovixReleaseKey.cmake)
    if(expected STREQUAL "FAIL")
      set_tests_properties(${test} PROPERTIES PASS_REGULAR_EXPRESSION
        "ReleasePublicKey must be 64 hex digits")
    else()
      string(REPLACE "[" "\\[" pattern "release key setting: ${expected}")
      string(REPLACE "]" "\\]" pattern "${pattern}")
      set_tests_properties(${test} PROPERTIES PASS_REGULAR_EXPRESSION "${pattern}")
    endif()
    renovix_plain_tests(TESTS ${test})
  endforeach()
endif()

# Publishing without traps: the walk's faults, the pair of list and manifest, the output,
# the release number and the key files; the walk's faults step into the tool in-process.
if(NOT WIN32)
  renovix_gtest(list_publish_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/ListPublishTest.cpp
    LIBS renovix_list_tool util)
  add_dependencies(list_publish_test renovix-list)
  target_compile_definitions(list_publish_test PRIVATE
    RENOVIX_LIST_TOOL="$<TARGET_FILE:renovix-list>")
endif()
