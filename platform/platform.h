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

// A wide string literal of the system's WCHAR type (wchar_t on Windows, char16_t for the
// stand-ins): QB_WIDE("Cancel"). Adjacent literals join, so a narrow macro works inside too.
#ifdef _WIN32
#define QB_WIDE(text) L"" text
#else
#define QB_WIDE(text) u"" text
#endif
