# Shipped binaries are stripped; their debug information goes to a file beside them
# (NAME.debug), which the binary names in its .gnu_debuglink section so that gdb and lldb
# find it. -g does not change the generated code, so the stripped file behaves as before.
if(WIN32)
  set(split_default ON)
else()
  set(split_default OFF) # the sanitizer tree keeps its symbols in place
endif()
option(RENOVIX_SPLIT_DEBUG "Strip shipped binaries into NAME.debug files" ${split_default})
# A Linux list tool that runs on a studio's machine and its CI images: no sanitizers (set by
# the caller), and everything linked in, the C library too. Linked against the build
# machine's glibc it would need that glibc or a newer one (2.36 here: arc4random, the 2.34
# thread symbols); linked in, it needs none, only a Linux kernel.
option(RENOVIX_PORTABLE_TOOL
  "Native build: link the tool statically, C library included" OFF)
if(RENOVIX_PORTABLE_TOOL AND NOT WIN32)
  # Found before RenovixSettings.cmake and RenovixSodium.cmake look for the shared ones
  # under the same names.
  find_library(TOMCRYPT_LIB NAMES libtomcrypt.a REQUIRED)
  find_library(SODIUM_LIB NAMES libsodium.a REQUIRED)
endif()

# renovix_split_debug(TARGET [DEBUG_INFO library...])
# DEBUG_INFO: the static libraries whose code the target carries, compiled with -g too.
function(renovix_split_debug target)
  cmake_parse_arguments(S "" "" "DEBUG_INFO" ${ARGN})
  get_target_property(type ${target} TYPE)
  if(RENOVIX_PORTABLE_TOOL AND NOT WIN32 AND type STREQUAL "EXECUTABLE")
    target_link_options(${target} PRIVATE -static)
  endif()
  if(NOT RENOVIX_SPLIT_DEBUG)
    return()
  endif()
  if(NOT CMAKE_OBJCOPY OR NOT CMAKE_STRIP)
    message(FATAL_ERROR "renovix_split_debug: objcopy and strip not found")
  endif()
  foreach(t ${target} ${S_DEBUG_INFO})
    target_compile_options(${t} PRIVATE -g)
  endforeach()
  # For PE files objcopy and strip write the time of day into the header they rewrite, unless
  # given one: the link's own, which is none.
  set(tool ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=0)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${tool} ${CMAKE_OBJCOPY} --only-keep-debug $<TARGET_FILE_NAME:${target}>
            $<TARGET_FILE_NAME:${target}>.debug
    COMMAND ${tool} ${CMAKE_STRIP} --strip-all $<TARGET_FILE_NAME:${target}>
    COMMAND ${tool} ${CMAKE_OBJCOPY} --add-gnu-debuglink=$<TARGET_FILE_NAME:${target}>.debug
            $<TARGET_FILE_NAME:${target}>
    WORKING_DIRECTORY $<TARGET_FILE_DIR:${target}>
    COMMENT "Splitting the debug information of ${target}"
    VERBATIM)
endfunction()
