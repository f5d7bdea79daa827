# What `cmake --install` puts down and what `cpack` packs. On Windows the
# package is what a user of a charting host downloads: the module, its header,
# the reference host, README and licence. Elsewhere it is a developer's tree:
# the shared library, header, CMake package and the reference host.

include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

if(WIN32)
    install(TARGETS ortavex_module
        RUNTIME DESTINATION .
        PUBLIC_HEADER DESTINATION .)
    install(FILES README.md LICENSE DESTINATION .)
    set(CPACK_GENERATOR ZIP)
    set(CPACK_SYSTEM_NAME win32)
else()
    install(TARGETS ortavex_module EXPORT OrtavexTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
    set(_package_dir ${CMAKE_INSTALL_LIBDIR}/cmake/Ortavex)
    install(EXPORT OrtavexTargets
        NAMESPACE Ortavex::
        DESTINATION ${_package_dir})
    configure_package_config_file(cmake/OrtavexConfig.cmake.in
        ${CMAKE_CURRENT_BINARY_DIR}/OrtavexConfig.cmake
        INSTALL_DESTINATION ${_package_dir})
    write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/OrtavexConfigVersion.cmake
        COMPATIBILITY SameMajorVersion)
    install(FILES
        ${CMAKE_CURRENT_BINARY_DIR}/OrtavexConfig.cmake
        ${CMAKE_CURRENT_BINARY_DIR}/OrtavexConfigVersion.cmake
        DESTINATION ${_package_dir})
    install(FILES README.md LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR})
    set(CPACK_GENERATOR TGZ)
endif()

set(CPACK_PACKAGE_VENDOR "Ortavex developers")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_SOURCE_GENERATOR "")
include(CPack)
