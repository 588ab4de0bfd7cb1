# The 32-bit Windows program. It is built and its imports are checked; 32-bit programs do not run here.
set(QZ_MINGW_ARCH i686)
include(${CMAKE_CURRENT_LIST_DIR}/MingwToolchain.cmake)
