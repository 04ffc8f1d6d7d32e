# Install rules: the libraries with their headers under include/norvane/, the exported targets
# Norvane::<name> with the package configuration NorvaneSuite (find_package(NorvaneSuite 0.1)),
# a pkg-config file, the programs with their manual pages and bash completions, the desktop
# application; and the Debian package of all that (cpack -G DEB, scripts/package.sh).
include(CMakePackageConfigHelpers)

set(NV_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/NorvaneSuite)

install(TARGETS nv_platform nv_net nv_content nv_download nv_webupdate nv_suite
  EXPORT NorvaneSuiteTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/src/norvane DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
  FILES_MATCHING PATTERN "*.h")
install(FILES ${PROJECT_BINARY_DIR}/include/norvane/nvSuiteVersion.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/norvane)

install(EXPORT NorvaneSuiteTargets NAMESPACE Norvane:: DESTINATION ${NV_CMAKE_DIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/NorvaneSuiteConfig.cmake.in
  ${PROJECT_BINARY_DIR}/NorvaneSuiteConfig.cmake INSTALL_DESTINATION ${NV_CMAKE_DIR})
# Before 1.0 a minor version may change the interface: 0.1 is satisfied by 0.1.x only.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/NorvaneSuiteConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/NorvaneSuiteConfig.cmake
  ${PROJECT_BINARY_DIR}/NorvaneSuiteConfigVersion.cmake DESTINATION ${NV_CMAKE_DIR})

# pkg-config: one module for the whole suite. A static library needs its dependencies named too.
set(NV_PC_REQUIRES_PRIVATE "libcurl openssl zlib libxml-2.0 libxslt libarchive libzstd krb5-gssapi")
set(NV_PC_LIBS "-lnorvane_webupdate -lnorvane_download -lnorvane_content -lnorvane_net -lnorvane_platform")
file(RELATIVE_PATH NV_PC_UP /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
configure_file(${PROJECT_SOURCE_DIR}/cmake/norvane-suite.pc.in ${PROJECT_BINARY_DIR}/norvane-suite.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/norvane-suite.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

if(NV_BUILD_TOOLS)
  install(TARGETS nvget nvgrab nvupdate RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${PROJECT_SOURCE_DIR}/docs/man/nvget.1 ${PROJECT_SOURCE_DIR}/docs/man/nvgrab.1
    ${PROJECT_SOURCE_DIR}/docs/man/nvupdate.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${PROJECT_SOURCE_DIR}/scripts/completion/nvget ${PROJECT_SOURCE_DIR}/scripts/completion/nvgrab
    ${PROJECT_SOURCE_DIR}/scripts/completion/nvupdate
    DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
  # The timer that runs nvupdate's scheduled checks; enabled by the administrator.
  install(FILES ${PROJECT_SOURCE_DIR}/scripts/systemd/nvupdate.service ${PROJECT_SOURCE_DIR}/scripts/systemd/nvupdate.timer
    DESTINATION lib/systemd/system)
endif()
if(NV_BUILD_APP)
  install(TARGETS nvupdatedemo RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

# The Debian package of everything above. dpkg-shlibdeps computes its dependencies from the
# programs and libraries it holds.
set(CPACK_PACKAGE_NAME norvane-suite)
set(CPACK_PACKAGE_VENDOR "Norvane")
set(CPACK_PACKAGE_CONTACT "Norvane developers <dev@norvane.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Internet component suite and web update: libraries, tools, demo")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${NV_VERSION_PATCH})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "")
set(CPACK_GENERATOR DEB)
include(CPack)
