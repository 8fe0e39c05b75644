# The release version comes from project(Renovix VERSION ...) alone. A generated header
# carries it to the C++ code and to the version resources of the Windows binaries.

set(RENOVIX_VERSION_DIR ${CMAKE_BINARY_DIR}/generated)
configure_file(${CMAKE_CURRENT_LIST_DIR}/RenovixVersion.h.in
  ${RENOVIX_VERSION_DIR}/RenovixVersion.h @ONLY)

# The public header carries the version for hosts; it must say what the project says.
set(renovix_public_header ${RENOVIX_TOP}/src/client/Renovix/include/Renovix.h)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${renovix_public_header})
file(STRINGS ${renovix_public_header} renovix_header_version
  REGEX "^#define RENOVIX_VERSION_STRING \"[0-9.]+\"$")
string(REGEX REPLACE ".*\"([0-9.]+)\"" "\\1" renovix_header_version "${renovix_header_version}")
if(NOT renovix_header_version STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "Renovix.h says version '${renovix_header_version}', the project "
    "${PROJECT_VERSION}: update RENOVIX_VERSION_* in Renovix.h")
endif()
foreach(part MAJOR MINOR PATCH)
  file(STRINGS ${renovix_public_header} line REGEX "^#define RENOVIX_VERSION_${part} [0-9]+$")
  string(REGEX REPLACE ".* ([0-9]+)$" "\\1" value "${line}")
  if(NOT value STREQUAL PROJECT_VERSION_${part})
    message(FATAL_ERROR "Renovix.h: RENOVIX_VERSION_${part} is '${value}', the project's "
      "${PROJECT_VERSION_${part}}")
  endif()
endforeach()

# The ids of a release key setting ("none" for none): each key's first 16 hex digits,
# separated by commas.
function(renovix_release_key_ids setting out)
  if(setting STREQUAL "")
    set(${out} none PARENT_SCOPE)
    return()
  endif()
  string(REPLACE "," ";" keys "${setting}")
  set(ids "")
  foreach(key ${keys})
    string(SUBSTRING "${key}" 0 16 id)
    list(APPEND ids ${id})
  endforeach()
  string(REPLACE ";" "," ids "${ids}")
  set(${out} ${ids} PARENT_SCOPE)
endfunction()

add_library(renovix_version INTERFACE)
target_include_directories(renovix_version INTERFACE ${RENOVIX_VERSION_DIR})

# renovix_version_resource(TARGET TYPE DLL|APP DESCRIPTION text [RELEASE_KEYS setting])
# Gives a Windows binary a VERSIONINFO resource with the project version. Elsewhere it only
# makes the version header available. With RELEASE_KEYS (the library), the resource also
# says whether the binary requires signed releases: "ReleaseKeys" holds the id of each key
# (its first 16 hex digits), or "none", and the description says "signed".
function(renovix_version_resource target)
  cmake_parse_arguments(V "" "TYPE;DESCRIPTION;RELEASE_KEYS" "" ${ARGN})
  set(RENOVIX_RC_EXTRA_VALUES "")
  if(DEFINED V_RELEASE_KEYS OR "RELEASE_KEYS" IN_LIST V_KEYWORDS_MISSING_VALUES)
    renovix_release_key_ids("${V_RELEASE_KEYS}" ids)
    if(ids STREQUAL "none")
      set(kind "")
    else()
      set(kind " (signed releases only)")
    endif()
    set(V_DESCRIPTION "${V_DESCRIPTION}${kind}")
    set(RENOVIX_RC_EXTRA_VALUES "VALUE \"ReleaseKeys\", \"${ids}\"")
  endif()
  target_link_libraries(${target} PRIVATE renovix_version)
  if(NOT WIN32)
    return()
  endif()
  if(V_TYPE STREQUAL "DLL")
    set(RENOVIX_RC_FILETYPE VFT_DLL)
  else()
    set(RENOVIX_RC_FILETYPE VFT_APP)
  endif()
  get_target_property(name ${target} OUTPUT_NAME)
  if(NOT name)
    set(name ${target})
  endif()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "SHARED_LIBRARY")
    set(RENOVIX_RC_FILENAME ${name}.dll)
  else()
    set(RENOVIX_RC_FILENAME ${name}.exe)
  endif()
  set(RENOVIX_RC_DESCRIPTION "${V_DESCRIPTION}")
  set(RENOVIX_RC_INTERNAL_NAME ${name})
  set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}.version.rc)
  configure_file(${RENOVIX_TOP}/cmake/RenovixVersion.rc.in ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
endfunction()
