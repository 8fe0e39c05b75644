# The list pass phrase as a C string literal. The phrase must be non-empty printable ASCII;
# every byte but letters, digits and spaces is written as a three-digit octal escape, so
# that quotes, backslashes and characters the shell, Ninja or CMake's lists would take
# (";" "$" "#") reach the compiler as themselves.
#
# As a script it checks a phrase and prints its literal (the configure-time check's tests):
#   cmake -DListPassPhrase=PHRASE -P cmake/PassPhrase.cmake

function(renovix_check_pass_phrase phrase)
  if("${phrase}" STREQUAL "")
    message(FATAL_ERROR "ListPassPhrase is empty: the list key needs a phrase")
  endif()
  string(LENGTH "${phrase}" length)
  foreach(i RANGE 0 ${length})
    if(i EQUAL length)
      break()
    endif()
    string(SUBSTRING "${phrase}" ${i} 1 c)
    string(HEX "${c}" hex)
    # One byte of hex per character in the printable range 0x20..0x7e.
    if(NOT hex MATCHES "^(2[0-9a-f]|[3-6][0-9a-f]|7[0-9a-e])$")
      message(FATAL_ERROR "ListPassPhrase must be printable ASCII (space to '~'); "
        "byte ${i} is 0x${hex}")
    endif()
  endforeach()
endfunction()

# Sets OUT to PHRASE as a quoted C string literal (after renovix_check_pass_phrase).
function(renovix_c_string_literal out phrase)
  string(LENGTH "${phrase}" length)
  set(literal "")
  foreach(i RANGE 0 ${length})
    if(i EQUAL length)
      break()
    endif()
    string(SUBSTRING "${phrase}" ${i} 1 c)
    if(c MATCHES "^[A-Za-z0-9 ]$")
      string(APPEND literal "${c}")
    else()
      string(HEX "${c}" hex)
      math(EXPR code "0x${hex}")
      math(EXPR d1 "${code} / 64")
      math(EXPR d2 "(${code} / 8) % 8")
      math(EXPR d3 "${code} % 8")
      string(APPEND literal "\\${d1}${d2}${d3}")
    endif()
  endforeach()
  set(${out} "\"${literal}\"" PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  renovix_check_pass_phrase("${ListPassPhrase}")
  renovix_c_string_literal(literal "${ListPassPhrase}")
  message("literal: ${literal}")
endif()
