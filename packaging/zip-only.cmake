# Run by CPack for each package once it has staged the install (CPACK_PRE_BUILD_SCRIPTS): the
# files that only the zip carries (CPACK_ZIP_ONLY_FILES) go into the zip's folder.
if(CPACK_GENERATOR STREQUAL "ZIP")
    file(COPY ${CPACK_ZIP_ONLY_FILES}
        DESTINATION "${CPACK_TEMPORARY_INSTALL_DIRECTORY}")
endif()
