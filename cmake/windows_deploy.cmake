# Install-time step of cmake/install.cmake on Windows builds: copies every DLL that the given
# binaries import, directly or through each other, from the search folders into the destination.
# Windows resolves DLL names without regard to case, and the import tables spell them as the
# linker wrote them (often lower case), so the lookup here ignores case too (CMake's own
# file(GET_RUNTIME_DEPENDENCIES) does not on a Linux build machine). Names found in no search
# folder are Windows' own DLLs and are left alone.
#   KIVO_DEPLOY_BINARIES      the program, its libraries and the Qt plug-ins it loads
#   KIVO_DEPLOY_SEARCH        folders holding the third-party DLLs (the SDK's bin, MinGW's runtime)
#   KIVO_DEPLOY_STRIP_ALL_BUT DLLs from this folder come stripped already; the rest are stripped
#   KIVO_DEPLOY_DESTINATION   the folder beside the program
#   KIVO_OBJDUMP, KIVO_STRIP  MinGW-w64's binutils
cmake_policy(VERSION 3.25)   # install scripts run without the project's policies

foreach(folder ${KIVO_DEPLOY_SEARCH})
    file(GLOB dlls "${folder}/*.dll")
    foreach(dll ${dlls})
        get_filename_component(name "${dll}" NAME)
        string(TOLOWER "${name}" key)
        if(NOT DEFINED "kivo_dll_${key}")   # the first folder that has it wins, as on the path
            set("kivo_dll_${key}" "${dll}")
        endif()
    endforeach()
endforeach()

set(own)   # the given binaries themselves, installed as targets or plug-ins
foreach(binary ${KIVO_DEPLOY_BINARIES})
    get_filename_component(name "${binary}" NAME)
    string(TOLOWER "${name}" key)
    list(APPEND own "${key}")
endforeach()

set(queue ${KIVO_DEPLOY_BINARIES})
set(deployed)
set(system)
while(queue)
    list(POP_FRONT queue binary)
    execute_process(COMMAND "${KIVO_OBJDUMP}" -p "${binary}" OUTPUT_VARIABLE headers RESULT_VARIABLE failed)
    if(failed)
        message(FATAL_ERROR "${KIVO_OBJDUMP} could not read ${binary}")
    endif()
    string(REGEX MATCHALL "DLL Name: [^\r\n]+" imports "${headers}")
    foreach(import ${imports})
        string(REPLACE "DLL Name: " "" name "${import}")
        string(STRIP "${name}" name)
        string(TOLOWER "${name}" key)
        if("${key}" IN_LIST own OR "${key}" IN_LIST deployed OR "${key}" IN_LIST system)
            continue()
        endif()
        if(NOT DEFINED "kivo_dll_${key}")
            list(APPEND system "${key}")
            continue()
        endif()
        list(APPEND deployed "${key}")
        set(dll "${kivo_dll_${key}}")
        list(APPEND queue "${dll}")
        file(INSTALL DESTINATION "${KIVO_DEPLOY_DESTINATION}" TYPE SHARED_LIBRARY FILES "${dll}")
        string(FIND "${dll}" "${KIVO_DEPLOY_STRIP_ALL_BUT}/" from_sdk)
        if(NOT from_sdk EQUAL 0)
            get_filename_component(name "${dll}" NAME)
            execute_process(COMMAND "${KIVO_STRIP}" --strip-unneeded "${KIVO_DEPLOY_DESTINATION}/${name}"
                            RESULT_VARIABLE failed)
            if(failed)
                message(FATAL_ERROR "${KIVO_STRIP} could not strip ${name}")
            endif()
        endif()
    endforeach()
endwhile()
list(SORT system)
message(STATUS "Left to Windows: ${system}")
