# The .deb: `cpack` in a build folder makes it from what `cmake --install` puts under /usr.
set(CPACK_PACKAGE_NAME rsa-keygen)
set(CPACK_PACKAGE_VENDOR "The RSA Key Generator developers")
# The address is a placeholder in the domain of the application id (packaging/CMakeLists.txt);
# copyright, changelog and SECURITY.md carry it too (the documents check holds them equal).
# Change all of them once the project has a domain.
set(CPACK_PACKAGE_CONTACT "The RSA Key Generator developers <rsa-keygen@rsakeygen.jp>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "make a 2048-bit RSA key pair as PEM files")
# Lines of at most 80 characters, as Debian's policy asks of the long description.
set(CPACK_PACKAGE_DESCRIPTION [[
A desktop window with one button. Each press makes a fresh 2048-bit RSA key
pair and saves it as private_key.pem (owner-only) and public_key.pem in the
folder RSA-Key under the working directory. Each file is replaced whole and is
on disk before the window says the pair was saved.]])
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The program's architecture, which CPack would take from the machine that builds it: a cross
# build's is another (arm64 from amd64).
execute_process(COMMAND ${DPKG_ARCHITECTURE} -t ${CMAKE_LIBRARY_ARCHITECTURE} -qDEB_HOST_ARCH
    OUTPUT_VARIABLE CPACK_DEBIAN_PACKAGE_ARCHITECTURE OUTPUT_STRIP_TRAILING_WHITESPACE
    ERROR_QUIET COMMAND_ERROR_IS_FATAL ANY)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
# Every text the window shows is Japanese: without a Japanese font it shows boxes. Several
# Japanese fonts provide fonts-japanese-gothic.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-noto-cjk | fonts-japanese-gothic")
# Depends come from the libraries the program links (Qt 6 widgets, GnuTLS), and a Japanese font.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Arial's metric twin for the Latin texts; Qt's Wayland
# platform, so that the program is a native client on a Wayland desktop (Debian's default GNOME);
# Qt's translations, for its own texts in the desktop's language.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-liberation2, qt6-wayland, qt6-translations-l10n")
set(CPACK_STRIP_FILES ON)
include(CPack)
