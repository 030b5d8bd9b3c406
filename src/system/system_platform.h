// The operating system's platform: the real terminal, command interpreter,
// clock and files. Each system family has its own class in its folder, and
// what they share is in shared.cpp; SystemPlatform is the one of the
// target the build is for.
#pragma once

#ifdef _WIN32
#include "system/windows/windows_platform.h"
using SystemPlatform = WindowsPlatform;
#else
#include "system/posix/posix_platform.h"
using SystemPlatform = PosixPlatform;
#endif
