# The Windows tests run here under Wine: ctest starts each through it, in a Wine prefix of this
# build's own, on Qt's offscreen platform.
find_program(WINE_PROGRAM wine REQUIRED NO_CMAKE_FIND_ROOT_PATH)
set(CMAKE_CROSSCOMPILING_EMULATOR ${WINE_PROGRAM})

# Wine's drive Z: is the host's root.
function(windows_path out path)
    string(REPLACE "/" "\\" windows "Z:${path}")
    set(${out} "${windows}" PARENT_SCOPE)
endfunction()

set(dll_path)
foreach(dir ${windows_dll_dirs})
    windows_path(dir "${dir}")
    string(APPEND dll_path "${dir}\\;")
endforeach()

# Qt's offscreen platform on Windows reads the fonts of one folder; these are the fonts the window
# has on Debian, a CJK font for the Japanese texts and Arial's metric twin.
set(font_dir ${CMAKE_CURRENT_BINARY_DIR}/fonts)
file(MAKE_DIRECTORY ${font_dir})
foreach(font opentype/noto/NotoSansCJK-Regular.ttc truetype/liberation2/LiberationSans-Regular.ttf)
    if(NOT EXISTS /usr/share/fonts/${font})
        message(FATAL_ERROR "/usr/share/fonts/${font} is missing: install fonts-noto-cjk and fonts-liberation2")
    endif()
    get_filename_component(font_name ${font} NAME)
    file(CREATE_LINK /usr/share/fonts/${font} ${font_dir}/${font_name} SYMBOLIC)
endforeach()
windows_path(windows_font_dir "${font_dir}")

# Wine hands the program a variable WINEQT_X as QT_X; it passes no QT_ variable of the host's.
# Without a console, Qt's messages, the test log among them, go to standard error only when asked.
set(test_environment
    WINEPREFIX=${CMAKE_BINARY_DIR}/wine-prefix
    WINEDEBUG=-all
    # No Mono and no Gecko: the prefix is made without asking to download them.
    "WINEDLLOVERRIDES=mscoree,mshtml="
    "WINEPATH=${dll_path}"
    WINEQT_QPA_PLATFORM=offscreen
    WINEQT_QPA_FONTDIR=${windows_font_dir}
    WINEQT_FORCE_STDERR_LOGGING=1
)
