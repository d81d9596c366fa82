# Hardening for every target of the project, as Debian's dpkg-buildflags and the OpenSSF Compiler
# Options Hardening Guide for C and C++ give it: the program holds a private key in memory, and
# these turn many memory faults into a clean stop instead of a way in. Each flag is used where the
# compiler and linker take it. Included before the targets are made, so that the objects Qt's
# tools generate (moc, rcc) get them too.
option(HARDENING "Compile and link with the hardening flags" ON)
# The sanitizers check more than the fortified functions do, and do not work with them.
option(HARDENING_FORTIFY "Use _FORTIFY_SOURCE=3 in optimised builds" ON)

if(NOT HARDENING)
    return()
endif()

include(CheckCXXCompilerFlag)
include(CheckLinkerFlag)
include(CheckPIESupported)

set(compile_flags
    -fstack-protector-strong  # a canary before the return address of functions with buffers
    -fstack-clash-protection  # large stack allocations probe page by page, never jump the guard
    -fcf-protection=full      # CET: indirect branches and returns checked where the CPU can
    -mbranch-protection=standard  # arm64's own: BTI landing pads and signed return addresses
)
# Windows probes every stack allocation larger than a page already (___chkstk_ms), and MinGW's GCC
# 12 stops with an internal error on some functions built with the flag.
if(WIN32)
    list(REMOVE_ITEM compile_flags -fstack-clash-protection)
endif()
# A flag counts only where the compiler takes it without a word: clang warns of another
# processor's flag (-mbranch-protection on x86) and ignores it, and -Werror would then stop every
# object.
set(CMAKE_REQUIRED_FLAGS -Werror)
foreach(flag ${compile_flags})
    string(MAKE_C_IDENTIFIER "HAVE_${flag}" have_flag)
    check_cxx_compiler_flag(${flag} ${have_flag})
    if(${have_flag})
        add_compile_options(${flag})
    endif()
endforeach()
unset(CMAKE_REQUIRED_FLAGS)

# Bounds checks in libstdc++ (operator[] of vector, string, span...): an overrun aborts.
add_compile_definitions(_GLIBCXX_ASSERTIONS)

# Checked memcpy, read, printf and the like; level 3 also knows sizes computed at run time. The
# checks need the optimiser, so Debug goes without them. Undefined first: a toolchain may already
# define another level.
if(HARDENING_FORTIFY)
    add_compile_options("$<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=3>")
endif()

# A position-independent executable, so that address-space randomisation moves the program too.
check_pie_supported(LANGUAGES CXX)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)

# MinGW keeps the stack protector's and the fortified functions' code in libssp, which the link
# brings in when it is given the flag too.
if(WIN32)
    add_link_options(-fstack-protector-strong)
endif()

foreach(flag
    LINKER:-z,relro           # relocations read-only once the program has started
    LINKER:-z,now             # every symbol bound at start: no lazily written table to overwrite
    LINKER:-z,noexecstack     # the stack is never executable
    LINKER:--dynamicbase      # Windows: the program and its DLLs move with address randomisation,
    LINKER:--high-entropy-va  # anywhere in the 64-bit address space,
    LINKER:--nxcompat         # and data is never executable (DEP)
)
    string(REPLACE "LINKER:" "" option ${flag})
    string(MAKE_C_IDENTIFIER "HAVE_LINKER_${option}" have_flag)
    check_linker_flag(CXX ${flag} ${have_flag})
    if(${have_flag})
        add_link_options(${flag})
    endif()
endforeach()
