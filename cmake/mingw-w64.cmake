# Cross-builds for 64-bit Windows with Debian's mingw-w64 (the POSIX-threads flavour, whose
# C++ library has std::thread and std::mutex), and runs what it builds under Wine.
# QUOM_WINDOWS_PREFIX names the folder holding the libraries built for Windows.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(QUOM_WINDOWS_HOST x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${QUOM_WINDOWS_HOST}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QUOM_WINDOWS_HOST}-g++-posix)
set(CMAKE_RC_COMPILER ${QUOM_WINDOWS_HOST}-windres)
set(CMAKE_CROSSCOMPILING_EMULATOR wine)

# The compiler's own libraries linked into each program, so Wine needs no DLLs beside them.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES QUOM_WINDOWS_PREFIX)
set(CMAKE_FIND_ROOT_PATH /usr/${QUOM_WINDOWS_HOST} ${QUOM_WINDOWS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config reads only the Windows libraries' files.
set(ENV{PKG_CONFIG_LIBDIR} ${QUOM_WINDOWS_PREFIX}/lib/pkgconfig)
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
set(ENV{PKG_CONFIG_PATH} "")

# Windows 10's calls (thread descriptions); the libraries in the prefix are static ones,
# whose headers would otherwise declare their functions as DLL imports.
set(CMAKE_C_FLAGS_INIT "-D_WIN32_WINNT=0x0A00 -DU_STATIC_IMPLEMENTATION -DSODIUM_STATIC")
# GCC 12 warns wrongly about libstdc++'s own string copies once they are inlined at -O2 and
# above for this target (-Wrestrict, -Wmaybe-uninitialized); they are no findings in our code.
set(CMAKE_CXX_FLAGS_INIT "-D_WIN32_WINNT=0x0A00 -DU_STATIC_IMPLEMENTATION -DSODIUM_STATIC -Wno-restrict -Wno-maybe-uninitialized")
