# The 64-bit Windows program; its tests run under wine64 (scripts/wine-run, in a prefix of the build).
set(QZ_MINGW_ARCH x86_64)
include(${CMAKE_CURRENT_LIST_DIR}/MingwToolchain.cmake)
set(QZ_WINE_TESTS ON)
set(QZ_WINE_RUNNER wine-run)
