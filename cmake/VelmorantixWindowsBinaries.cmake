# What the three shipped Windows binaries (velmorantix.dll,
# velmorantix-host.dll, velmorantix.exe) carry besides their code: a version
# record (and for the program a manifest), and their debug information kept
# in a file of its own beside them.

# The company and the copyright line of every version record: the licence's
# own words.
set(VELMORANTIX_VENDOR "The Velmorantix authors")
file(STRINGS ${PROJECT_SOURCE_DIR}/LICENSE VELMORANTIX_COPYRIGHT LIMIT_COUNT 1 REGEX "^Copyright ")

# Gives target its version record: a DLL or, with TOOL, a program (which also
# gets MANIFEST, a manifest file, as the one Windows reads at its start).
#   velmorantix_version_record(target DESCRIPTION text [TOOL] [MANIFEST file])
function(velmorantix_version_record target)
    cmake_parse_arguments(PARSE_ARGV 1 arg "TOOL" "DESCRIPTION;MANIFEST" "")
    enable_language(RC)
    get_target_property(_name ${target} OUTPUT_NAME)
    if(NOT _name)
        set(_name ${target})
    endif()
    set(VELMORANTIX_RC_INTERNAL_NAME ${_name})
    set(VELMORANTIX_RC_DESCRIPTION ${arg_DESCRIPTION})
    if(arg_TOOL)
        set(VELMORANTIX_RC_FILE_NAME ${_name}.exe)
        set(VELMORANTIX_RC_FILE_TYPE VFT_APP)
    else()
        set(VELMORANTIX_RC_FILE_NAME ${_name}.dll)
        set(VELMORANTIX_RC_FILE_TYPE VFT_DLL)
    endif()
    set(VELMORANTIX_RC_MANIFEST "")
    if(arg_MANIFEST)
        set(_manifest ${CMAKE_CURRENT_BINARY_DIR}/${VELMORANTIX_RC_FILE_NAME}.manifest)
        configure_file(${arg_MANIFEST} ${_manifest} @ONLY)
        # Resource 1 of type 24 (RT_MANIFEST): the manifest a program's start
        # reads.
        set(VELMORANTIX_RC_MANIFEST "\n1 24 \"${_manifest}\"\n")
    endif()
    set(_rc ${CMAKE_CURRENT_BINARY_DIR}/${_name}_version_record.rc)
    configure_file(${PROJECT_SOURCE_DIR}/cmake/version_record.rc.in ${_rc} @ONLY)
    target_sources(${target} PRIVATE ${_rc})
    if(arg_MANIFEST)
        set_source_files_properties(${_rc} PROPERTIES OBJECT_DEPENDS ${_manifest})
    endif()
endfunction()

# Ships target stripped, with its debug information (its own symbols and the
# MinGW runtime's) in TARGET.debug beside it, which a .gnu_debuglink section
# names (with its checksum) for gdb and other debuggers to find. Both are made
# as the target is linked, so the tests run what ships; the .debug file is
# installed in the debug component (the -debug ZIP).
function(velmorantix_split_debug_information target)
    if(NOT CMAKE_OBJCOPY)
        message(WARNING "no objcopy found: ${target} ships with its debug information")
        return()
    endif()
    # The file as linked stays in the build tree as NAME.symbols, for the
    # tests that read its code by function (the shipped file has no symbol
    # table, and the .debug file no code).
    add_custom_command(TARGET ${target} POST_BUILD
        COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE_NAME:${target}>
                $<TARGET_FILE_NAME:${target}>.symbols
        COMMAND ${CMAKE_OBJCOPY} --only-keep-debug $<TARGET_FILE_NAME:${target}>
                $<TARGET_FILE_NAME:${target}>.debug
        COMMAND ${CMAKE_OBJCOPY} --strip-all $<TARGET_FILE_NAME:${target}>
        COMMAND ${CMAKE_OBJCOPY} --add-gnu-debuglink=$<TARGET_FILE_NAME:${target}>.debug
                $<TARGET_FILE_NAME:${target}>
        WORKING_DIRECTORY $<TARGET_FILE_DIR:${target}>
        VERBATIM)
    install(FILES $<TARGET_FILE:${target}>.debug DESTINATION ${CMAKE_INSTALL_BINDIR}
        COMPONENT debug EXCLUDE_FROM_ALL)
endfunction()
