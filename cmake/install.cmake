# Install rules and the Debian package.
#
#   cmake --install build --prefix /usr/local     # or DESTDIR=/some/root cmake --install ...
#   (cd build && cpack -G DEB)                     # tonerom_VERSION_ARCH.deb
#
# The executable goes to bin/, the manual page to share/man/man1 (compressed as Debian does when
# gzip is there), the README, the pages of doc/ it links to and the licence to share/doc/tonerom. The player is built into the
# executable; at run time the hifi path needs libsndfile, libmpg123 and libsoxr, which the
# package depends on.
include(GNUInstallDirs)

set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

install(TARGETS tonerom RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

set(TONEROM_MANUAL ${CMAKE_CURRENT_SOURCE_DIR}/doc/tonerom.1)
find_program(TONEROM_GZIP gzip)
if(TONEROM_GZIP)
    # -n leaves the name and time out, so the same page gives the same bytes.
    add_custom_command(
        OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/tonerom.1.gz
        COMMAND ${TONEROM_GZIP} -9 -n -c ${TONEROM_MANUAL} > ${CMAKE_CURRENT_BINARY_DIR}/tonerom.1.gz
        DEPENDS ${TONEROM_MANUAL}
        COMMENT "Compressing the manual page"
        VERBATIM)
    add_custom_target(tonerom_manual ALL DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/tonerom.1.gz)
    install(FILES ${CMAKE_CURRENT_BINARY_DIR}/tonerom.1.gz
            DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
else()
    install(FILES ${TONEROM_MANUAL} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

install(FILES README.md LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR})
# The pages keep their place beside the README, so its links hold where it is installed.
install(DIRECTORY doc/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/doc
        FILES_MATCHING PATTERN "*.md" PATTERN "*.png")

# The Debian package: `cpack -G DEB` in the build directory. Its run-time dependencies are the
# ones dpkg-shlibdeps finds in the executable (dpkg-dev and file must be installed).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tonerom)
set(CPACK_PACKAGE_VENDOR "The TONEROM developers")
set(CPACK_PACKAGE_CONTACT "TONEROM developers <tonerom@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "turn an 8-bit mono WAV recording into an NES cartridge image")
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_CURRENT_SOURCE_DIR}/LICENSE)
set(CPACK_RESOURCE_FILE_README ${CMAKE_CURRENT_SOURCE_DIR}/README.md)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "TONEROM developers <tonerom@localhost>")
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The hifi path loads these when it first needs them, so dpkg-shlibdeps cannot see them.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libsndfile1, libmpg123-0, libsoxr0")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The long description; CPack puts CPACK_PACKAGE_DESCRIPTION_SUMMARY on the line before it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "tonerom turns a short 8-bit mono PCM WAV file into an iNES image (mapper 17)
that plays the sound through the NES delta modulation channel. The image
runs in an emulator or from a flash cartridge. With --hifi it takes any
audio file libsndfile reads (WAV, RF64, AIFF, FLAC, Ogg Vorbis, Opus, MP3)
and resamples it to the DMC rate with libsoxr.")
include(CPack)
