// Entry names between the host and the machine that runs the package: UTF-8 names under
// flag bit 11, or, for old readers, a name recoded into a Windows code page with the Info-ZIP
// Unicode Path extra field that carries the true name beside it; the names that other ZIP
// writers give (flagged, with a Unicode Path field, or in a code page); the names Windows
// cannot create or would take for one another; and names made safe to show.
#pragma once
#include <stdint.h>

#include <optional>
#include <string>

// The code page a name is stored in when `pack` is given none: 0, which stands for UTF-8
// under flag bit 11 (every current reader takes it so, whatever its machine's code page).
constexpr int Utf8Names = 0;

// The code page of names that carry no sign of theirs (no bit 11, no Unicode Path field):
// APPNOTE's rule is IBM PC code page 437, what MS-DOS and the early Windows writers used.
constexpr int ZipDefaultCodepage = 437;

// Throws PackError unless names can be written in `codepage`: this system must know it, and
// it must keep plain ASCII as it is (the launcher and the ZIP format read '/', '.' and the
// letters as ASCII bytes).
void RequireCodepage(int codepage);

bool IsPlainAscii(const std::string& bytes);
bool IsValidUtf8(const std::string& bytes);

// The UTF-8 name in code page `codepage` (1252, 1251, 932, ...), or as it is with
// Utf8Names. Throws PackError naming the file when the code page cannot represent it, or
// when the name is not valid UTF-8.
std::string EncodeName(const std::string& utf8, int codepage);

// The same without the throw: "" with `stored` set, or why the name cannot be stored (the
// message without the name, for callers that name the file another way).
std::string EncodeNameProblem(const std::string& utf8, int codepage, std::string& stored);

// Why the launcher would not create the file under its true name although `stored` (the
// name in `codepage`) is right: in a double-byte code page the second byte of a character
// may be '\' or an ASCII letter, which the launcher's canonical form takes for a folder
// separator or raises to upper case. "" when the name arrives intact.
std::string LauncherNameProblem(const std::string& utf8, int codepage);

// Why Windows could not create a file or folder of this UTF-8 entry name ('/' separators,
// a folder's name ends in '/') inside the folder it is unpacked to: a rooted name, a drive,
// a '..' or '.' component, a reserved device name as a component, a character Windows
// forbids, a control character, a backslash, a component ending in a dot or a blank, an
// empty component. "" when Windows can create it.
std::string WindowsNameProblem(const std::string& utf8);

// The key under which a case-insensitive file system finds the name: every letter raised
// (full Unicode where the system's tables allow it, ASCII always), the folder's '/' at the
// end dropped. Two entries with one key land on one file on Windows.
std::string CaseFoldedName(const std::string& utf8);

// The key of the file a name lands on in any reader: '\' taken as '/', as the launcher
// and Windows take it, empty and '.' components dropped, then CaseFoldedName. Two entries
// with one key would be written to one file (or a file and a folder to one place).
std::string LandingKey(const std::string& utf8);

// The UTF-8 name of an archive's entry, as its writer meant the bytes `raw`: under flag bit
// 11 they are UTF-8; else a Unicode Path field (central `extra`, then `localExtra`) whose
// CRC matches them gives the name; else, from a made-by host of 3 (Unix), bytes that are
// valid UTF-8 are taken as such (Info-ZIP zip on Linux, Archive::Zip and advzip write them
// unmarked); else they are in `codepage`. "" with `utf8` set, or why the name cannot be read.
std::string ArchiveNameProblem(const std::string& raw, uint16_t flags, uint16_t madeBy, const std::string& extra,
                               const std::string& localExtra, int codepage, std::string& utf8);

// The Info-ZIP Unicode Path extra field (tag 0x7075, version 1, CRC-32 of `stored`, then
// the UTF-8 name), ready to append to an extra field.
std::string UnicodePathField(const std::string& stored, const std::string& utf8);

// The UTF-8 name that a Unicode Path field in `extra` gives for `stored`, when the field is
// well formed and its CRC matches the stored bytes.
std::optional<std::string> UnicodePathName(const std::string& stored, const std::string& extra);

// `bytes` with every byte outside printable ASCII shown as an escape (\xNN), so that no
// name can move the cursor or rewrite a terminal line.
std::string EscapeName(const std::string& bytes);

// A UTF-8 name as it is when it is valid UTF-8 free of control and direction-changing
// characters, else escaped as EscapeName does: for messages that name a file.
std::string ShownName(const std::string& utf8);

// What list, test and extract show for an entry: the Unicode Path name when it holds
// (printable characters only), else the escaped stored bytes.
std::string DisplayName(const std::string& stored, const std::string& extra);
