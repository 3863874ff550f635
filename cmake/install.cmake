# The runnable folder as a user gets it, laid out by `cmake --install <build> --prefix <folder>`
# (scripts/kivo.sh windows makes build-windows/KiVo this way; the packages are made from the same
# rules). One folder holds the program, the engine and plug-in libraries and data/ with the app
# library, because the host finds them beside its own executable:
#   Windows: <prefix>\kivo.exe, kivo_engine.dll, kivo_<plug-in>.dll, data\app.so, data\fonts\,
#            the Qt, QCoro, QtKeychain, zxing-cpp and MinGW runtime DLLs the program loads, and the
#            Qt plug-ins it loads in platforms\, styles\, imageformats\ and tls\. Nothing else.
#   Linux:   <prefix>/lib/kivo/ (kivo, libkivo_*.so, data/app.so; the libraries are found through
#            the run path $ORIGIN) and <prefix>/bin/kivo linking to it. Qt and the fonts come from
#            the distribution's packages.
# The pictures (splash, tag faces) and the stylesheet are compiled into the app library.
if(WIN32)
    set(KIVO_INSTALL_DIR .)
else()
    include(GNUInstallDirs)
    set(KIVO_INSTALL_DIR ${CMAKE_INSTALL_LIBDIR}/kivo)
endif()

if(NOT TARGET kivo)
    return()   # a build without a host
endif()
set(kivo_installed_targets kivo engine
    deep_links_plugin file_selector_plugin timezone_plugin permissions_plugin url_launcher_plugin)
if(TARGET notifications_plugin)
    list(APPEND kivo_installed_targets notifications_plugin)
endif()

# No import libraries (Windows' .dll.a): nothing is built against the installed folder. CMake
# would put them in lib/ by default; they go to a component that is never installed.
install(TARGETS ${kivo_installed_targets}
    RUNTIME DESTINATION ${KIVO_INSTALL_DIR} COMPONENT kivo
    LIBRARY DESTINATION ${KIVO_INSTALL_DIR} COMPONENT kivo
    ARCHIVE DESTINATION lib COMPONENT import_libraries EXCLUDE_FROM_ALL)
install(TARGETS app
    RUNTIME DESTINATION ${KIVO_INSTALL_DIR}/data COMPONENT kivo
    LIBRARY DESTINATION ${KIVO_INSTALL_DIR}/data COMPONENT kivo
    ARCHIVE DESTINATION lib COMPONENT import_libraries EXCLUDE_FROM_ALL)

if(NOT WIN32)
    install(CODE "
        set(bin \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
        file(RELATIVE_PATH target \"\${bin}\" \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${KIVO_INSTALL_DIR}/kivo\")
        file(MAKE_DIRECTORY \"\${bin}\")
        file(CREATE_LINK \"\${target}\" \"\${bin}/kivo\" SYMBOLIC)
        message(STATUS \"Installing: \${bin}/kivo -> \${target}\")"
        COMPONENT kivo)
    return()
endif()

# Windows has none of the app's fonts: Theme loads these from data\fonts at start-up.
install(DIRECTORY ${KIVO_OUTPUT_DIR}/data/fonts DESTINATION ${KIVO_INSTALL_DIR}/data COMPONENT kivo
    FILES_MATCHING PATTERN "*.ttf" PATTERN "*.otf")

# The Qt plug-ins the program loads: the Windows platform; Windows' own style (Qt makes the
# platform's default style before the app sets its own); the picture formats a pet's photo may
# come in beyond the built-in PNG and BMP (JPEG, GIF, WebP) and SVG (the stylesheet's drop-down
# chevron); TLS through Windows' Schannel for a hosted backend.
find_package(Qt6 6.4 REQUIRED COMPONENTS Svg)
set(kivo_qt_plugins
    Qt6::QWindowsIntegrationPlugin Qt6::QWindowsVistaStylePlugin
    Qt6::QJpegPlugin Qt6::QGifPlugin Qt6::QWebpPlugin Qt6::QSvgPlugin
    Qt6::QSchannelBackendPlugin)
set(kivo_qt_plugin_files)
foreach(plugin ${kivo_qt_plugins})
    if(NOT TARGET ${plugin} AND plugin MATCHES "Gif|Webp")
        message(WARNING "${plugin} is not in the Windows SDK: photos in that format will not open")
        continue()
    elseif(NOT TARGET ${plugin})
        message(FATAL_ERROR "${plugin} is not in the Windows SDK: build it again (scripts/kivo.sh windows-sdk)")
    endif()
    get_target_property(type ${plugin} QT_PLUGIN_TYPE)
    install(FILES $<TARGET_FILE:${plugin}> DESTINATION ${KIVO_INSTALL_DIR}/${type} COMPONENT kivo)
    list(APPEND kivo_qt_plugin_files "$<TARGET_FILE:${plugin}>")
endforeach()

# Every DLL the program and those plug-ins import, found in the SDK's bin folder and among the
# compiler's runtime DLLs (libstdc++, libgcc_s, libwinpthread); Windows' own DLLs are left out, as
# they are found in neither (cmake/windows_deploy.cmake).
get_filename_component(kivo_sdk_bin ${QT6_INSTALL_PREFIX}/bin ABSOLUTE)
set(kivo_runtime_dirs ${kivo_sdk_bin})
foreach(runtime libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${runtime}
        OUTPUT_VARIABLE found OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(IS_ABSOLUTE "${found}" AND EXISTS "${found}")
        get_filename_component(folder ${found} DIRECTORY)
        list(APPEND kivo_runtime_dirs ${folder})
    endif()
endforeach()
list(APPEND kivo_runtime_dirs /usr/x86_64-w64-mingw32/lib)
list(REMOVE_DUPLICATES kivo_runtime_dirs)
find_program(KIVO_OBJDUMP NAMES x86_64-w64-mingw32-objdump objdump REQUIRED)
find_program(KIVO_STRIP NAMES x86_64-w64-mingw32-strip strip REQUIRED)

set(kivo_binaries)
foreach(target ${kivo_installed_targets} app)
    list(APPEND kivo_binaries "$<TARGET_FILE:${target}>")
endforeach()
list(APPEND kivo_binaries ${kivo_qt_plugin_files})

install(CODE "
    set(KIVO_DEPLOY_BINARIES \"${kivo_binaries}\")
    set(KIVO_DEPLOY_SEARCH \"${kivo_runtime_dirs}\")
    set(KIVO_DEPLOY_STRIP_ALL_BUT \"${kivo_sdk_bin}\")
    set(KIVO_DEPLOY_DESTINATION \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${KIVO_INSTALL_DIR}\")
    set(KIVO_OBJDUMP \"${KIVO_OBJDUMP}\")
    set(KIVO_STRIP \"${KIVO_STRIP}\")
    include(\"${CMAKE_CURRENT_LIST_DIR}/windows_deploy.cmake\")"
    COMPONENT kivo)
