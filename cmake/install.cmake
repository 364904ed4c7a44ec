# What `cmake --install` puts in place for hosts: the public headers, the
# versioned shared library, a CMake package (find_package(zuvro_sdk) gives the
# imported target zuvro_sdk::zuvrosdk) and a pkg-config file (zuvro_sdk.pc).
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(ZUVRO_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/zuvro_sdk)

install(DIRECTORY include/zuvro_sdk DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} FILES_MATCHING PATTERN "*.h")
install(TARGETS zuvrosdk EXPORT zuvro_sdk_targets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(EXPORT zuvro_sdk_targets NAMESPACE zuvro_sdk:: FILE zuvro_sdkTargets.cmake DESTINATION ${ZUVRO_CMAKE_DIR})

configure_package_config_file(cmake/zuvro_sdkConfig.cmake.in
  ${CMAKE_BINARY_DIR}/package/zuvro_sdkConfig.cmake INSTALL_DESTINATION ${ZUVRO_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/package/zuvro_sdkConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/package/zuvro_sdkConfig.cmake
  ${CMAKE_BINARY_DIR}/package/zuvro_sdkConfigVersion.cmake DESTINATION ${ZUVRO_CMAKE_DIR})

# The .pc file finds its prefix from its own place, so that `cmake --install
# --prefix` anywhere gives a file that is right there.
file(RELATIVE_PATH ZUVRO_PC_TO_PREFIX /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
string(REGEX REPLACE "/$" "" ZUVRO_PC_TO_PREFIX "${ZUVRO_PC_TO_PREFIX}")
configure_file(cmake/zuvro_sdk.pc.in ${CMAKE_BINARY_DIR}/package/zuvro_sdk.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/package/zuvro_sdk.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
