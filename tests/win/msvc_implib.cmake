# Renovix.lib, checked: read back with llvm-readobj, and linked by lld-link into a host built
# for the MSVC ABI. No MSVC C runtime is here, so the host has none: it needs only the three
# exports and a kernel32 import library made from a .def of what it calls.
find_program(RENOVIX_CLANG clang REQUIRED)
find_program(RENOVIX_LLVM_DLLTOOL llvm-dlltool REQUIRED)
find_program(RENOVIX_LLVM_READOBJ llvm-readobj REQUIRED)

set(msvc_dir ${CMAKE_CURRENT_BINARY_DIR}/msvc-host)
set(msvc_host ${CMAKE_BINARY_DIR}/bin/msvc-host.exe)
file(WRITE ${msvc_dir}/kernel32.def
  "LIBRARY kernel32.dll\nEXPORTS\n  ExitProcess@4\n  GetModuleHandleA@4\n  GetProcAddress@8\n")
add_custom_command(OUTPUT ${msvc_host}
  COMMAND ${RENOVIX_CLANG} --target=i686-pc-windows-msvc -ffreestanding -fno-stack-protector
          -O1 -Wall -Wextra -Werror -I${RENOVIX_TOP}/src/client/Renovix/include
          -c ${RENOVIX_TOP}/tests/support/MsvcHost.c -o ${msvc_dir}/MsvcHost.obj
  # -k: kernel32 exports undecorated names.
  COMMAND ${RENOVIX_LLVM_DLLTOOL} -m i386 -k -d ${msvc_dir}/kernel32.def
          -l ${msvc_dir}/kernel32.lib
  COMMAND ${RENOVIX_LLD_LINK} /nologo /nodefaultlib /subsystem:console /entry:HostEntry
          ${msvc_dir}/MsvcHost.obj ${RENOVIX_MSVC_IMPLIB} ${msvc_dir}/kernel32.lib
          /out:${msvc_host}
  DEPENDS ${RENOVIX_TOP}/tests/support/MsvcHost.c
          ${RENOVIX_TOP}/src/client/Renovix/include/Renovix.h ${RENOVIX_MSVC_IMPLIB}
  COMMENT "Linking msvc-host.exe with lld-link against Renovix.lib" VERBATIM)
add_custom_target(msvc_host ALL DEPENDS ${msvc_host})
add_dependencies(msvc_host RenovixMsvcImportLib Renovix)

renovix_py_test(SCRIPT ${CMAKE_CURRENT_LIST_DIR}/msvc_implib_test.py
  CASES MsvcImportLibrary.test_members_import_decorated_names_from_the_dll
        MsvcImportLibrary.test_lld_linked_host_binds_every_export
  ENV "LLVM_READOBJ=${RENOVIX_LLVM_READOBJ};MSVC_IMPLIB=${RENOVIX_MSVC_IMPLIB};MSVC_HOST=${msvc_host}"
  LANE)
