# Cross-builds for 64-bit ARM Linux (Debian's arm64) with Debian's cross compiler, against the
# arm64 libraries that multiarch installs beside the host's (qt6-base-dev:arm64,
# libgnutls28-dev:arm64). Programs that the build runs, Qt's moc and rcc among them, are the
# host's; the tests run under qemu's user-mode emulation.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

# pkg-config reads the arm64 libraries' .pc files and the architecture-free ones, never the host's.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")

# The tests run here under qemu, which finds the arm64 loader and libraries under /.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64-static -L /)
