# The whole app cross-built for Windows inside the Linux build, in a build folder of its own
# (<build>/windows-app, laid out to run in <build>/windows-app/KiVo), so that windows_app_test
# runs it under wine. Only where the Windows SDK is complete (scripts/kivo.sh windows-sdk builds
# it, hours on two cores; CI never has it): otherwise the test skips and says how to get it.
# -DKIVO_CROSS_BUILD_WINDOWS_APP=OFF leaves it out even where the SDK is there.
option(KIVO_CROSS_BUILD_WINDOWS_APP "Cross-build the whole app for Windows when the Windows SDK is there" ON)
if(DEFINED ENV{KIVO_WINDOWS_SDK})
    set(kivo_sdk_default $ENV{KIVO_WINDOWS_SDK})
else()
    set(kivo_sdk_default $ENV{HOME}/.cache/kivo/windows-sdk)
endif()
set(KIVO_WINDOWS_SDK ${kivo_sdk_default} CACHE PATH "The Windows SDK (scripts/kivo.sh windows-sdk)")
set(KIVO_WINDOWS_APP_DIR ${CMAKE_BINARY_DIR}/windows-app)

# One stamp per component, as scripts/windows-sdk.sh leaves them (its COMPONENTS).
set(KIVO_WINDOWS_SDK_STAMPS)
foreach(component qtbase qtimageformats qtsvg qtwebsockets qcoro qtkeychain zxing qrcodegen)
    list(APPEND KIVO_WINDOWS_SDK_STAMPS ${KIVO_WINDOWS_SDK}/share/kivo-sdk/${component}.done)
endforeach()
set(KIVO_WINDOWS_SDK_COMPLETE ON)
foreach(stamp ${KIVO_WINDOWS_SDK_STAMPS})
    if(NOT EXISTS ${stamp})
        set(KIVO_WINDOWS_SDK_COMPLETE OFF)
    endif()
endforeach()

if(KIVO_CROSS_BUILD_WINDOWS_APP AND KIVO_WINDOWS_SDK_COMPLETE AND NOT WIN32)
    include(ExternalProject)
    execute_process(COMMAND dpkg-architecture -qDEB_HOST_MULTIARCH
        OUTPUT_VARIABLE kivo_multiarch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(NOT kivo_multiarch)
        set(kivo_multiarch x86_64-linux-gnu)
    endif()
    ExternalProject_Add(windows_app
        SOURCE_DIR ${CMAKE_SOURCE_DIR}
        BINARY_DIR ${KIVO_WINDOWS_APP_DIR}
        CMAKE_GENERATOR ${CMAKE_GENERATOR}
        CMAKE_ARGS -DCMAKE_TOOLCHAIN_FILE=${KIVO_WINDOWS_SDK}/lib/cmake/Qt6/qt.toolchain.cmake
                   -DQT_CHAINLOAD_TOOLCHAIN_FILE=${CMAKE_SOURCE_DIR}/cmake/mingw-w64-x86_64.cmake
                   -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/${kivo_multiarch}/cmake
                   -DCMAKE_BUILD_TYPE=Release
                   -DCMAKE_INSTALL_PREFIX=${KIVO_WINDOWS_APP_DIR}/KiVo
                   # The backend this build talks to, which windows_app_test reads from it too.
                   -DKIVO_BACKEND_URL=${KIVO_BACKEND_URL}
                   -DKIVO_BACKEND_ANON_KEY=${KIVO_BACKEND_ANON_KEY}
        BUILD_ALWAYS ON
        INSTALL_COMMAND ${CMAKE_COMMAND} -E rm -rf ${KIVO_WINDOWS_APP_DIR}/KiVo
                COMMAND ${CMAKE_COMMAND} --install ${KIVO_WINDOWS_APP_DIR} --strip)
elseif(NOT WIN32)
    # A stamp added to the folder changes its time: the build configures itself again.
    if(IS_DIRECTORY ${KIVO_WINDOWS_SDK}/share/kivo-sdk)
        set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
            ${KIVO_WINDOWS_SDK}/share/kivo-sdk)
    endif()
    message(STATUS "The Windows SDK is not complete in ${KIVO_WINDOWS_SDK}: KiVo is not cross-built "
                   "for Windows and windows_app_test skips (scripts/kivo.sh windows-sdk builds the SDK)")
endif()
