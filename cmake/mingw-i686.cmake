# The 32-bit Windows program; its tests run under 32-bit Wine (scripts/win32-run: an i386 chroot whose
# programs this machine runs through qemu's user-mode emulation), in a prefix of the build.
set(QZ_MINGW_ARCH i686)
include(${CMAKE_CURRENT_LIST_DIR}/MingwToolchain.cmake)
set(QZ_WINE_TESTS ON)
set(QZ_WINE_RUNNER win32-run)
