# The same sources give the same binary wherever they are built: no folder of the build in what
# the compiler writes (debug information, __FILE__), and so the same build id. Of two maps that
# match, GCC takes the one given last, so the build folder, inside the sources, comes second.
add_compile_options(
    -ffile-prefix-map=${CMAKE_SOURCE_DIR}/=
    -ffile-prefix-map=${CMAKE_BINARY_DIR}/=
)
# GNU ld for Windows writes the time of the link into the program's headers unless told not to.
if(WIN32)
    add_link_options(LINKER:--no-insert-timestamp)
endif()
