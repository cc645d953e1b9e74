# The Windows package: `cmake --build --preset windows --target package`
# (or windows-i686 for 32-bit Windows) makes velmorantix-<version>-win64.zip
# (win32.zip) with the command-line tool (velmorantix.exe), the module and
# the C interface's DLL, stripped, their import libraries (MinGW's .dll.a,
# MSVC's .lib) and the .def file for lib /def:, the headers, the CMake and
# pkg-config files, the licence and README-Windows.txt; and beside it
# velmorantix-<version>-win64-debug.zip with the binaries' debug information.
set(CPACK_PACKAGE_NAME velmorantix)
set(CPACK_PACKAGE_VENDOR ${VELMORANTIX_VENDOR})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "cipher plug-in module, its C interface and its command-line tool")
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    set(CPACK_SYSTEM_NAME win32)
    set(VELMORANTIX_WINDOWS_BITS 32-bit)
    set(VELMORANTIX_MSVC_MACHINE x86)
else()
    set(CPACK_SYSTEM_NAME win64)
    set(VELMORANTIX_WINDOWS_BITS 64-bit)
    set(VELMORANTIX_MSVC_MACHINE x64)
endif()
set(CPACK_GENERATOR ZIP)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY ON)
# Two ZIPs: the package (the runtime and development components) and, beside
# it, the binaries' debug information (the debug component, .debug files
# that the stripped binaries name in their .gnu_debuglink sections). Both
# hold one folder of the same name, so the second unpacks onto the first.
set(VELMORANTIX_ZIP_NAME ${CPACK_PACKAGE_NAME}-${CPACK_PACKAGE_VERSION}-${CPACK_SYSTEM_NAME})
set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ONE_PER_GROUP)
set(CPACK_COMPONENTS_ALL runtime development debug)
set(CPACK_COMPONENT_RUNTIME_GROUP package)
set(CPACK_COMPONENT_DEVELOPMENT_GROUP package)
set(CPACK_COMPONENT_DEBUG_GROUP debug)
set(CPACK_ARCHIVE_PACKAGE_FILE_NAME ${VELMORANTIX_ZIP_NAME})
set(CPACK_ARCHIVE_DEBUG_FILE_NAME ${VELMORANTIX_ZIP_NAME}-debug)
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)

# README-Windows.txt as Notepad and every Windows editor read it: CR LF line
# ends, the ZIP's own name and bitness.
set(VELMORANTIX_WINDOWS_TITLE "Velmorantix ${PROJECT_VERSION} for Windows (${VELMORANTIX_WINDOWS_BITS})")
string(LENGTH "${VELMORANTIX_WINDOWS_TITLE}" _title_length)
string(REPEAT "=" ${_title_length} VELMORANTIX_WINDOWS_TITLE_RULE)
configure_file(${PROJECT_SOURCE_DIR}/README-Windows.txt.in ${PROJECT_BINARY_DIR}/README-Windows.txt
    @ONLY NEWLINE_STYLE CRLF)
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_BINARY_DIR}/README-Windows.txt
    DESTINATION . COMPONENT runtime)
if(VELMORANTIX_HOST_MSVC_IMPORT_LIBRARY)
    install(FILES ${VELMORANTIX_HOST_MSVC_IMPORT_LIBRARY} DESTINATION lib COMPONENT development)
endif()
install(FILES ${VELMORANTIX_HOST_DEF} DESTINATION lib COMPONENT development)
include(CPack)
