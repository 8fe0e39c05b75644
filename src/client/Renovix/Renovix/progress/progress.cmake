# Launch and control of the progress window, and the resource that embeds the program.
# The pacing of status texts is pure; the private folder is shared Win32 code.
list(APPEND RENOVIX_PURE_SOURCES progress/StatusPacer.cpp)
list(APPEND RENOVIX_CORE_SOURCES progress/ProgressWindow.cpp
  ${RENOVIX_TOP}/src/client/common/PrivateFolder.cpp)

if(WIN32)
  # The program's file as built; the script is generated so that it names that file.
  set(RENOVIX_UI_EXE ${CMAKE_BINARY_DIR}/bin/RenovixUI.exe)
  set(renovix_ui_rc ${CMAKE_CURRENT_BINARY_DIR}/progress/Renovix.rc)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/Renovix.rc.in ${renovix_ui_rc} @ONLY)
  # Rebuild the resource whenever the program changes.
  set_source_files_properties(${renovix_ui_rc} PROPERTIES OBJECT_DEPENDS ${RENOVIX_UI_EXE})
  list(APPEND RENOVIX_DLL_EXTRA_SOURCES ${renovix_ui_rc})
  cmake_language(DEFER CALL add_dependencies Renovix RenovixUI)
  # The private folder's access list and random names.
  cmake_language(DEFER CALL target_link_libraries renovix_core PUBLIC advapi32)
  # Tests that link renovix_core carry the same resource in their own executable.
  set_property(GLOBAL PROPERTY RENOVIX_UI_EMBED_RC ${renovix_ui_rc})
  set_property(GLOBAL PROPERTY RENOVIX_UI_EXE ${RENOVIX_UI_EXE})
endif()
