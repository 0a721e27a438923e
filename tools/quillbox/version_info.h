// The version resource (RT_VERSION) that `quillbox pack --version-info KEY=VALUE` writes:
// the keys it takes, the fixed file information made from FileVersion and ProductVersion,
// and the VS_VERSIONINFO tree that Windows' Properties dialog and GetFileVersionInfo read.
#pragma once
#include <stdint.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

struct VersionField {
  std::string Key;    // one of VersionKeys(), as spelt there
  std::string Value;  // UTF-8
};

// The keys --version-info takes, in the order the resource lists them.
const std::vector<std::string>& VersionKeys();

// "KEY=VALUE" arguments as fields: a key is matched without regard to ASCII letter case
// and written as VersionKeys() spells it; unknown keys, a key given twice and values that
// are not UTF-8 are refused with PackError.
std::vector<VersionField> ParseVersionArguments(const std::vector<std::string>& arguments);

// "a.b.c.d" (one to four numbers from 0 to 65535; missing ones are 0) as four numbers.
std::optional<std::array<uint16_t, 4>> ParseVersionNumbers(const std::string& text);

// The VS_VERSIONINFO data for these fields in the language `language` with Unicode text
// (code page 1200): the fixed numbers from FileVersion and ProductVersion where they parse,
// the strings, and the translation that names the string table.
std::string BuildVersionResource(const std::vector<VersionField>& fields, uint16_t language);

// UTF-8 as UTF-16, or nothing when it is not well-formed UTF-8.
std::optional<std::u16string> Utf8ToUtf16(const std::string& utf8);
// The UTF-8 bytes of one code point (up to U+10FFFF), appended: the host tool's one encoder.
// A surrogate code point gets its three bytes too, so that UTF-16 text with a lone surrogate
// keeps it when it is read.
void AppendUtf8(std::string& out, char32_t cp);
