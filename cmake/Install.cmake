# What `cmake --install` puts in place, and the Debian package CPack makes of it. Nothing of
# the tests is installed.
include(GNUInstallDirs)
# Installing and packaging take what the build made; they do not build the whole tree first
# (tests included).
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

install(TARGETS vomlar RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(TARGET vomlar-service)
  # OPTIONAL: a build of the launcher alone still installs and packages.
  install(TARGETS vomlar-service OPTIONAL RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  # The web-mode launcher page, for vomlar-service --web-root.
  install(DIRECTORY ${VOMLAR_STAGE_DIR}/web/ DESTINATION ${CMAKE_INSTALL_DATADIR}/vomlar/web)
  # The systemd unit (installed disabled), its system user, and the first config, which the
  # package's postinst copies to /etc/vomlar-service/ when none is there. Relative paths, so
  # that a per-user install (scripts/package) never writes outside its prefix.
  install(FILES deploy/systemd/vomlar-service.service DESTINATION lib/systemd/system)
  install(FILES deploy/systemd/vomlar-service.sysusers DESTINATION lib/sysusers.d RENAME vomlar-service.conf)
  install(FILES deploy/systemd/config.json DESTINATION ${CMAKE_INSTALL_DATADIR}/vomlar/service)
  install(FILES service/README.md DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/vomlar RENAME service.md)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA "${CMAKE_SOURCE_DIR}/deploy/package/postinst;${CMAKE_SOURCE_DIR}/deploy/package/postrm")
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
endif()
install(FILES data/com.vomlar.launcher.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES data/com.vomlar.launcher.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(DIRECTORY data/icons/ DESTINATION ${CMAKE_INSTALL_DATADIR}/icons)

# The Debian package: `cpack` in a build folder makes vomlar_<version>_<arch>.deb. Its runtime
# dependencies come from dpkg-shlibdeps. On a system install the package manager owns updates;
# the self-updater only acts on a per-user install (see README).
set(VOMLAR_DOC_DIR "${CMAKE_BINARY_DIR}/package-doc")
file(MAKE_DIRECTORY "${VOMLAR_DOC_DIR}")
configure_file(${CMAKE_SOURCE_DIR}/data/debian/changelog "${VOMLAR_DOC_DIR}/changelog.Debian" COPYONLY)
execute_process(COMMAND gzip -9nf "${VOMLAR_DOC_DIR}/changelog.Debian")
install(FILES data/debian/copyright "${VOMLAR_DOC_DIR}/changelog.Debian.gz"
  DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/vomlar)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vomlar)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR VOMLAR)
set(CPACK_PACKAGE_CONTACT "VOMLAR <packages@vomlar.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "game launcher for VOMLAR's web games")
set(CPACK_PACKAGE_DESCRIPTION "VOMLAR gathers thirteen web games in one library, signs players in with
their crypto wallet and runs each game in a window of its own, with an
in-game overlay for friends and messages.

The package also holds vomlar-service, the launcher's service API.")
# "misc": lintian keeps the games section for programs in /usr/games.
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://vomlar.example/")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
include(CPack)
