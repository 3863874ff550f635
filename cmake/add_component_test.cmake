# add_component_test(<name> LIBS ... SOURCES ... FIXTURES ... ENV ... LABELS ...)
# One QtTest executable per test file, run by CTest under the offscreen platform in UTC.
function(add_component_test name)
    cmake_parse_arguments(arg "" "" "LIBS;SOURCES;FIXTURES;ENV;LABELS" ${ARGN})
    add_executable(${name} ${name}.cpp ${arg_SOURCES})
    target_link_libraries(${name} PRIVATE Qt6::Test ${arg_LIBS})
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
    # Label "unit": needs no backend and no app library; the target unit_tests builds them all.
    if("unit" IN_LIST arg_LABELS)
        set_property(GLOBAL APPEND PROPERTY KIVO_UNIT_TESTS ${name})
    endif()
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES
        FIXTURES_REQUIRED "${arg_FIXTURES}"
        LABELS "${arg_LABELS}"
        TIMEOUT 300
        ENVIRONMENT "QT_QPA_PLATFORM=offscreen;TZ=UTC;LANG=C.UTF-8;${arg_ENV}")
endfunction()
