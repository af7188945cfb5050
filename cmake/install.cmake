# --- installing and packaging -----------------------------------------------------------
# The program lives in one folder that the updater can swap, <prefix>/lib/tabbynap, with the
# command on the PATH linking into it and the desktop's files beside. Components:
#   program   the self-updating program with its bundle marker: what a release tarball holds
#   packaged  the same program built for a package manager (it never updates itself, and it
#             carries no marker); only the .deb takes it
#   desktop   the command, the desktop entry, AppStream metainfo, icons and documents
# `cmake --install` puts program and desktop in place; `cpack` makes the .deb of packaged and
# desktop.
set(bundle_dir lib/tabbynap)
set(doc_dir share/doc/tabbynap)

install(TARGETS tabbynap RUNTIME DESTINATION ${bundle_dir}/bin COMPONENT program)
# The marker lists what the program component puts in the bundle: the updater replaces the
# folder only while it holds nothing else (tools/release.sh lists a release's own).
file(WRITE ${PROJECT_BINARY_DIR}/tabbynap.bundle "bin/\nbin/tabbynap\nLICENSE\ntabbynap.bundle\n")
install(FILES ${PROJECT_BINARY_DIR}/tabbynap.bundle ${PROJECT_SOURCE_DIR}/LICENSE
  DESTINATION ${bundle_dir} COMPONENT program)

add_executable(tabbynap-packaged src/main.cc)
target_link_libraries(tabbynap-packaged PRIVATE tabbynap_shell)
tabbynap_build_config(tabbynap-packaged PACKAGE_BUILD ON)
target_link_options(tabbynap-packaged PRIVATE -s)  # a package ships no debugging symbols
install(PROGRAMS $<TARGET_FILE:tabbynap-packaged> DESTINATION ${bundle_dir}/bin RENAME tabbynap
  COMPONENT packaged EXCLUDE_FROM_ALL)

install(CODE [[
  set(command "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/bin/tabbynap")
  file(MAKE_DIRECTORY "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/bin")
  message(STATUS "Installing: ${command}")
  file(CREATE_LINK ../lib/tabbynap/bin/tabbynap "${command}" SYMBOLIC)
]] COMPONENT desktop)
install(FILES packaging/app.tabbynap.desktop.desktop DESTINATION share/applications
  COMPONENT desktop)
install(FILES packaging/app.tabbynap.desktop.metainfo.xml DESTINATION share/metainfo
  COMPONENT desktop)
install(DIRECTORY ${PROJECT_BINARY_DIR}/icons/hicolor DESTINATION share/icons COMPONENT desktop)
install(FILES LICENSE DESTINATION ${doc_dir} RENAME copyright COMPONENT desktop)
set(changelog ${PROJECT_BINARY_DIR}/changelog.gz)
add_custom_command(OUTPUT ${changelog}
  COMMAND gzip -9n --stdout ${PROJECT_SOURCE_DIR}/packaging/changelog > ${changelog}
  DEPENDS ${PROJECT_SOURCE_DIR}/packaging/changelog
  COMMENT "Compressing the changelog")
add_custom_target(tabbynap_changelog ALL DEPENDS ${changelog})
install(FILES ${changelog} DESTINATION ${doc_dir} COMPONENT desktop)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tabbynap)
set(CPACK_PACKAGE_VERSION ${TABBYNAP_VERSION})
set(CPACK_PACKAGE_VENDOR "The Tabbynap developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "desktop pet that makes sure you take your breaks")
set(CPACK_PACKAGE_DESCRIPTION [[
A small cartoon cat or dog lives along the bottom of the screen. After a
stretch of work it holds on to the mouse pointer until you really rest.
The interface is in Traditional Chinese.]])
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_COMPONENTS_ALL packaged desktop)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "The Tabbynap developers <developers@tabbynap.app>")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://tabbynap.app/)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
