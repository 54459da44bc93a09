# Cross build for 64-bit Windows with Debian's mingw-w64 (the -posix compilers: the others lack
# std::thread). Everything links statically, so each program is one .exe with no DLLs beside it.
#
#   GATEHOUSE_WINDOWS_DEPS  the folder scripts/windows-deps.sh filled (curl, libcrypto, bzip2, ...)
#   GATEHOUSE_WINEPREFIX    the Wine prefix the tests run in (scripts/build-windows.sh makes it)
# Both may also come from the environment.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(_triple x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${_triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_triple}-g++-posix)
set(CMAKE_RC_COMPILER ${_triple}-windres)
set(CMAKE_AR ${_triple}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${_triple}-ranlib CACHE FILEPATH "")

foreach(_var GATEHOUSE_WINDOWS_DEPS GATEHOUSE_WINEPREFIX)
  if(NOT ${_var} AND DEFINED ENV{${_var}})
    set(${_var} $ENV{${_var}})
  endif()
endforeach()
# try_compile projects see these too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES GATEHOUSE_WINDOWS_DEPS GATEHOUSE_WINEPREFIX)

set(CMAKE_FIND_ROOT_PATH /usr/${_triple} ${GATEHOUSE_WINDOWS_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# The host's .pc files describe Linux libraries; none of them apply here.
set(ENV{PKG_CONFIG_LIBDIR} "${GATEHOUSE_WINDOWS_DEPS}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")

set(OPENSSL_USE_STATIC_LIBS TRUE)
set(CMAKE_C_FLAGS_INIT "-DCURL_STATICLIB")
set(CMAKE_CXX_FLAGS_INIT "-DCURL_STATICLIB")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_C_STANDARD_LIBRARIES "-lbcrypt -lcrypt32 -lws2_32 -ladvapi32 -lsecur32 -luser32 -lgdi32 -lshell32"
    CACHE STRING "")
set(CMAKE_CXX_STANDARD_LIBRARIES "${CMAKE_C_STANDARD_LIBRARIES}" CACHE STRING "")

# Wine 8 runs 64-bit programs through its wine64 loader, which is not on PATH.
if(GATEHOUSE_WINEPREFIX)
  set(CMAKE_CROSSCOMPILING_EMULATOR env;WINEPREFIX=${GATEHOUSE_WINEPREFIX};WINEDEBUG=-all;/usr/lib/wine/wine64)
endif()
