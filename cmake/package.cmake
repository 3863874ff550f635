# The installers, made by CPack from the install rules of cmake/install.cmake (`cpack` in a build
# folder; scripts/kivo.sh package makes them all into <build>/packages):
#   Linux:   kivo_<version>_amd64.deb, the app (component "kivo"), and
#            kivo-backend_<version>_amd64.deb, the local backend (component "backend") with its
#            PostgreSQL, so that an owner of a hosted project installs no database.
#   Windows: KiVo-<version>-setup.exe (NSIS), a per-user install of the runnable folder.
set(CPACK_PACKAGE_NAME KiVo)
set(CPACK_PACKAGE_VENDOR "The KiVo developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
set(CPACK_STRIP_FILES ON)
set(KIVO_PACKAGE_MAINTAINER "The KiVo developers <dev@kivo.app>" CACHE STRING
    "Who the packages name as their maintainer")

if(WIN32)
    set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Pet profiles, care reminders and QR tags")
    include(${CMAKE_CURRENT_LIST_DIR}/package_windows.cmake)
    include(CPack)
    return()
endif()

# Generated here, installed by cmake/install.cmake: Debian's change log of the packages (the packages are native: their version is the product's).
execute_process(COMMAND date -u -R -d "${KIVO_RELEASE_DATE} 12:00"
    OUTPUT_VARIABLE kivo_release_time OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
file(WRITE ${CMAKE_BINARY_DIR}/packaging/changelog
    "kivo (${PROJECT_VERSION}) stable; urgency=medium\n\n"
    "  * KiVo ${PROJECT_VERSION} (build ${KIVO_BUILD_NUMBER}).\n\n"
    " -- ${KIVO_PACKAGE_MAINTAINER}  ${kivo_release_time}\n")
execute_process(COMMAND gzip -9 -n -f -k ${CMAKE_BINARY_DIR}/packaging/changelog COMMAND_ERROR_IS_FATAL ANY)
# The manual pages of the two commands (installed by cmake/install.cmake).
foreach(page kivo.1 kivo-backend.1)
    configure_file(${CMAKE_SOURCE_DIR}/packaging/linux/${page}.in ${CMAKE_BINARY_DIR}/packaging/${page} @ONLY)
    execute_process(COMMAND gzip -9 -n -f -k ${CMAKE_BINARY_DIR}/packaging/${page} COMMAND_ERROR_IS_FATAL ANY)
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL kivo)
if(TARGET kivo-backend)
    list(APPEND CPACK_COMPONENTS_ALL backend)
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)   # <name>_<version>_<architecture>.deb
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${KIVO_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)     # Depends on the libraries the binaries link
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${KIVO_INSTALL_DIR} ${KIVO_INSTALL_DIR}/data)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)

set(CPACK_DEBIAN_KIVO_PACKAGE_NAME kivo)
set(CPACK_DEBIAN_KIVO_PACKAGE_SECTION utils)
# Each description's first line is the package's synopsis (there is no summary for all).
set(CPACK_COMPONENT_KIVO_DESCRIPTION "Pet profiles, care reminders and QR tags
KiVo keeps, for each of your pets, a profile (photo, species, birth date,
looks, temperament, service-dog and medical data), care reminders with
desktop notifications and a public QR profile. Whoever finds your pet
scans the code and leaves a message or their position, which arrives live
in the pet's inbox. In English, Persian and Turkish.

The app talks to a Supabase project; the kivo-backend package is a local
one for trying it out.")
# What the binaries load at run time besides the libraries they link: the Qt plug-ins for WebP
# photos and SVG pictures, Qt's own Persian and Turkish texts, and the fonts the theme draws with.
set(CPACK_DEBIAN_KIVO_PACKAGE_DEPENDS
    "qt6-image-formats-plugins, libqt6svg6, qt6-translations-l10n, fonts-inter, fonts-noto-ui-core, fonts-noto-color-emoji, fonts-material-design-icons-iconfont")
# The Secret Service keeps the session (without one the app asks to sign in at every start);
# xdg-utils opens web addresses.
set(CPACK_DEBIAN_KIVO_PACKAGE_RECOMMENDS "gnome-keyring, xdg-utils")
set(CPACK_DEBIAN_KIVO_PACKAGE_SUGGESTS "kivo-backend")

set(CPACK_DEBIAN_BACKEND_PACKAGE_NAME kivo-backend)
set(CPACK_DEBIAN_BACKEND_PACKAGE_SECTION database)
set(CPACK_COMPONENT_BACKEND_DESCRIPTION "local backend for the KiVo pet app
kivo-backend is one process that answers as a hosted Supabase project does
(REST, auth, storage, functions, realtime) on a private PostgreSQL 15
cluster, with a mailbox page for the e-mails it sends and the finder page a
pet's QR code leads to. It creates a demo account with pets on first start.")
set(CPACK_DEBIAN_BACKEND_PACKAGE_DEPENDS "postgresql-15")

include(CPack)

if(BUILD_TESTING)
    add_subdirectory(${CMAKE_SOURCE_DIR}/packaging/tests ${CMAKE_BINARY_DIR}/packaging/tests)
endif()
