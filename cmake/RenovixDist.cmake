# What a studio gets: the MSVC import library, the Linux list tool, the CMake package config,
# and the rules that put them with the rest into renovix-<version>-win32.zip (make dist).
include(ExternalProject)
include(CMakePackageConfigHelpers)

set(renovix_def ${RENOVIX_TOP}/src/client/Renovix/Renovix/Renovix.def)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${renovix_def})

# ---- Renovix.lib for MSVC --------------------------------------------------------------
# MSVC code that calls StartUpdate references _StartUpdate@4, and the DLL exports exactly
# that name, so each member must import by its symbol name unchanged ("name" type).
# llvm-dlltool follows MinGW's rule and writes "noprefix" (an import of StartUpdate@4,
# which the DLL lacks); lld-link given only a .def writes the import library by MSVC's rules.
file(STRINGS ${renovix_def} def_lines REGEX "^ +_[A-Za-z]+@[0-9]+ =")
set(msvc_def "LIBRARY Renovix.dll\nEXPORTS\n")
foreach(line ${def_lines})
  string(REGEX REPLACE "^ +(_[A-Za-z]+@[0-9]+) = [A-Za-z]+@[0-9]+ +(@[0-9]+)$" "  \\1 \\2"
    entry "${line}")
  if(entry STREQUAL line)
    message(FATAL_ERROR "Renovix.def: no ordinal in \"${line}\"")
  endif()
  string(APPEND msvc_def "${entry}\n")
endforeach()
file(WRITE ${CMAKE_BINARY_DIR}/internal/RenovixMsvc.def "${msvc_def}")
find_program(RENOVIX_LLD_LINK lld-link REQUIRED)
set(RENOVIX_MSVC_IMPLIB ${CMAKE_BINARY_DIR}/lib/Renovix.lib)
add_custom_command(OUTPUT ${RENOVIX_MSVC_IMPLIB}
  COMMAND ${RENOVIX_LLD_LINK} /nologo /machine:x86 /def:${CMAKE_BINARY_DIR}/internal/RenovixMsvc.def
          /out:${CMAKE_BINARY_DIR}/internal/msvc/Renovix.dll /implib:${RENOVIX_MSVC_IMPLIB}
  DEPENDS ${CMAKE_BINARY_DIR}/internal/RenovixMsvc.def
  COMMENT "Making the MSVC import library Renovix.lib" VERBATIM)
add_custom_target(RenovixMsvcImportLib ALL DEPENDS ${RENOVIX_MSVC_IMPLIB})

# ---- the Linux list tool ----------------------------------------------------------------
# The native tree carries sanitizers; publishers get a release build of the same sources,
# linked statically (it runs on any x86-64 Linux), with the same list pass phrase as the
# library.
set(RENOVIX_LINUX_TOOL_DIR ${CMAKE_BINARY_DIR}/linux-tool)
set(RENOVIX_LINUX_TOOL ${RENOVIX_LINUX_TOOL_DIR}/src/tools/renovix-list/renovix-list)
find_program(RENOVIX_NATIVE_CC NAMES clang cc REQUIRED NO_CMAKE_FIND_ROOT_PATH)
find_program(RENOVIX_NATIVE_CXX NAMES clang++ c++ REQUIRED NO_CMAKE_FIND_ROOT_PATH)
# GNU binutils: LLVM's objcopy cannot split a static glibc program (its IRELATIVE
# relocations in .rela.plt).
find_program(RENOVIX_NATIVE_OBJCOPY NAMES objcopy REQUIRED NO_CMAKE_FIND_ROOT_PATH)
find_program(RENOVIX_NATIVE_STRIP NAMES strip REQUIRED NO_CMAKE_FIND_ROOT_PATH)
ExternalProject_Add(renovix_linux_tool
  SOURCE_DIR ${RENOVIX_TOP}
  BINARY_DIR ${RENOVIX_LINUX_TOOL_DIR}
  CMAKE_ARGS -DCMAKE_BUILD_TYPE=Release
    -DCMAKE_C_COMPILER=${RENOVIX_NATIVE_CC} -DCMAKE_CXX_COMPILER=${RENOVIX_NATIVE_CXX}
    -DCMAKE_OBJCOPY=${RENOVIX_NATIVE_OBJCOPY} -DCMAKE_STRIP=${RENOVIX_NATIVE_STRIP}
    -DRENOVIX_SANITIZE=OFF -DRENOVIX_FUZZ=OFF -DBUILD_TESTING=OFF
    -DRENOVIX_PORTABLE_TOOL=ON -DRENOVIX_SPLIT_DEBUG=ON
    -DListPassPhrase=${ListPassPhrase}
  BUILD_COMMAND ${CMAKE_COMMAND} --build <BINARY_DIR> --target renovix-list
  BUILD_ALWAYS ON
  BUILD_BYPRODUCTS ${RENOVIX_LINUX_TOOL} ${RENOVIX_LINUX_TOOL}.debug
  INSTALL_COMMAND ""
  STEP_TARGETS build)

# ---- find_package(Renovix) ---------------------------------------------------------------
# The version file also refuses a 64-bit consumer: the DLL is 32-bit only.
set(package_dir ${CMAKE_BINARY_DIR}/package)
configure_file(${RENOVIX_TOP}/cmake/RenovixConfig.cmake.in ${package_dir}/RenovixConfig.cmake
  @ONLY)
write_basic_package_version_file(${package_dir}/RenovixConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)

# ---- the archive -------------------------------------------------------------------------
set(c COMPONENT release)
install(FILES $<TARGET_FILE:Renovix> $<TARGET_FILE:Renovix>.debug ${CMAKE_BINARY_DIR}/bin/Splash.Jpg
  DESTINATION bin ${c})
install(PROGRAMS $<TARGET_FILE:renovix-host> $<TARGET_FILE:renovix-list> DESTINATION bin ${c})
install(FILES $<TARGET_FILE:renovix-host>.debug $<TARGET_FILE:renovix-list>.debug
  DESTINATION bin ${c})
install(FILES ${RENOVIX_TOP}/src/client/Renovix/include/Renovix.h DESTINATION include ${c})
install(FILES ${CMAKE_BINARY_DIR}/lib/libRenovix.dll.a ${RENOVIX_MSVC_IMPLIB}
  DESTINATION lib ${c})
install(FILES ${package_dir}/RenovixConfig.cmake ${package_dir}/RenovixConfigVersion.cmake
  DESTINATION lib/cmake/Renovix ${c})
install(PROGRAMS ${RENOVIX_LINUX_TOOL} DESTINATION linux ${c})
install(FILES ${RENOVIX_LINUX_TOOL}.debug DESTINATION linux ${c})
# The archive's README is the studio's, not the developers' one at the top of the tree.
configure_file(${RENOVIX_TOP}/docs/release/README.md ${package_dir}/README.md @ONLY)
install(FILES ${package_dir}/README.md ${RENOVIX_TOP}/LICENSE ${RENOVIX_TOP}/CHANGELOG.md
  ${RENOVIX_TOP}/docs/release/THIRD-PARTY-NOTICES.txt DESTINATION . ${c})
install(FILES ${RENOVIX_TOP}/docs/edge.vcl ${RENOVIX_TOP}/docs/publishing.md
  ${RENOVIX_TOP}/docs/progress-window.png DESTINATION docs ${c})

# What the archive holds and nothing else: enough for cpack, in a second build folder too.
add_custom_target(renovix_dist_files)
add_dependencies(renovix_dist_files Renovix renovix-host renovix-list renovix_splash
  RenovixImportLib RenovixMsvcImportLib renovix_linux_tool)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME renovix)
set(CPACK_PACKAGE_VENDOR "The Renovix developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
# A library that requires signed releases says so in the archive's name, with its key ids.
renovix_release_key_ids("${RENOVIX_RELEASE_KEY}" renovix_key_ids)
if(renovix_key_ids STREQUAL "none")
  set(CPACK_PACKAGE_FILE_NAME renovix-${PROJECT_VERSION}-win32)
else()
  string(REPLACE "," "-" renovix_key_ids "${renovix_key_ids}")
  set(CPACK_PACKAGE_FILE_NAME renovix-${PROJECT_VERSION}-win32-signed-${renovix_key_ids})
endif()
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};Renovix;release;/")
set(CPACK_SOURCE_GENERATOR "")
set(CPACK_POST_BUILD_SCRIPTS ${RENOVIX_TOP}/cmake/RenovixZipFix.cmake)
set(CPACK_RENOVIX_PYTHON ${Python3_EXECUTABLE})
set(CPACK_RENOVIX_FIXED_ZIP ${RENOVIX_TOP}/cmake/fixed-zip.py)
include(CPack)
