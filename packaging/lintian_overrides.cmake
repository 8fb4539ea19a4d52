# Run by CPack before it builds the Debian package: the lintian overrides are the
# package's own (lintian reads them from the package), so they go into its staging tree
# only, never into a plain `cmake --install`.
set(overrides "${CPACK_TEMPORARY_INSTALL_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}/share/lintian/overrides")
file(MAKE_DIRECTORY "${overrides}")
file(COPY_FILE "${CPACK_LINTIAN_OVERRIDES}" "${overrides}/os2tools")
