# Warnings for the project's own targets; link `project_warnings` PRIVATE.
option(WARNINGS_AS_ERRORS "Treat compiler warnings as errors" OFF)

add_library(project_warnings INTERFACE)
target_compile_options(project_warnings INTERFACE
    -Wall                # the common set
    -Wextra              # unused parameters, missing initialisers, ...
    -Wpedantic           # stay within ISO C++
    -Wshadow             # a local that hides another is a misread waiting to happen
    -Wconversion         # silent narrowing, e.g. qint64 sizes into int
    -Wsign-conversion    # the same between signed and unsigned
    -Wold-style-cast     # casts say what they do
    -Wnon-virtual-dtor   # Qt subclasses are deleted through base pointers
    -Wformat=2           # printf-style format strings
    $<$<BOOL:${WARNINGS_AS_ERRORS}>:-Werror>
)
