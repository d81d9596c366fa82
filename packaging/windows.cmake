# The Windows program as Windows users get it: one folder with the program, the DLLs it loads and
# Qt's platform and style plugins, installed per user by an NSIS installer with a Start-menu entry
# and an uninstaller, or unpacked from a zip. `cpack` in a build folder makes both.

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
# which cannot hold a Japanese name. The Start-menu folder and entry are named in Japanese.
set(CPACK_PACKAGE_INSTALL_DIRECTORY rsa-keygen)
set(CPACK_PACKAGE_FILE_NAME rsa-keygen-${PROJECT_VERSION}-windows-x64)
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_GENERATOR NSIS ZIP)
set(CPACK_STRIP_FILES ON)

# Installed for the user who runs the installer, as a user may without an administrator, under
# %LOCALAPPDATA%\Programs.
set(CPACK_NSIS_INSTALL_ROOT "$LOCALAPPDATA\\\\Programs")
set(CPACK_NSIS_PACKAGE_NAME "RSA鍵生成ツール")
set(CPACK_NSIS_DISPLAY_NAME "RSA鍵生成ツール")
set(CPACK_NSIS_MUI_ICON ${PROJECT_SOURCE_DIR}/packaging/jp.rsakeygen.RsaKeygen.ico)
set(CPACK_NSIS_MUI_UNIICON ${PROJECT_SOURCE_DIR}/packaging/jp.rsakeygen.RsaKeygen.ico)
set(CPACK_NSIS_INSTALLED_ICON_NAME rsa-keygen.exe)
set(CPACK_NSIS_MANIFEST_DPI_AWARE ON)
set(CPACK_NSIS_ENABLE_UNINSTALL_BEFORE_INSTALL ON)
# The Start-menu entry starts the program in the user's own folder, so that the keys go to
# %USERPROFILE%\RSA-Key as they go to ~/RSA-Key on Linux: the program's folder is no place for
# them. NSIS takes a shortcut's start-in folder from the output folder.
# CPack writes these into a CMake script: NSIS's single quotes, and each backslash doubled twice.
set(CPACK_NSIS_CREATE_ICONS_EXTRA "
  SetOutPath '$PROFILE'
  CreateShortCut '$SMPROGRAMS\\\\$STARTMENU_FOLDER\\\\RSA鍵生成ツール.lnk' '$INSTDIR\\\\rsa-keygen.exe'
  SetOutPath '$INSTDIR'
")
set(CPACK_NSIS_DELETE_ICONS_EXTRA "
  Delete '$SMPROGRAMS\\\\$MUI_TEMP\\\\RSA鍵生成ツール.lnk'
")

# CMake's NSIS script, with two changes: a 64-bit Unicode installer (for the Japanese names, and
# a 64-bit program needs no 32-bit installer), and an install for the user who runs it, with the
# user's own rights and Start menu, even where that user is an administrator.
file(READ ${CMAKE_ROOT}/Modules/Internal/CPack/NSIS.template.in nsis_template)
string(REPLACE "RequestExecutionLevel admin" "RequestExecutionLevel user" nsis_template
    "${nsis_template}")
string(REPLACE "SetShellVarContext all" "SetShellVarContext current" nsis_template
    "${nsis_template}")
# After its first line, a comment behind the byte-order mark that tells NSIS the script is UTF-8.
string(FIND "${nsis_template}" "\n" first_line_end)
string(SUBSTRING "${nsis_template}" 0 ${first_line_end} first_line)
string(SUBSTRING "${nsis_template}" ${first_line_end} -1 rest)
# No file's time goes into the installer (NSIS keeps each one's otherwise, and CPack stages fresh
# copies each run): installed files take the time of their install.
file(WRITE ${PROJECT_BINARY_DIR}/cpack/NSIS.template.in
    "${first_line}\nTarget amd64-unicode\nSetDateSave off${rest}")
set(CPACK_MODULE_PATH ${PROJECT_BINARY_DIR}/cpack)
include(CPack)
