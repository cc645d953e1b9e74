# Installs the module, the headers, the tool, a CMake package and a
# pkg-config file under the GNUInstallDirs folders.
include(CMakePackageConfigHelpers)

set_target_properties(velmorantix PROPERTIES EXPORT_NAME module)
set_target_properties(velmorantix_headers PROPERTIES EXPORT_NAME headers)

install(TARGETS velmorantix velmorantix_headers EXPORT VelmorantixTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT development
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
if(TARGET velmorantix_host_library)
    install(TARGETS velmorantix_host_library EXPORT VelmorantixTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime
            NAMELINK_COMPONENT development
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
endif()
if(TARGET velmorantix_tool)
    install(TARGETS velmorantix_tool RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
    install(FILES ${PROJECT_SOURCE_DIR}/tools/velmorantix.1
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT runtime)
    install(FILES ${PROJECT_SOURCE_DIR}/tools/velmorantix.bash
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
        RENAME velmorantix COMPONENT runtime)
endif()
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/velmorantix
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development
    PATTERN .clang-tidy EXCLUDE)

set(_package_dir ${CMAKE_INSTALL_LIBDIR}/cmake/Velmorantix)
install(EXPORT VelmorantixTargets NAMESPACE Velmorantix:: DESTINATION ${_package_dir}
    COMPONENT development)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/VelmorantixConfig.cmake.in
    ${PROJECT_BINARY_DIR}/VelmorantixConfig.cmake INSTALL_DESTINATION ${_package_dir})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/VelmorantixConfigVersion.cmake
    COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/VelmorantixConfig.cmake
              ${PROJECT_BINARY_DIR}/VelmorantixConfigVersion.cmake
    DESTINATION ${_package_dir} COMPONENT development)

# The prefix is found from the .pc file's own place, so an install made with
# --prefix or moved elsewhere still describes itself.
file(RELATIVE_PATH VELMORANTIX_PC_PREFIX_FROM_PCDIR
    "/prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/prefix")
string(REGEX REPLACE "/$" "" VELMORANTIX_PC_PREFIX_FROM_PCDIR "${VELMORANTIX_PC_PREFIX_FROM_PCDIR}")
foreach(_dir LIBDIR INCLUDEDIR)
    if(IS_ABSOLUTE "${CMAKE_INSTALL_${_dir}}")
        set(VELMORANTIX_PC_${_dir} "${CMAKE_INSTALL_${_dir}}")
    else()
        set(VELMORANTIX_PC_${_dir} "\${prefix}/${CMAKE_INSTALL_${_dir}}")
    endif()
endforeach()
configure_file(${PROJECT_SOURCE_DIR}/cmake/velmorantix.pc.in
    ${PROJECT_BINARY_DIR}/velmorantix.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/velmorantix.pc
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT development)
if(TARGET velmorantix_host_library)
    configure_file(${PROJECT_SOURCE_DIR}/cmake/velmorantix-host.pc.in
        ${PROJECT_BINARY_DIR}/velmorantix-host.pc @ONLY)
    install(FILES ${PROJECT_BINARY_DIR}/velmorantix-host.pc
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT development)
endif()

# The licence, also under the name Debian gives it, in the package's own
# documentation folder.
set(_doc_dir ${CMAKE_INSTALL_DATADIR}/doc/velmorantix)
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${_doc_dir} COMPONENT runtime)
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${_doc_dir} RENAME copyright
    COMPONENT runtime)
