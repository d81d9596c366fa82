# The Windows program as Windows users get it: one folder with the program, the DLLs it loads and
# Qt's platform and style plugins, installed per user by an NSIS installer with a Start-menu entry
# and an uninstaller, or unpacked from a zip. `cpack` in a build folder makes both.

# The program sits at the top of its folder, where Windows looks for the DLLs it loads and Qt for
# its plugins.
install(TARGETS rsa-keygen RUNTIME DESTINATION . RUNTIME_DEPENDENCY_SET program_dlls)

# Where the DLLs come from: Qt's, GnuTLS's (scripts/windows-deps) and the compiler's runtime.
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libstdc++-6.dll
    OUTPUT_VARIABLE libstdcxx_dll OUTPUT_STRIP_TRAILING_WHITESPACE)
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libwinpthread-1.dll
    OUTPUT_VARIABLE winpthread_dll OUTPUT_STRIP_TRAILING_WHITESPACE)
get_filename_component(qt_bin_dir "${QT6_INSTALL_PREFIX}/${QT6_INSTALL_BINS}" ABSOLUTE)
pkg_get_variable(gnutls_prefix gnutls prefix)
get_filename_component(compiler_dll_dir "${libstdcxx_dll}" DIRECTORY)
get_filename_component(winpthread_dll_dir "${winpthread_dll}" DIRECTORY)
set(windows_dll_dirs ${qt_bin_dir} ${gnutls_prefix}/bin ${compiler_dll_dir} ${winpthread_dll_dir}
    CACHE INTERNAL "Folders of the DLLs the Windows programs load")

# Windows' own DLLs are on every system; only ours, Qt's and the libraries' (lib*.dll) go along.
set(CMAKE_GET_RUNTIME_DEPENDENCIES_PLATFORM windows+pe)
set(CMAKE_GET_RUNTIME_DEPENDENCIES_TOOL objdump)
set(CMAKE_GET_RUNTIME_DEPENDENCIES_COMMAND ${CMAKE_OBJDUMP})
install(RUNTIME_DEPENDENCY_SET program_dlls
    DESTINATION .
    DIRECTORIES ${windows_dll_dirs}
    PRE_INCLUDE_REGEXES "^[Qq][Tt]6" "^lib"
    PRE_EXCLUDE_REGEXES ".*"
)
# The windows platform draws the window; the Vista style gives it Windows' own buttons.
install(FILES $<TARGET_FILE:Qt6::QWindowsIntegrationPlugin> DESTINATION platforms)
install(FILES $<TARGET_FILE:Qt6::QWindowsVistaStylePlugin> DESTINATION styles)
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION . RENAME LICENSE.txt)

set(CPACK_PACKAGE_NAME rsa-keygen)
set(CPACK_PACKAGE_VENDOR "The RSA Key Generator developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "RSA鍵生成ツール")
set(CPACK_PACKAGE_INSTALL_DIRECTORY "RSA鍵生成ツール")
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
set(CPACK_NSIS_CREATE_ICONS_EXTRA [[
  SetOutPath "$PROFILE"
  CreateShortCut "$SMPROGRAMS\$STARTMENU_FOLDER\RSA鍵生成ツール.lnk" "$INSTDIR\rsa-keygen.exe"
  SetOutPath "$INSTDIR"
]])
set(CPACK_NSIS_DELETE_ICONS_EXTRA [[
  Delete "$SMPROGRAMS\$MUI_TEMP\RSA鍵生成ツール.lnk"
]])

# CMake's NSIS script, with two changes: Unicode, for the Japanese names, and the user's own
# rights rather than an administrator's.
file(READ ${CMAKE_ROOT}/Modules/Internal/CPack/NSIS.template.in nsis_template)
string(REPLACE "RequestExecutionLevel admin" "RequestExecutionLevel user" nsis_template
    "${nsis_template}")
file(WRITE ${PROJECT_BINARY_DIR}/cpack/NSIS.template.in "Unicode true\n${nsis_template}")
set(CPACK_MODULE_PATH ${PROJECT_BINARY_DIR}/cpack)
include(CPack)
