# Debian packages, by what needs them.
build_packages=(g++ cmake make pkg-config qt6-base-dev libgnutls28-dev)
# The window uses Arial and Japanese text; these make it look right on Debian.
font_packages=(fonts-noto-cjk fonts-liberation2)
# strace reads a press's system calls; a FAT image mounted through FUSE stands in for a USB stick;
# a private session bus carries the notification; the Japanese locale and the C library's and
# Qt's Japanese translations give the reasons and the action names in Japanese; a virtual display
# and keys typed on it, for the test of the installed program; OpenSSH's server, client and agent,
# git and OpenSSL run README's usage block.
test_packages=(libgmp-dev openssl strace dosfstools fusefat dbus-daemon locales libc-l10n
    qt6-translations-l10n xvfb xdotool x11-utils openssh-server openssh-client git)
# A headless Wayland compositor and Qt's Wayland platform, for the Wayland smoke test.
wayland_packages=(weston qt6-wayland)
# GNOME's own shell, headless, with XWayland and the settings daemon that gives X11 programs the
# desktop's scale, for the check of the installed program on GNOME (tests/gnome-session): gjs runs
# GLib's search as the shell does, gio launches the desktop entry, dbus-monitor reads what the
# desktop is sent, and Python's D-Bus types keys through mutter.
gnome_packages=(gnome-shell gnome-settings-daemon gjs xwayland libglib2.0-bin dbus-bin python3-dbus)
# The checkers; they ask git for the list of sources. clang builds the sanitizer build, with its
# own sanitizer runtimes, so that every run proves GCC and clang.
check_packages=(clang-tidy clang-format git clang libclang-rt-14-dev)
# dpkg-shlibdeps works out the .deb's Depends; CPack asks `file` which files are programs; git
# gives the time of the last commit, which every time stamp in the .deb takes.
package_packages=(dpkg-dev file git)
# What Debian checks a package and a program with.
debian_check_packages=(lintian devscripts man-db)
# Validators of the desktop entry and the AppStream metainfo, GLib's search of desktop entries
# (through Python's GObject), and flatpak-builder, which reads the Flatpak manifest.
desktop_packages=(desktop-file-utils appstream python3-gi flatpak-builder)
# Flatpak itself, which runs the program as an app for a user of the check's own on a runtime of
# Debian's files; Python's D-Bus, for the stand-in notification daemon it talks to.
flatpak_packages=(flatpak bubblewrap python3-dbus python3-gi)
# Google Benchmark, and OpenSSL 3 as the benchmarks' yardstick.
bench_packages=(libbenchmark-dev libssl-dev)
# The Windows program: Debian's mingw-w64 cross compiler (the posix thread model, which Qt
# needs), Wine to run its tests, NSIS for its installer, wixl and msitools for its MSI, with
# faketime to stop the clock wixl dates it by, zip for the portable folder, Qt's translations,
# which it ships, and osslsigncode, which signs it where a certificate is given.
windows_packages=(g++-mingw-w64-x86-64-posix wine wine64 nsis wixl msitools faketime zip file
    cmake ninja-build qt6-translations-l10n osslsigncode)
# What builds the Windows libraries from Debian's source packages (scripts/windows-deps): the
# host's Qt for moc, rcc and uic; GNU's build tools for GnuTLS, whose Debian patches change its
# configure.ac; Wine's tablet headers, which Debian's Qt source leaves out.
windows_deps_packages=(dpkg-dev qt6-base-dev m4 autoconf automake libtool autopoint gettext gperf
    bison pkg-config libwine-dev file)
# What tries the Windows installer as a user would: a virtual display, keys pressed on it, and
# OpenSSL and unzip to read what it left; what reads the program's manifest and checks its XML.
windows_test_packages=(xvfb xdotool x11-utils openssl unzip icoutils libxml2-utils)
# The arm64 program: Debian's cross compiler and its arm64 libraries, installed beside the host's
# through multiarch, and qemu to run its tests.
arm64_packages=(g++-aarch64-linux-gnu qt6-base-dev:arm64 libgnutls28-dev:arm64 libgmp-dev:arm64
    qemu-user-static)
