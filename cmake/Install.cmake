# Install: headers, both libraries, a CMake package and a pkg-config file.
include(CMakePackageConfigHelpers)

set(TAVRIN_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/TavrinURLServices)

install(TARGETS osk_systs tavrin_url_services
    EXPORT TavrinURLServicesTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
    PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

install(EXPORT TavrinURLServicesTargets
    NAMESPACE Tavrin::
    DESTINATION ${TAVRIN_CMAKE_DIR})

configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/TavrinURLServicesConfig.cmake.in
    ${PROJECT_BINARY_DIR}/TavrinURLServicesConfig.cmake
    INSTALL_DESTINATION ${TAVRIN_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/TavrinURLServicesConfigVersion.cmake
    COMPATIBILITY SameMajorVersion)
install(FILES
    ${PROJECT_BINARY_DIR}/TavrinURLServicesConfig.cmake
    ${PROJECT_BINARY_DIR}/TavrinURLServicesConfigVersion.cmake
    DESTINATION ${TAVRIN_CMAKE_DIR})

configure_file(${PROJECT_SOURCE_DIR}/cmake/tavrin-url-services.pc.in
    ${PROJECT_BINARY_DIR}/tavrin-url-services.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/tavrin-url-services.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
