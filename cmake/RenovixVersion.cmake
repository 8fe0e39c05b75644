# The release version comes from project(Renovix VERSION ...) alone. A generated header
# carries it to the C++ code and to the version resources of the Windows binaries.

set(RENOVIX_VERSION_DIR ${CMAKE_BINARY_DIR}/generated)
configure_file(${CMAKE_CURRENT_LIST_DIR}/RenovixVersion.h.in
  ${RENOVIX_VERSION_DIR}/RenovixVersion.h @ONLY)

add_library(renovix_version INTERFACE)
target_include_directories(renovix_version INTERFACE ${RENOVIX_VERSION_DIR})

# renovix_version_resource(TARGET TYPE DLL|APP DESCRIPTION text)
# Gives a Windows binary a VERSIONINFO resource with the project version. Elsewhere it only
# makes the version header available.
function(renovix_version_resource target)
  cmake_parse_arguments(V "" "TYPE;DESCRIPTION" "" ${ARGN})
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
