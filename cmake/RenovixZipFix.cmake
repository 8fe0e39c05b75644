# Run by cpack after it made the archive (CPACK_POST_BUILD_SCRIPTS): the archive rewritten
# with fixed times and order, so that the same source gives the same bytes.
foreach(archive IN LISTS CPACK_PACKAGE_FILES)
  execute_process(COMMAND ${CPACK_RENOVIX_PYTHON} ${CPACK_RENOVIX_FIXED_ZIP} ${archive}
    RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "could not rewrite ${archive}: ${result}")
  endif()
endforeach()
