# Cross-compiles for macOS with Zig's clang and its macOS libc, so that a
# Linux machine builds the tool through CMake's own APPLE branch. The settings
# come from the environment, which CMake's compiler checks see too:
#   SYSCTL_MACOS_TOOLS  a folder with the wrappers zig-c++, zig-ar, zig-ranlib
#   SYSCTL_MACOS_SDK    a folder holding Security.framework (headers and a .tbd),
#                       CoreFoundation.framework, and include/os/log.h
# scripts/macos-check makes both.
set(CMAKE_SYSTEM_NAME Darwin)
set(CMAKE_CXX_COMPILER "$ENV{SYSCTL_MACOS_TOOLS}/zig-c++")
set(CMAKE_AR "$ENV{SYSCTL_MACOS_TOOLS}/zig-ar" CACHE FILEPATH "")
set(CMAKE_RANLIB "$ENV{SYSCTL_MACOS_TOOLS}/zig-ranlib" CACHE FILEPATH "")
set(CMAKE_CXX_FLAGS_INIT "-F$ENV{SYSCTL_MACOS_SDK} -isystem $ENV{SYSCTL_MACOS_SDK}/include")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-F$ENV{SYSCTL_MACOS_SDK}")
# The debug map names each object file with its time of building: a release
# carries no symbols, so two builds of one commit are the same bytes.
set(CMAKE_EXE_LINKER_FLAGS_RELEASE_INIT "-s")
# No SDK of Apple's here: CMake must not look for one.
set(CMAKE_OSX_SYSROOT "" CACHE PATH "")
set(CMAKE_OSX_ARCHITECTURES "" CACHE STRING "")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
