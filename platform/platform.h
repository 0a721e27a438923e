// The one platform seam: every Windows call the engine, the file utilities and the
// launcher make comes through this header. On Windows it is the system headers; elsewhere
// it is our own POSIX stand-ins for exactly that subset (posix_win.h).
#pragma once

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <shellapi.h>
#include <tlhelp32.h>
#else
#include "platform/posix_win.h"
#endif
