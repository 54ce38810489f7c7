// The one way our Win32 sources take in <windows.h>. It defines CreateFile as a
// macro, which would rename PortSystem::CreateFile in every file that sees both,
// so the macro goes; we call CreateFileW by its own name.
#pragma once
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#undef CreateFile
