# The key(s) a library built with ReleasePublicKey requires releases to be signed by: empty
# (unsigned releases, as always), one key of 64 hex digits, or two separated by a comma
# while a publisher rotates keys. Bad input stops the configure.
#   cmake -DReleasePublicKey=VALUE -P RenovixReleaseKey.cmake   prints the value as used.

# The setting in lower case, as the library parses it, into `out`.
function(renovix_release_key_setting value out)
  string(TOLOWER "${value}" key)
  string(REPEAT "[0-9a-f]" 64 hex64)
  if(NOT key STREQUAL "" AND NOT key MATCHES "^${hex64}(,${hex64})?$")
    message(FATAL_ERROR "ReleasePublicKey must be 64 hex digits, or two such keys separated "
      "by a comma (no blanks); got \"${value}\"")
  endif()
  set(${out} "${key}" PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  renovix_release_key_setting("${ReleasePublicKey}" key)
  message("release key setting: [${key}]")
  return()
endif()

set(ReleasePublicKey "" CACHE STRING
    "Ed25519 release public key(s): 64 hex digits, or two such keys separated by a comma")
renovix_release_key_setting("${ReleasePublicKey}" RENOVIX_RELEASE_KEY)
add_library(renovix_release_key INTERFACE)
target_compile_definitions(renovix_release_key INTERFACE
  "RENOVIX_RELEASE_PUBLIC_KEY=\"${RENOVIX_RELEASE_KEY}\"")

# A library built with FileRecord keeps, beside the list, what each file was when it last
# hashed it, and at the next start reads only the files that have changed since. Off by
# default: the library then hashes every listed file at every start.
option(FileRecord "Keep a record of hashed files and read only those changed since" OFF)
add_library(renovix_file_record INTERFACE)
target_compile_definitions(renovix_file_record INTERFACE
  RENOVIX_FILE_RECORD=$<IF:$<BOOL:${FileRecord}>,1,0>)
