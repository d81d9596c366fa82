# Read by CPack as it starts each package (CPACK_PROJECT_CONFIG_FILE): the installer's script
# signs the uninstaller and the installer only where the release is given a certificate
# (scripts/sign-windows), so that an unsigned release is built as it always was: a finalize
# command makes NSIS keep a whole uninstaller in the installer, which changes its bytes.
if("$ENV{WINDOWS_SIGN_CERT}" STREQUAL "")
    set(CPACK_NSIS_SIGNING "")
else()
    set(CPACK_NSIS_SIGNING
        "!uninstfinalize 'bash \"${CPACK_SIGN_SCRIPT}\" \"%1\"' = 0\n!finalize 'bash \"${CPACK_SIGN_SCRIPT}\" \"%1\"' = 0")
endif()
