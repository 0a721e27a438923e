// Entry names between the host and the machine that runs the package: recoding a UTF-8 name
// into the ANSI code page that the launcher's file calls will read it in, the Info-ZIP
// Unicode Path extra field that carries the true name beside it, and names made safe to show.
#pragma once
#include <stdint.h>

#include <optional>
#include <string>

// The code page used when `pack` is given none: the machine's ANSI code page on Windows,
// 0 (none: only plain ASCII names can be packed) elsewhere.
int DefaultCodepage();

bool IsPlainAscii(const std::string& bytes);

// The UTF-8 name in code page `codepage` (1252, 1251, 932, ...). Throws PackError naming
// the file when the code page cannot represent it, or, with codepage 0, when the name is
// not plain ASCII (the message explains --codepage and lists the common code pages).
std::string EncodeName(const std::string& utf8, int codepage);

// The Info-ZIP Unicode Path extra field (tag 0x7075, version 1, CRC-32 of `stored`, then
// the UTF-8 name), ready to append to an extra field.
std::string UnicodePathField(const std::string& stored, const std::string& utf8);

// The UTF-8 name that a Unicode Path field in `extra` gives for `stored`, when the field is
// well formed and its CRC matches the stored bytes.
std::optional<std::string> UnicodePathName(const std::string& stored, const std::string& extra);

// `bytes` with every byte outside printable ASCII shown as an escape (\xNN), so that no
// name can move the cursor or rewrite a terminal line.
std::string EscapeName(const std::string& bytes);

// What list, test and extract show for an entry: the Unicode Path name when it holds
// (printable characters only), else the escaped stored bytes.
std::string DisplayName(const std::string& stored, const std::string& extra);
