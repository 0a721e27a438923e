// The one UTF-8 <-> UTF-16 conversion of the launcher side, and the system's form of a path:
// names are UTF-8 inside the engine and the launcher and reach the file system as UTF-16
// through the wide functions, here at the sys/ boundary.
#pragma once
#include <stdint.h>
#include "platform/platform.h"
#include "sys/text.h"

// UTF-8 (to its NUL) as NUL-terminated UTF-16 in wide (capacity units, the NUL included);
// false when the text is not valid UTF-8 (a stray or missing continuation byte, an overlong
// form, a surrogate, a code point past U+10FFFF) or does not fit.
bool Utf8ToWide(const char* utf8, WCHAR* wide, int32_t capacity);
// UTF-16 (to its NUL) as NUL-terminated UTF-8 in utf8 (capacity bytes, the NUL included);
// false for a lone surrogate or a text that does not fit.
bool WideToUtf8(const WCHAR* wide, char* utf8, int32_t capacity);
// True when the count bytes at text are valid UTF-8 and hold no NUL.
bool IsValidUtf8(const char* text, int32_t count);

// A path in the form the wide file functions take. An absolute path is made full (".", ".."
// and '/' resolved by the system) and given the \\?\ prefix (\\?\UNC\ for \\server\share),
// so that no length limit of the system's path parsing applies; a name is then refused only
// where the file system itself refuses it.
constexpr int32_t WidePathCapacity = TextCapacity + 8;
struct TWidePath {
  WCHAR Chars[WidePathCapacity];
};
// False when path is no valid UTF-8, or its full form does not fit.
bool ToSystemPath(const char* path, TWidePath& system);
