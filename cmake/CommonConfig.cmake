# Settings every target of ours shares, and the minimum versions of what we build on.
set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
set(CMAKE_EXPORT_COMPILE_COMMANDS ON)
if(NOT CMAKE_BUILD_TYPE AND NOT CMAKE_CONFIGURATION_TYPES)
  set(CMAKE_BUILD_TYPE RelWithDebInfo CACHE STRING "Build type" FORCE)
endif()

find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
  set(CMAKE_CXX_COMPILER_LAUNCHER ${CCACHE_PROGRAM})
  set(CMAKE_C_COMPILER_LAUNCHER ${CCACHE_PROGRAM})
endif()

find_package(PkgConfig REQUIRED)
find_package(CURL 7.88 REQUIRED)
find_package(BZip2 1.0.8 REQUIRED)
find_package(OpenSSL 3.0 REQUIRED)
find_package(pugixml 1.13 REQUIRED)
find_package(zstd 1.5 REQUIRED CONFIG)
# The shared library where the system has one; the static one in the Windows programs.
add_library(gatehouse_zstd INTERFACE)
if(TARGET zstd::libzstd_shared AND NOT WIN32)
  target_link_libraries(gatehouse_zstd INTERFACE zstd::libzstd_shared)
else()
  target_link_libraries(gatehouse_zstd INTERFACE zstd::libzstd_static)
endif()
find_package(Threads REQUIRED)

add_library(gatehouse_common INTERFACE)
target_compile_features(gatehouse_common INTERFACE cxx_std_20)
target_compile_options(gatehouse_common INTERFACE -Wall -Wextra)
target_compile_definitions(gatehouse_common INTERFACE
  QT_NO_CAST_FROM_ASCII QT_NO_CAST_TO_ASCII QT_NO_NARROWING_CONVERSIONS_IN_CONNECT
  GATEHOUSE_VERSION="${PROJECT_VERSION}")
if(WIN32)
  # Wide Windows functions only, and <windows.h> in every file before anything else, so that its
  # macros cannot rename our names in some files and not in others (see win32_prelude.h).
  target_compile_definitions(gatehouse_common INTERFACE UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX)
  target_compile_options(gatehouse_common INTERFACE
    "$<$<COMPILE_LANGUAGE:CXX>:SHELL:-include ${CMAKE_SOURCE_DIR}/src/platform/win32_prelude.h>")
endif()
if(GATEHOUSE_SANITIZE AND GATEHOUSE_TSAN)
  message(FATAL_ERROR "GATEHOUSE_SANITIZE and GATEHOUSE_TSAN cannot be combined: build them apart")
endif()
if(GATEHOUSE_TSAN)
  target_compile_options(gatehouse_common INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
  target_link_options(gatehouse_common INTERFACE -fsanitize=thread)
endif()
if(GATEHOUSE_SANITIZE)
  target_compile_options(gatehouse_common INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer
                                                    -fno-sanitize-recover=undefined)
  target_link_options(gatehouse_common INTERFACE -fsanitize=address,undefined)
endif()

# Sources of a layer are the files of its folder, so a new concern is a new file and nothing else.
# What differs between systems sits in x-posix.cpp beside x-win32.cpp; the build takes one of them.
function(gatehouse_sources out dir)
  file(GLOB _srcs CONFIGURE_DEPENDS ${dir}/*.cpp)
  if(WIN32)
    list(FILTER _srcs EXCLUDE REGEX "-posix\\.cpp$")
  else()
    list(FILTER _srcs EXCLUDE REGEX "-win32\\.cpp$")
  endif()
  set(${out} ${_srcs} PARENT_SCOPE)
endfunction()
