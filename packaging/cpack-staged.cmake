# Run by CPack for each package once it has staged, and stripped, the install
# (CPACK_PRE_BUILD_SCRIPTS): the program signed where the release is given a certificate
# (scripts/sign-windows does nothing without one), and the files that only the zip carries
# (CPACK_ZIP_ONLY_FILES) put into the zip's folder.
execute_process(
    COMMAND bash "${CPACK_SIGN_SCRIPT}" "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/rsa-keygen.exe"
    COMMAND_ERROR_IS_FATAL ANY)
if(CPACK_GENERATOR STREQUAL "ZIP")
    file(COPY ${CPACK_ZIP_ONLY_FILES} DESTINATION "${CPACK_TEMPORARY_INSTALL_DIRECTORY}")
endif()
