# Settings shared by every target, as interface libraries so that each target opts in.

# Warnings as errors for our own code.
add_library(renovix_warnings INTERFACE)
target_compile_options(renovix_warnings INTERFACE
  $<$<COMPILE_LANGUAGE:C,CXX>:-Wall -Wextra -Werror -Wno-unused-parameter>)

# The list pass phrase, one build setting for the library and the list tool.
add_library(renovix_passphrase INTERFACE)
target_compile_definitions(renovix_passphrase INTERFACE
  "RENOVIX_LIST_PASS_PHRASE=\"${ListPassPhrase}\"")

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
else()
  find_path(TOMCRYPT_INCLUDE tomcrypt.h REQUIRED)
  find_library(TOMCRYPT_LIB tomcrypt REQUIRED)
  target_include_directories(renovix_tomcrypt SYSTEM INTERFACE ${TOMCRYPT_INCLUDE})
  target_link_libraries(renovix_tomcrypt INTERFACE ${TOMCRYPT_LIB})
endif()

# Windows release binaries are built for size: none of their work is bound by code speed
# (hashing runs in libtomcrypt, built on its own), and unused sections go at the link.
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

# Windows programs carry their C and C++ runtimes, so they import only system DLLs.
add_library(renovix_static_runtime INTERFACE)
if(WIN32)
  target_link_libraries(renovix_static_runtime INTERFACE renovix_small)
  target_link_options(renovix_static_runtime INTERFACE -static -static-libgcc -static-libstdc++)
  target_compile_definitions(renovix_static_runtime INTERFACE WIN32_LEAN_AND_MEAN NOMINMAX
    _WIN32_WINNT=0x0501 WINVER=0x0501)
endif()

# Native tests and tools run with sanitizers.
add_library(renovix_sanitize INTERFACE)
if(NOT WIN32 AND RENOVIX_SANITIZE)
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
# renovix_gtest(NAME SOURCES ... [LIBS ...] [LOCK resource] [TIMEOUT s] [LABELS ...])
# One ctest entry per test case; cases that share a desktop window or a global name
# take a LOCK so that ctest -j never runs them side by side.
function(renovix_gtest name)
  cmake_parse_arguments(T "" "LOCK;TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  renovix_googletest()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} gtest_main renovix_warnings
    renovix_sanitize renovix_static_runtime)
  target_include_directories(${name} PRIVATE ${RENOVIX_TOP}/tests/support)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  set(props TIMEOUT ${T_TIMEOUT})
  if(T_LOCK)
    list(APPEND props RESOURCE_LOCK ${T_LOCK})
  endif()
  if(T_LABELS)
    list(APPEND props LABELS "${T_LABELS}")
  endif()
  gtest_discover_tests(${name} NO_PRETTY_VALUES DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR} PROPERTIES ${props})
endfunction()
