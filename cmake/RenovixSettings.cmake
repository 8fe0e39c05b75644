# Settings shared by every target, as interface libraries so that each target opts in.

# A prefix reached through a symbolic link (build/deps in a second work tree) appears in the
# debug information by its real path: that path is mapped to where the link's name would be.
function(renovix_map_prefix target prefix)
  get_filename_component(real ${prefix} REALPATH)
  file(RELATIVE_PATH below ${RENOVIX_TOP} ${prefix})
  if(NOT real STREQUAL prefix AND NOT below MATCHES "^\\.\\.")
    target_compile_options(${target} INTERFACE -ffile-prefix-map=${real}=/renovix/${below})
  endif()
endfunction()

# Warnings as errors for our own code.
add_library(renovix_warnings INTERFACE)
target_compile_options(renovix_warnings INTERFACE
  $<$<COMPILE_LANGUAGE:C,CXX>:-Wall -Wextra -Werror -Wno-unused-parameter>)

# The list pass phrase, one build setting for the library and the list tool; checked here
# and passed as an escaped literal, so the compiled bytes are the phrase's own.
include(${CMAKE_CURRENT_LIST_DIR}/PassPhrase.cmake)
renovix_check_pass_phrase("${ListPassPhrase}")
renovix_c_string_literal(renovix_pass_phrase_literal "${ListPassPhrase}")
add_library(renovix_passphrase INTERFACE)
target_compile_definitions(renovix_passphrase INTERFACE
  "RENOVIX_LIST_PASS_PHRASE=${renovix_pass_phrase_literal}")

# libtomcrypt: the mingw build from Debian's source package, or the system's for native.
add_library(renovix_tomcrypt INTERFACE)
if(WIN32)
  set(RENOVIX_TOMCRYPT_PREFIX ${RENOVIX_TOP}/build/deps/tomcrypt-mingw CACHE PATH
      "libtomcrypt built for i686-w64-mingw32")
  if(NOT EXISTS ${RENOVIX_TOMCRYPT_PREFIX}/lib/libtomcrypt.a)
    message(FATAL_ERROR "libtomcrypt for mingw missing: run scripts/build-tomcrypt.sh")
  endif()
  target_include_directories(renovix_tomcrypt SYSTEM INTERFACE ${RENOVIX_TOMCRYPT_PREFIX}/include)
  target_link_libraries(renovix_tomcrypt INTERFACE ${RENOVIX_TOMCRYPT_PREFIX}/lib/libtomcrypt.a)
  target_compile_definitions(renovix_tomcrypt INTERFACE ARGTYPE=4)
  renovix_map_prefix(renovix_tomcrypt ${RENOVIX_TOMCRYPT_PREFIX})
else()
  find_path(TOMCRYPT_INCLUDE tomcrypt.h REQUIRED)
  find_library(TOMCRYPT_LIB tomcrypt REQUIRED)
  target_include_directories(renovix_tomcrypt SYSTEM INTERFACE ${TOMCRYPT_INCLUDE})
  target_link_libraries(renovix_tomcrypt INTERFACE ${TOMCRYPT_LIB})
endif()

# Windows release binaries are built for size: none of their work is bound by code speed
# (hashing runs in libtomcrypt, built on its own), and unused sections go at the link.
# For C++ that is per object file: the linker keeps .eh_frame whole, and its entries hold
# on to every function of an object once anything in it is used.
# An exception nobody catches ends the process with abort, without the libstdc++ message
# that prints the exception's demangled type to a standard error nobody reads here: that
# message alone would carry the whole C++ demangler (some 75 KiB) into every binary.
add_library(renovix_small INTERFACE)
if(WIN32)
  target_compile_options(renovix_small INTERFACE
    $<$<CONFIG:Release>:-Os -ffunction-sections -fdata-sections>)
  target_link_options(renovix_small INTERFACE $<$<CONFIG:Release>:-Wl,--gc-sections
    -Wl,--defsym,__ZN9__gnu_cxx27__verbose_terminate_handlerEv=_abort>)
endif()

# Shipped files are the same bytes whichever folder they were built in, and on whichever
# day: a rebuild of the same source in a release would otherwise send every player through
# a new library. Paths (debug information, __FILE__) name the source top as /renovix and
# the build tree as /renovix/build, the later map winning where both match; PE files carry
# no link time. gdb finds the sources again with "set substitute-path /renovix <top>".
add_library(renovix_reproducible INTERFACE)
if(WIN32 OR RENOVIX_PORTABLE_TOOL)
  target_compile_options(renovix_reproducible INTERFACE
    -ffile-prefix-map=${RENOVIX_TOP}=/renovix -ffile-prefix-map=${CMAKE_BINARY_DIR}=/renovix/build)
endif()
if(WIN32)
  target_link_options(renovix_reproducible INTERFACE -Wl,--no-insert-timestamp)
endif()

# Windows programs carry their C and C++ runtimes, so they import only system DLLs.
add_library(renovix_static_runtime INTERFACE)
target_link_libraries(renovix_static_runtime INTERFACE renovix_reproducible)
if(WIN32)
  target_link_libraries(renovix_static_runtime INTERFACE renovix_small)
  target_link_options(renovix_static_runtime INTERFACE -static -static-libgcc -static-libstdc++)
  target_compile_definitions(renovix_static_runtime INTERFACE WIN32_LEAN_AND_MEAN NOMINMAX
    _WIN32_WINNT=0x0501 WINVER=0x0501)
endif()

# Native tests and tools run with sanitizers; the tsan tree with ThreadSanitizer alone (it
# cannot share a program with AddressSanitizer).
add_library(renovix_sanitize INTERFACE)
if(NOT WIN32 AND RENOVIX_THREAD_SANITIZER)
  target_compile_options(renovix_sanitize INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
  target_link_options(renovix_sanitize INTERFACE -fsanitize=thread)
elseif(NOT WIN32 AND RENOVIX_SANITIZE)
  target_compile_options(renovix_sanitize INTERFACE -fsanitize=address,undefined
    -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  target_link_options(renovix_sanitize INTERFACE -fsanitize=address,undefined)
endif()

# googletest from Debian's source package, built with the same compiler and flags.
function(renovix_googletest)
  if(TARGET gtest)
    return()
  endif()
  set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  foreach(t gtest gtest_main)
    target_link_libraries(${t} PUBLIC renovix_sanitize renovix_static_runtime)
  endforeach()
endfunction()

include(GoogleTest)

# ctest labels: every test carries its tree's (native or win) and its directory's
# (RENOVIX_DIR_LABELS, e.g. e2e or fuzz); "desk" marks tests that hold a Wine desk and
# "slow" the long cases, those with a COST. `ctest -L desk` runs one slice.
if(WIN32)
  set(RENOVIX_TREE_LABEL win)
else()
  set(RENOVIX_TREE_LABEL native)
endif()

# A test that needs a desk of its own (a desktop window, the screen, a session-wide name)
# asks ctest for one; cmake/wine-run.sh runs it there. The other Windows tests share the
# lanes, a few tests to a prefix. The resource spec file listing both comes from
# scripts/desks.sh.
# A case that keeps its wineserver busy (ALONE) takes every slot of a lane, so that the
# tests beside it do not crawl; kLaneSlots in scripts/desks.sh is the same number.
set(RENOVIX_LANE_SLOTS 4)
set(RENOVIX_DESK_PROPERTIES RESOURCE_GROUPS desk:1 ENVIRONMENT RENOVIX_NEEDS_DESK=1)
set(RENOVIX_LANE_PROPERTIES "")
set(RENOVIX_ALONE_PROPERTIES "")
if(WIN32)
  set(RENOVIX_LANE_PROPERTIES RESOURCE_GROUPS lane:1)
  set(RENOVIX_ALONE_PROPERTIES RESOURCE_GROUPS lane:${RENOVIX_LANE_SLOTS})
endif()

# renovix_plain_tests(TESTS name... [DESK | LANE] [LABELS ...] [COST seconds])
# Labels, desk and cost for tests made with add_test. LANE: a Windows program that needs
# no desk; without DESK or LANE the test runs outside the allocation (on "shared").
function(renovix_plain_tests)
  cmake_parse_arguments(T "DESK;LANE" "COST" "TESTS;LABELS" ${ARGN})
  set(labels ${RENOVIX_TREE_LABEL} ${RENOVIX_DIR_LABELS} ${T_LABELS})
  if(T_DESK)
    list(APPEND labels desk)
    set_tests_properties(${T_TESTS} PROPERTIES ${RENOVIX_DESK_PROPERTIES})
  elseif(T_LANE AND RENOVIX_LANE_PROPERTIES)
    set_tests_properties(${T_TESTS} PROPERTIES ${RENOVIX_LANE_PROPERTIES})
  endif()
  if(T_COST)
    list(APPEND labels slow)
    set_tests_properties(${T_TESTS} PROPERTIES COST ${T_COST})
  endif()
  set_tests_properties(${T_TESTS} PROPERTIES LABELS "${labels}")
endfunction()

# renovix_gtest(NAME SOURCES ... [LIBS ...] [TIMEOUT s] [LABELS ...]
#               [DESK] [DESK_CASES regex...] [ALONE regex...]
#               [COST regex seconds [regex seconds]...])
# One ctest entry per test case, found when ctest runs.
#  - DESK: every case runs on a desk of its own; DESK_CASES: only the cases whose full
#    name (Suite.Case, Prefix/Suite.Case/Row) matches one of the regexes. The others share
#    the lanes; ALONE: the matching ones take a lane to themselves.
#  - COST: the cases matching a regex start first (ctest runs higher costs first); the
#    figure is about their seconds on a loaded machine. They are labelled "slow".
# The per-case properties are set by a file that ctest reads after the discovery.
function(renovix_gtest name)
  cmake_parse_arguments(T "DESK" "TIMEOUT" "SOURCES;LIBS;LABELS;DESK_CASES;ALONE;COST" ${ARGN})
  if(T_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "renovix_gtest(${name}): unknown arguments ${T_UNPARSED_ARGUMENTS}")
  endif()
  list(LENGTH T_COST cost_words)
  math(EXPR odd "${cost_words} % 2")
  if(odd)
    message(FATAL_ERROR "renovix_gtest(${name}): COST takes pairs of regex and seconds")
  endif()
  renovix_googletest()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} gtest_main renovix_warnings
    renovix_sanitize renovix_static_runtime)
  target_include_directories(${name} PRIVATE ${RENOVIX_TOP}/tests/support)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  gtest_discover_tests(${name} NO_PRETTY_VALUES DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR} PROPERTIES TIMEOUT ${T_TIMEOUT})

  set(labels ${RENOVIX_TREE_LABEL} ${RENOVIX_DIR_LABELS} ${T_LABELS})
  set(desk_all FALSE)
  if(T_DESK)
    set(desk_all TRUE)
  endif()
  # Each pattern gets a number; one that matches no case is reported (a renamed case).
  set(text "# Generated by renovix_gtest(${name}): labels, desks and costs per case.\n")
  string(APPEND text "foreach(t IN LISTS ${name}_TESTS)\n"
    "  set(labels [==[${labels}]==])\n  set(desk ${desk_all})\n")
  set(n 0)
  set(patterns "")
  foreach(re IN LISTS T_DESK_CASES)
    string(APPEND text "  if(t MATCHES [==[${re}]==])\n    set(desk TRUE)\n"
      "    set(matched_${n} 1)\n  endif()\n")
    list(APPEND patterns "${re}")
    math(EXPR n "${n} + 1")
  endforeach()
  string(APPEND text "  set(alone FALSE)\n")
  foreach(re IN LISTS T_ALONE)
    string(APPEND text "  if(t MATCHES [==[${re}]==])\n    set(alone TRUE)\n"
      "    set(matched_${n} 1)\n  endif()\n")
    list(APPEND patterns "${re}")
    math(EXPR n "${n} + 1")
  endforeach()
  string(JOIN " " desk_props ${RENOVIX_DESK_PROPERTIES})
  string(JOIN " " lane_props ${RENOVIX_LANE_PROPERTIES})
  string(JOIN " " alone_props ${RENOVIX_ALONE_PROPERTIES})
  string(APPEND text "  if(desk)\n    list(APPEND labels desk)\n"
    "    set_tests_properties(\"\${t}\" PROPERTIES ${desk_props})\n")
  if(lane_props)
    string(APPEND text "  elseif(alone)\n"
      "    set_tests_properties(\"\${t}\" PROPERTIES ${alone_props})\n"
      "  else()\n"
      "    set_tests_properties(\"\${t}\" PROPERTIES ${lane_props})\n")
  endif()
  string(APPEND text "  endif()\n")
  while(T_COST)
    list(POP_FRONT T_COST re seconds)
    string(APPEND text "  if(t MATCHES [==[${re}]==])\n    list(APPEND labels slow)\n"
      "    set_tests_properties(\"\${t}\" PROPERTIES COST ${seconds})\n"
      "    set(matched_${n} 1)\n  endif()\n")
    list(APPEND patterns "${re}")
    math(EXPR n "${n} + 1")
  endwhile()
  string(APPEND text "  set_tests_properties(\"\${t}\" PROPERTIES LABELS \"\${labels}\")\n"
    "endforeach()\n")
  set(i 0)
  foreach(re IN LISTS patterns)
    string(APPEND text "if(${name}_TESTS AND NOT matched_${i})\n"
      "  message(WARNING [==[${name}: no case matches ${re}]==])\nendif()\n")
    math(EXPR i "${i} + 1")
  endforeach()
  set(file ${CMAKE_CURRENT_BINARY_DIR}/${name}_cases.cmake)
  file(WRITE ${file} "${text}")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${file})
endfunction()

# Includes the listed fragments of this directory in order. Every *.cmake beside them must
# be listed: a fragment added on another branch is not silently left out.
macro(renovix_include_fragments)
  set(renovix_listed ${ARGN})
  file(GLOB renovix_present RELATIVE ${CMAKE_CURRENT_SOURCE_DIR}
    ${CMAKE_CURRENT_SOURCE_DIR}/*.cmake)
  foreach(renovix_f IN LISTS renovix_present)
    if(NOT renovix_f IN_LIST renovix_listed)
      message(FATAL_ERROR "${CMAKE_CURRENT_SOURCE_DIR}/${renovix_f} is not included: "
        "add it to renovix_include_fragments in this directory's CMakeLists.txt")
    endif()
  endforeach()
  foreach(renovix_f IN LISTS renovix_listed)
    include(${CMAKE_CURRENT_SOURCE_DIR}/${renovix_f})
  endforeach()
endmacro()

# Fails the configure step when a .cpp below this directory is in none of TARGETS' source
# lists: a file merged in without its line would otherwise surface only at link time.
function(renovix_check_sources_listed)
  set(listed "")
  foreach(t IN LISTS ARGN)
    get_target_property(sources ${t} SOURCES)
    foreach(f IN LISTS sources)
      get_filename_component(f ${f} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
      list(APPEND listed ${f})
    endforeach()
  endforeach()
  file(GLOB_RECURSE present ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(f IN LISTS present)
    if(NOT f IN_LIST listed)
      message(FATAL_ERROR "${f} is in no target's source list (${CMAKE_CURRENT_LIST_FILE})")
    endif()
  endforeach()
endfunction()
