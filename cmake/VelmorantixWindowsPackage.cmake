# The Windows package: `cmake --build --preset windows --target package`
# makes velmorantix-<version>-win64.zip with the command-line tool
# (velmorantix.exe), the module and the C interface's DLL, their import
# libraries (MinGW's .dll.a, MSVC's .lib), the headers, the licence and
# README-Windows.txt.
set(CPACK_PACKAGE_NAME velmorantix)
set(CPACK_PACKAGE_VENDOR "The Velmorantix authors")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "cipher plug-in module, its C interface and its command-line tool")
set(CPACK_SYSTEM_NAME win64)
set(CPACK_GENERATOR ZIP)
set(CPACK_ARCHIVE_COMPONENT_INSTALL OFF)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/README-Windows.txt
    DESTINATION . COMPONENT runtime)
if(VELMORANTIX_HOST_MSVC_IMPORT_LIBRARY)
    install(FILES ${VELMORANTIX_HOST_MSVC_IMPORT_LIBRARY} DESTINATION lib COMPONENT development)
endif()
include(CPack)
