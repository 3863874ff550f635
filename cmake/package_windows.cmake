# The Windows setup program (CPack's NSIS generator, makensis from Debian's nsis package on Linux):
# KiVo-<version>-setup.exe with our own script template, packaging/windows/NSIS.template.in.
set(CPACK_GENERATOR NSIS)
set(CPACK_PACKAGE_FILE_NAME KiVo-${PROJECT_VERSION}-setup)
set(CPACK_PACKAGE_INSTALL_DIRECTORY KiVo)
set(CPACK_MONOLITHIC_INSTALL ON)   # one program: no choice of parts; EXCLUDE_FROM_ALL stays out
set(CPACK_NSIS_COMPRESSOR "/SOLID lzma")
list(PREPEND CMAKE_MODULE_PATH ${CMAKE_SOURCE_DIR}/packaging/windows)   # CPack finds the template here

# Values of the template beyond CPack's own: only CPACK_ variables reach CPack's configuration.
set(CPACK_KIVO_NSIS_ICON ${CMAKE_SOURCE_DIR}/runner/windows/resources/app_icon.ico)
set(CPACK_KIVO_VERSION_QUAD ${PROJECT_VERSION}.${KIVO_BUILD_NUMBER})
set(CPACK_KIVO_VERSION_TEXT ${PROJECT_VERSION}+${KIVO_BUILD_NUMBER})
string(SUBSTRING ${KIVO_RELEASE_DATE} 0 4 kivo_release_year)
set(CPACK_KIVO_COPYRIGHT "Copyright ${kivo_release_year} The KiVo developers")
# The name the app keeps its session under in the credential store: "sb-<first label of the
# backend's host>-auth-token" (supabase/auth/auth_protocol.h).
string(REGEX REPLACE "^[A-Za-z][A-Za-z0-9+.-]*://([^.:/]+).*$" "\\1" kivo_backend_ref "${KIVO_BACKEND_URL}")
set(CPACK_KIVO_SESSION_KEY sb-${kivo_backend_ref}-auth-token)
set(CPACK_KIVO_NOTIFICATION_APP_ID ${KIVO_NOTIFICATION_APP_ID})
set(CPACK_KIVO_NOTIFICATION_ACTIVATOR_GUID ${KIVO_NOTIFICATION_ACTIVATOR_GUID})
