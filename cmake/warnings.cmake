# Warnings for our own code: every component below this folder is ours (nothing third-party is
# built by these CMake files), so the options apply directory-wide. With -DKIVO_WERROR=ON they
# are errors; a developer's build only reports them.
option(KIVO_WARNINGS "Compile our code with the warnings below" ON)
option(KIVO_WERROR "Treat compiler warnings as errors" OFF)

if(KIVO_WARNINGS AND CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    add_compile_options(
        -Wall -Wextra -Wpedantic
        -Wnon-virtual-dtor -Woverloaded-virtual -Wcast-align -Wformat=2 -Wimplicit-fallthrough
        # g++ 12 also reports the members a designated initializer leaves out on purpose
        # (state.copyWith({.species = s})): not a fault here.
        -Wno-missing-field-initializers)
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
        add_compile_options(-Wduplicated-cond -Wlogical-op)
    endif()
    if(KIVO_WERROR)
        add_compile_options(-Werror)
    endif()
endif()
