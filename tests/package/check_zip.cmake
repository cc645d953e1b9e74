# Makes the Windows ZIPs (the package and its -debug ZIP), unpacks them as a
# user would, into a folder whose name has spaces and letters of no one code
# page, and checks the package:
# - it holds every file README-Windows.txt lists, and the README has CR LF
#   line ends;
# - the import libraries' members carry no path of the build;
# - the C consumer builds against the unpacked files alone with MinGW's
#   import library, as the README says and again from the pkg-config files
#   (which describe the Windows libraries), and runs beside the two DLLs:
#   the host DLL finds the module beside itself;
# - a C and a C++ host built as MSVC builds them (clang-cl /W4, lld-link)
#   link the ZIP's velmorantix-host.lib, and again an import library made
#   from the shipped .def, and run;
# - the unpacked velmorantix.exe encrypts with the module beside it;
# - with the -debug ZIP unpacked onto it, gdb finds each binary's symbols
#   through its .gnu_debuglink.
#   cmake -DBUILD_DIR=... -DWORK_DIR=... -DSOURCE_DIR=... -DC_COMPILER=...
#         -DEMULATOR=... -DSYSTEM=win64|win32 -DAR=...
#         -P check_zip.cmake

include(${CMAKE_CURRENT_LIST_DIR}/run_command.cmake)

file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
run(${CMAKE_CPACK_COMMAND} -G ZIP -B ${WORK_DIR} --config ${BUILD_DIR}/CPackConfig.cmake)
file(GLOB zip ${WORK_DIR}/velmorantix-*-${SYSTEM}.zip)
file(GLOB debug_zip ${WORK_DIR}/velmorantix-*-${SYSTEM}-debug.zip)
if(NOT zip OR NOT debug_zip)
    message(FATAL_ERROR "no ${SYSTEM} ZIP and -debug ZIP were made in ${WORK_DIR}")
endif()
# As a user might have it: C:\Program Files\Vélmö test\velmorantix-...
set(unpacked "${WORK_DIR}/Program Files/Vélmö test-ключ")
file(ARCHIVE_EXTRACT INPUT ${zip} DESTINATION ${unpacked})
file(GLOB top ${unpacked}/velmorantix-*)

# What README-Windows.txt lists, and that it is written as Windows writes
# text: every LF after a CR (read byte by byte, as file(READ) drops CRs).
file(READ ${top}/README-Windows.txt readme HEX)
string(REGEX REPLACE "(..)" "<\\1>" readme "${readme}")
string(REGEX MATCHALL "<0a>" line_feeds "${readme}")
string(REGEX MATCHALL "<0d><0a>" line_ends "${readme}")
list(LENGTH line_feeds line_feeds)
list(LENGTH line_ends line_ends)
if(NOT line_ends EQUAL line_feeds OR line_ends LESS 100)
    message(FATAL_ERROR "README-Windows.txt ends ${line_ends} of its ${line_feeds} lines in CR LF")
endif()
file(READ ${top}/README-Windows.txt readme)
string(REGEX MATCHALL "\n(bin|lib|include|share)\\\\[^ \n]+" listed "${readme}")
# As CMake's paths: a trailing backslash would escape the list's separator.
string(REPLACE "\\" "/" listed "${listed}")
list(LENGTH listed count)
if(count LESS 10)
    message(FATAL_ERROR "README-Windows.txt lists only ${count} files and folders")
endif()
foreach(file IN LISTS listed ITEMS LICENSE README-Windows.txt lib/pkgconfig/velmorantix.pc
             lib/pkgconfig/velmorantix-host.pc include/velmorantix/velmorantix.h)
    string(STRIP "${file}" file)
    if(NOT EXISTS ${top}/${file})
        message(FATAL_ERROR "the ZIP has no ${file}, which README-Windows.txt lists")
    endif()
endforeach()
foreach(binary bin/velmorantix.exe bin/velmorantix.dll bin/velmorantix-host.dll)
    if(EXISTS ${top}/${binary}.debug)
        message(FATAL_ERROR "the ZIP holds ${binary}.debug, which belongs in the -debug ZIP")
    endif()
endforeach()

# Import libraries whose members are named by the build's paths (as
# binutils' dlltool names them after the path it is given) tell every user
# where the build ran, and differ from build to build.
string(MAKE_C_IDENTIFIER "${BUILD_DIR}" build_dir_as_a_name)
foreach(library lib/velmorantix-host.lib lib/libvelmorantix-host.dll.a lib/libvelmorantix.dll.a)
    run(${AR} t ${top}/${library})
    string(REGEX MATCHALL "[^\n]+" members "${last_output}")
    foreach(member IN LISTS members)
        string(FIND "${member}" "${build_dir_as_a_name}" at)
        if(member MATCHES "[/\\]" OR at GREATER -1)
            message(FATAL_ERROR "${library} has a member named ${member}")
        endif()
    endforeach()
endforeach()

# The C consumer, built as README-Windows.txt says.
run(${C_COMPILER} -std=c99 -pedantic -Wall -Werror -I${top}/include ${SOURCE_DIR}/c_consumer.c
    -o ${top}/bin/c_consumer.exe -L${top}/lib -lvelmorantix-host)
run(${EMULATOR} ${top}/bin/c_consumer.exe)
message(STATUS "C consumer: ${last_output}")
if(NOT last_output MATCHES "^ec3ea08cd79ce547 .*velmorantix.dll")
    message(FATAL_ERROR "the C consumer did not encrypt with the module beside it")
endif()

# The pkg-config files describe the Windows libraries: the DLL as the
# module, nothing to link for loading it (no -ldl), and flags that build the
# consumer.
find_program(PKG_CONFIG NAMES pkgconf pkg-config)
if(PKG_CONFIG)
    set(pkg_config ${CMAKE_COMMAND} -E env PKG_CONFIG_LIBDIR=${top}/lib/pkgconfig
        --unset=PKG_CONFIG_PATH --unset=PKG_CONFIG_SYSROOT_DIR ${PKG_CONFIG})
    # pkg-config writes a space in a path as "\ ".
    run(${pkg_config} --variable=module velmorantix)
    separate_arguments(module UNIX_COMMAND "${last_output}")
    if(NOT module MATCHES "/bin/velmorantix\\.dll$" OR NOT EXISTS "${module}")
        message(FATAL_ERROR "velmorantix.pc names the module ${module}")
    endif()
    run(${pkg_config} --libs velmorantix)
    if(last_output MATCHES "-ldl")
        message(FATAL_ERROR "velmorantix.pc asks for libdl: ${last_output}")
    endif()
    run(${pkg_config} --cflags --libs velmorantix-host)
    separate_arguments(flags UNIX_COMMAND "${last_output}")
    run(${C_COMPILER} -std=c99 -pedantic -Wall -Werror ${SOURCE_DIR}/c_consumer.c ${flags}
        -o ${top}/bin/c_consumer_pkg.exe)
    run(${EMULATOR} ${top}/bin/c_consumer_pkg.exe)
    if(NOT last_output MATCHES "^ec3ea08cd79ce547 ")
        message(FATAL_ERROR "the consumer built with pkg-config's flags did not encrypt")
    endif()
    message(STATUS "pkg-config: the module ${module}; the consumer built with ${flags}")
else()
    message(STATUS "skipped: the pkg-config files (no pkg-config or pkgconf)")
endif()

# The hosts MSVC's users write, built as MSVC builds them: clang-cl /W4 /WX
# in MSVC's mode with its own headers, linked by lld-link (on 32-bit with
# safe exception handlers, its default there, as Visual Studio's). Neither
# Microsoft's C runtime nor the Windows SDK is here, so the hosts call
# kernel32 alone, from an entry point of their own, through an import
# library of the three functions they call, made as the SDK's is. They link
# the ZIP's velmorantix-host.lib, and again an import library made from the
# shipped .def as lib /def: makes one (llvm-dlltool, as LLVM 14's llvm-lib
# has no /def:).
find_program(CLANG_CL NAMES clang-cl-14 clang-cl)
find_program(LLD_LINK NAMES lld-link-14 lld-link)
find_program(LLVM_DLLTOOL NAMES llvm-dlltool-14 llvm-dlltool)
if(CLANG_CL AND LLD_LINK AND LLVM_DLLTOOL)
    if(SYSTEM STREQUAL "win32")
        set(msvc_target i686-pc-windows-msvc)
        set(machine x86)
        set(dlltool_machine i386)
    else()
        set(msvc_target x86_64-pc-windows-msvc)
        set(machine x64)
        set(dlltool_machine i386:x86-64)
    endif()
    set(work ${WORK_DIR}/msvc)
    file(MAKE_DIRECTORY ${work})
    run(${LLVM_DLLTOOL} -m ${dlltool_machine} -d ${top}/lib/velmorantix-host.def
        -l ${work}/from-def.lib)
    # On 32-bit x86 the functions are __stdcall, decorated with their
    # arguments' bytes, and imported by their plain names (-k).
    if(SYSTEM STREQUAL "win32")
        file(WRITE ${work}/kernel32.def
            "LIBRARY kernel32.dll\nEXPORTS\nGetStdHandle@4\nWriteFile@20\nExitProcess@4\n")
    else()
        file(WRITE ${work}/kernel32.def
            "LIBRARY kernel32.dll\nEXPORTS\nGetStdHandle\nWriteFile\nExitProcess\n")
    endif()
    run(${LLVM_DLLTOOL} -m ${dlltool_machine} -k -d ${work}/kernel32.def -l ${work}/kernel32.lib)
    foreach(host c_host.c cpp_host.cpp)
        get_filename_component(name ${host} NAME_WE)
        set(language_flags)
        if(host MATCHES "[.]cpp$")
            set(language_flags /std:c++17 /GR- /EHs-c-)
        endif()
        run(${CLANG_CL} --target=${msvc_target} /nologo /W4 /WX /GS- /O2 ${language_flags}
            /I${top}/include /c /Fo${work}/${name}.obj -- ${SOURCE_DIR}/msvc/${host})
        foreach(library ${top}/lib/velmorantix-host.lib ${work}/from-def.lib)
            get_filename_component(library_name ${library} NAME_WE)
            set(exe ${top}/bin/${name}-${library_name}.exe)
            run(${LLD_LINK} /nologo /machine:${machine} /subsystem:console /entry:HostEntry
                /nodefaultlib /out:${exe} ${work}/${name}.obj ${library}
                ${work}/kernel32.lib)
            run(${EMULATOR} ${exe})
            message(STATUS "${name} (clang-cl, lld-link, ${library_name}): ${last_output}")
            if(host MATCHES "^c_" AND NOT last_output MATCHES "^ec3ea08cd79ce547 YWJj .*velmorantix.dll")
                message(FATAL_ERROR "the C host built as MSVC builds one did not run")
            elseif(host MATCHES "^cpp_" AND NOT last_output STREQUAL
                   "4423cffd32b387f360afc6b29777d640ead5b2268b93a057 Now is the time for all \n")
                message(FATAL_ERROR "the C++ host built as MSVC builds one did not run")
            endif()
        endforeach()
    endforeach()
else()
    message(STATUS "skipped: the hosts built as MSVC builds them (no clang-cl, lld-link and "
                   "llvm-dlltool of LLVM 14; scripts/install-deps --all)")
endif()

file(WRITE ${WORK_DIR}/plain.txt "Now is the time for all ")
run(${CMAKE_COMMAND} -E env --unset=VELMORANTIX_PLUGIN ${EMULATOR} ${top}/bin/velmorantix.exe
    encrypt --key-hex 0123456789abcdef --base64 ${WORK_DIR}/plain.txt)
message(STATUS "velmorantix.exe: ${last_output}")
if(NOT last_output STREQUAL "RCPP/TKzh/Ngr8ayl3fWQOrVsiaLk6BX\n")
    message(FATAL_ERROR "the unpacked velmorantix.exe did not encrypt with the module beside it")
endif()

# The debug information, unpacked onto the package: a debugger finds each
# binary's symbols in the .debug file beside it, through the name and
# checksum in its .gnu_debuglink.
file(ARCHIVE_EXTRACT INPUT ${debug_zip} DESTINATION ${unpacked})
find_program(GDB gdb)
foreach(binary_symbol "bin/velmorantix.dll|velmorantix::CCryptImpl::Release"
                      "bin/velmorantix-host.dll|velmorantix::capi::NullArgument"
                      "bin/velmorantix.exe|velmorantix::cli::RunEncrypt")
    string(REPLACE "|" ";" binary_symbol "${binary_symbol}")
    list(GET binary_symbol 0 binary)
    list(GET binary_symbol 1 symbol)
    if(NOT EXISTS ${top}/${binary}.debug)
        message(FATAL_ERROR "the -debug ZIP has no ${binary}.debug")
    endif()
    if(GDB)
        run(${GDB} -nx -batch -ex "info functions ${symbol}" ${top}/${binary})
        if(NOT last_output MATCHES "${symbol}")
            message(FATAL_ERROR "gdb finds no ${symbol} for ${binary}:\n${last_output}")
        endif()
    endif()
endforeach()
if(GDB)
    message(STATUS "gdb finds each binary's symbols in its .debug file")
else()
    message(STATUS "skipped: the .debug files read by gdb (no gdb)")
endif()
