# The Windows program as Windows users get it: one folder with the program, the DLLs it loads,
# Qt's platform and style plugins and the licences of all of them, installed by an NSIS installer
# (per user, or per machine) with a Start-menu entry and an uninstaller, or unpacked from a zip.
# `cpack` in a build folder makes both.

# The program sits at the top of its folder, where Windows looks for the DLLs it loads and Qt for
# its plugins.
install(TARGETS rsa-keygen RUNTIME DESTINATION .)

# The DLLs it loads that are not Windows' own: Qt's, GnuTLS's with Nettle and GMP
# (scripts/windows-deps), and the compiler's runtime. Named here, since CMake's own search for
# them lower-cases the names it reads and so finds no Qt6Core.dll on a case-sensitive disk.
pkg_get_variable(gnutls_prefix gnutls prefix)
file(GLOB gnutls_dlls ${gnutls_prefix}/bin/*.dll)
set(compiler_dlls)
foreach(dll libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll libssp-0.dll)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
        OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT IS_ABSOLUTE "${path}" OR NOT EXISTS "${path}")
        message(FATAL_ERROR "The compiler has no ${dll}")
    endif()
    list(APPEND compiler_dlls ${path})
endforeach()
install(FILES
    $<TARGET_FILE:Qt6::Core> $<TARGET_FILE:Qt6::Gui> $<TARGET_FILE:Qt6::Widgets>
    ${gnutls_dlls} ${compiler_dlls}
    DESTINATION .)

# Where the tests under Wine find the same DLLs.
get_filename_component(qt_bin_dir "${QT6_INSTALL_PREFIX}/${QT6_INSTALL_BINS}" ABSOLUTE)
set(windows_dll_dirs ${qt_bin_dir} ${gnutls_prefix}/bin)
foreach(path ${compiler_dlls})
    get_filename_component(dir ${path} DIRECTORY)
    get_filename_component(dir ${dir} REALPATH)
    list(APPEND windows_dll_dirs ${dir})
endforeach()
list(REMOVE_DUPLICATES windows_dll_dirs)

# The windows platform draws the window; the Vista style gives it Windows' own buttons.
install(FILES $<TARGET_FILE:Qt6::QWindowsIntegrationPlugin> DESTINATION platforms)
install(FILES $<TARGET_FILE:Qt6::QWindowsVistaStylePlugin> DESTINATION styles)
# Qt's own texts in the user's language (a box's button, what a screen reader is told of the
# button's action): Debian's translations of qtbase, the same files as the Linux program reads.
file(GLOB qt_translations /usr/share/qt6/translations/qtbase_*.qm)
if(NOT qt_translations)
    message(FATAL_ERROR "No qtbase translations in /usr/share/qt6/translations: install qt6-translations-l10n")
endif()
install(FILES ${qt_translations} DESTINATION translations)
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION . RENAME LICENSE.txt)
# How to use the keys with Windows' own OpenSSH client, in Japanese and English, with the line
# ends Notepad expects; the Start menu opens it.
configure_file(${PROJECT_SOURCE_DIR}/packaging/USING-THE-KEYS.txt
    ${PROJECT_BINARY_DIR}/USING-THE-KEYS.txt @ONLY NEWLINE_STYLE CRLF)
install(FILES ${PROJECT_BINARY_DIR}/USING-THE-KEYS.txt DESTINATION .)
# The zip alone carries a word beside the program on where its keys go: into RSA-Key in the
# folder itself when it is started from Explorer, so that deleting or replacing the folder for a
# new version would delete the private key. The installed program keeps its keys in the user's
# folder, so the installer has no such file (packaging/cpack-staged.cmake).
configure_file(${PROJECT_SOURCE_DIR}/packaging/KEYS-README.txt
    ${PROJECT_BINARY_DIR}/KEYS-README.txt @ONLY NEWLINE_STYLE CRLF)
set(CPACK_ZIP_ONLY_FILES ${PROJECT_BINARY_DIR}/KEYS-README.txt)
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/packaging/cpack-staged.cmake)
# Signs the program, the uninstaller and the installer where a certificate is given
# (scripts/sign-windows says how); without one the release is unsigned.
set(CPACK_SIGN_SCRIPT ${PROJECT_SOURCE_DIR}/scripts/sign-windows)
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/packaging/cpack-signing.cmake)
# The licences of all the folder ships beside the program, and one notice naming each component,
# its version, the Debian source package it was built from and its DLLs.
set(licences_dir ${PROJECT_BINARY_DIR}/licences)
execute_process(
    COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/windows-licences ${licences_dir} ${WINDOWS_DEPS_PREFIX}
    COMMAND_ERROR_IS_FATAL ANY)
install(FILES ${licences_dir}/THIRD-PARTY-NOTICES.txt DESTINATION .)
install(DIRECTORY ${licences_dir}/licenses DESTINATION .)
# The installer's licence page: the program's licence, then the notice. The page's box wraps
# each line to its own width, so each paragraph is one line there; indented lines (the notice's
# fields) stand as they are.
foreach(part LICENSE licences)
    set(source ${PROJECT_SOURCE_DIR}/LICENSE)
    if(part STREQUAL licences)
        set(source ${licences_dir}/THIRD-PARTY-NOTICES.txt)
    endif()
    execute_process(
        COMMAND awk [[
            { sub(/\r$/, "") }
            /^$/ { if (line != "") print line; line = ""; print ""; next }
            /^[ \t]/ { if (line != "") print line; line = ""; print; next }
            { line = line == "" ? $0 : line " " $0 }
            END { if (line != "") print line }
        ]] ${source}
        OUTPUT_VARIABLE reflowed_${part} COMMAND_ERROR_IS_FATAL ANY)
endforeach()
string(REPLACE "\n" "\r\n" licence_page "${reflowed_LICENSE}\n${reflowed_licences}")
file(WRITE ${licences_dir}/licence-page.txt "${licence_page}")
# A stripped install (cpack's) strips the DLLs too, which carry their debug information otherwise:
# half the size.
install(CODE "set(mingw_strip \"${CMAKE_STRIP}\")")
install(CODE [[
    if(CMAKE_INSTALL_DO_STRIP)
        file(GLOB_RECURSE dlls "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/*.dll")
        execute_process(COMMAND "${mingw_strip}" --strip-unneeded ${dlls} COMMAND_ERROR_IS_FATAL ANY)
    endif()
]])

set(CPACK_PACKAGE_NAME rsa-keygen)
set(CPACK_PACKAGE_VENDOR "The RSA Key Generator developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "RSA鍵生成ツール")
# The program's folder has an ASCII name: Wine writes a shortcut's target in the ANSI code page,
# which cannot hold a Japanese name. The Start-menu entry is named in Japanese.
set(CPACK_PACKAGE_INSTALL_DIRECTORY rsa-keygen)
# One entry in Apps & features whatever the version, so that an upgrade finds the earlier install.
set(CPACK_PACKAGE_INSTALL_REGISTRY_KEY rsa-keygen)
set(CPACK_PACKAGE_FILE_NAME rsa-keygen-${PROJECT_VERSION}-windows-x64)
set(CPACK_RESOURCE_FILE_LICENSE ${licences_dir}/licence-page.txt)
set(CPACK_GENERATOR NSIS ZIP)
set(CPACK_STRIP_FILES ON)

set(CPACK_NSIS_PACKAGE_NAME "RSA鍵生成ツール")
set(CPACK_NSIS_DISPLAY_NAME "RSA鍵生成ツール")
set(CPACK_NSIS_MUI_ICON ${PROJECT_SOURCE_DIR}/packaging/jp.rsakeygen.RsaKeygen.ico)
set(CPACK_NSIS_MUI_UNIICON ${PROJECT_SOURCE_DIR}/packaging/jp.rsakeygen.RsaKeygen.ico)

# The installer's script is our own (packaging/NSIS.template.in): per user by default, or for
# every user with /AllUsers; a running copy refused; an earlier install removed first; its own
# texts in Japanese.
configure_file(${PROJECT_SOURCE_DIR}/packaging/NSIS.template.in
    ${PROJECT_BINARY_DIR}/cpack/NSIS.template.in COPYONLY)
set(CPACK_MODULE_PATH ${PROJECT_BINARY_DIR}/cpack)
include(CPack)
