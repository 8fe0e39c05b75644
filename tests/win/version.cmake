# Version resources of the built binaries and the tools' --version, against the project's.
renovix_gtest(version_info_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/VersionInfoTest.cpp
  LIBS renovix_test_files version)
target_compile_definitions(version_info_test PRIVATE
  RENOVIX_EXPECTED_VERSION="${PROJECT_VERSION}")
add_dependencies(version_info_test Renovix RenovixUI renovix-host renovix-list dll-loader)

# renovix-list inspect on the built libraries, against what the system reads from them.
renovix_gtest(inspect_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/InspectTest.cpp
  LIBS renovix_list_tool renovix_test_files)
target_compile_definitions(inspect_test PRIVATE RENOVIX_EXPECTED_VERSION="${PROJECT_VERSION}")
add_dependencies(inspect_test Renovix Renovix-signed renovix-host)
