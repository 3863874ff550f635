# Sources are listed by hand in each component's CMakeLists.txt (no globs: a build compiles what
# its lists name, and a review sees every file that joins). This check keeps a list from
# forgetting a file: it stops the configure step, naming each .cpp or .h below the current source
# folder that `listed` does not hold, unless its path (relative to that folder) matches one of
# the EXCEPT patterns (regular expressions over the whole path).
#   kivo_require_listed(<what> "<listed files>" [EXCEPT <regex>...])
function(kivo_require_listed what listed)
    cmake_parse_arguments(arg "" "" "EXCEPT" ${ARGN})
    file(GLOB_RECURSE on_disk RELATIVE ${CMAKE_CURRENT_SOURCE_DIR}
         ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
    set(missing "")
    foreach(file ${on_disk})
        if(file IN_LIST listed)
            continue()
        endif()
        set(excepted FALSE)
        foreach(pattern ${arg_EXCEPT})
            if(file MATCHES "^${pattern}$")
                set(excepted TRUE)
            endif()
        endforeach()
        if(NOT excepted)
            list(APPEND missing ${file})
        endif()
    endforeach()
    if(missing)
        list(JOIN missing "\n    " text)
        message(FATAL_ERROR "${what}: files in ${CMAKE_CURRENT_SOURCE_DIR} that no source list names:\n"
                            "    ${text}\n"
                            "Add them to the list in ${CMAKE_CURRENT_LIST_FILE}.")
    endif()
endfunction()
