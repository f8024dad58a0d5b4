# Cross-build for Windows x86-64 with Debian's MinGW-w64 (the posix thread model, which has
# std::thread, std::jthread and std::stop_token). The Windows builds of libcurl, RE2 and
# GoogleTest, and a link to Debian's Boost headers, sit in ORRELIN_WINDOWS_DEPS, where
# scripts/install-windows-deps puts them.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(_triple x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${_triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_triple}-g++-posix)
set(CMAKE_RC_COMPILER ${_triple}-windres)
set(CMAKE_AR ${_triple}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${_triple}-gcc-ranlib-posix CACHE FILEPATH "")

if(NOT ORRELIN_WINDOWS_DEPS)
  if(DEFINED ENV{ORRELIN_WINDOWS_DEPS})
    set(ORRELIN_WINDOWS_DEPS "$ENV{ORRELIN_WINDOWS_DEPS}")
  else()
    set(ORRELIN_WINDOWS_DEPS "$ENV{HOME}/.cache/orrelin-windows-deps")
  endif()
endif()
set(ORRELIN_WINDOWS_DEPS "${ORRELIN_WINDOWS_DEPS}" CACHE PATH "Windows builds of the libraries")
# try_compile projects see the same settings.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ORRELIN_WINDOWS_DEPS)

# Never the Linux system folders: they hold glibc's headers and Linux libraries.
set(CMAKE_FIND_ROOT_PATH /usr/${_triple} "${ORRELIN_WINDOWS_DEPS}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Windows 10 APIs; no min/max macros; a debug object of Beast code has more sections than
# the default object format allows.
set(CMAKE_C_FLAGS_INIT "-D_WIN32_WINNT=0x0A00 -DWINVER=0x0A00 -DNOMINMAX -DWIN32_LEAN_AND_MEAN")
# GCC 12 warns falsely about overlapping copies in libstdc++'s string concatenation when it
# inlines deeply (GCC bug 105329); the MinGW build meets it in several files.
# libstdc++ 12's own semaphore (atomic waits without a futex) loses wake-ups on Windows: the
# destructor of a std::stop_callback whose callback runs at that moment on another thread
# (a cancel racing the end of a wait) then hangs for ever. The POSIX semaphore of
# winpthreads does not; every translation unit must use the same one.
set(CMAKE_CXX_FLAGS_INIT
    "${CMAKE_C_FLAGS_INIT} -Wa,-mbig-obj -Wno-restrict -D_GLIBCXX_USE_POSIX_SEMAPHORE=1")
# One self-contained .exe: no libstdc++, libgcc or winpthread DLLs beside it. Threads get the
# 8 MiB stack that they have on Linux (Windows' default is 1 MiB, which deeply nested JSON
# documents of up to 10000 levels overflow).
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -Wl,--stack,8388608")

# ctest and gtest_discover_tests run the .exe files through Wine.
set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run")
