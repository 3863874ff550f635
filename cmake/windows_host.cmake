# The Windows host, cross-built from Linux with MinGW-w64 in a build folder of its own
# (<build>/windows), against the Win32 test engine and plug-ins; runner/tests runs it under wine.
# -DKIVO_WINDOWS_HOST=OFF leaves it out.
option(KIVO_WINDOWS_HOST "Cross-build the Windows host with MinGW-w64 and test it under wine" ON)
set(KIVO_WINDOWS_HOST_DIR ${CMAKE_BINARY_DIR}/windows)

if(KIVO_WINDOWS_HOST AND NOT WIN32)
    find_program(KIVO_MINGW_CXX NAMES x86_64-w64-mingw32-g++-posix x86_64-w64-mingw32-g++)
    if(KIVO_MINGW_CXX)
        include(ExternalProject)
        ExternalProject_Add(windows_host
            SOURCE_DIR ${CMAKE_SOURCE_DIR}/runner/windows
            BINARY_DIR ${KIVO_WINDOWS_HOST_DIR}
            CMAKE_GENERATOR ${CMAKE_GENERATOR}
            CMAKE_ARGS -DCMAKE_TOOLCHAIN_FILE=${CMAKE_SOURCE_DIR}/cmake/mingw-w64-x86_64.cmake
                       -DCMAKE_BUILD_TYPE=Release
            BUILD_ALWAYS ON
            INSTALL_COMMAND "")
    else()
        message(STATUS "MinGW-w64 not found: the Windows host is not cross-built "
                       "(scripts/kivo.sh deps installs g++-mingw-w64-x86-64-posix)")
    endif()
endif()
