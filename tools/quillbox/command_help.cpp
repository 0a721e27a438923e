// The help text of every quillbox command, in one place: the overview's usage lines, what
// COMMAND --help prints, and what a usage error repeats after its problem.
#include "tools/quillbox/command_help.h"

#include <string.h>

namespace {

// Keeps the wording of each command in one static table and prints it in three shapes. A command's
// name is the key: PrintCommandHelp and PrintUsageLine scan the table for it, the first printing
// the full synopsis and description, the second the short synopsis. PrintOverview takes no key and
// prints the full synopsis of every row. The command line code reaches the first for -h/--help and
// the second through ReportUsageError, passing the name its TCommandLine was built with. Nothing
// here is allocated or changed, so the printers may be called in any order.
struct TCommandHelp {
  // The lookup key, compared byte for byte, so "Pack" does not find "pack". It has to equal the
  // name given to the TCommandLine constructor, since ReadCommandLine passes that one on.
  // PrintUsageLine also prints it in its hint, as in "(see quillbox list --help)".
  const char* Name;
  // Must stay free of line breaks: PrintUsageLine adds the hint and the newline directly behind
  // it. Long option lists are therefore folded into [OPTION]..., and pack's two forms are joined
  // as (PATH... | --from ARCHIVE.zip).
  const char* Line;   // the one-line synopsis that follows a usage error
  // May span several lines, but has no newline at its end, because both printers that use it add
  // their own. Continuation lines carry their indentation in the text. The 16 blanks suit the
  // overview: two blanks of prefix and the 14 characters of "quillbox pack " put the first option
  // in column 16, and the following lines start there too.
  const char* Usage;  // the synopsis, without "usage: "
  // The first line has no indentation of its own, as PrintCommandHelp's format supplies its two
  // blanks; later lines bring theirs. Unlike Usage it must end with a newline, since the format
  // adds none after it.
  const char* Help;   // the description and options, each line indented by two blanks
};

// One row per command, in the order the overview prints them. The fields are filled by position
// and all have the same type, so swapping Line and Usage would still compile. Adjacent literals
// are joined without a separator: each text line needs its own \n, and a comma between two of them
// would start the next field. A backslash meant for the reader is doubled, so \\n in the source
// prints as \n. Limits are plain text here: a change of MaxThreads has to be carried by hand into
// the "1 to 256" of pack, test and extract.
const TCommandHelp CommandHelps[] = {
    {"pack", "quillbox pack -o OUT.exe --launch NAME [OPTION]... (PATH... | --from ARCHIVE.zip)",
     "quillbox pack -o OUT.exe --launch NAME [--confirm] [--codepage N] [--stub FILE]\n"
     "                [--icon FILE.ico] [--version-info KEY=VALUE]... [--store | --level 0-12]\n"
     "                [--title TEXT] [--prompt TEXT] [--args ARGS] [--run-in unpacked|caller] [--cache]\n"
     "                [--encrypt [--password-file F]] [--threads N] PATH...\n"
     "  quillbox pack --from ARCHIVE.zip -o OUT.exe --launch NAME [--confirm] [--codepage N]\n"
     "                [--from-codepage N] [--stub FILE] [--icon FILE.ico] [--version-info KEY=VALUE]...\n"
     "                [--title TEXT] [--prompt TEXT] [--args ARGS] [--run-in unpacked|caller] [--cache]",
     "Writes a self-extracting package: the stub program followed by a ZIP archive of PATH...\n"
     "  A file PATH becomes an entry under its own base name. A folder PATH contributes its\n"
     "  contents, named relative to the folder itself, walked recursively in sorted order;\n"
     "  every sub-folder is also stored as an entry of its own (\"docs/\"), so empty folders\n"
     "  survive. Names use '/'; times are the files' modification times in local time,\n"
     "  or with SOURCE_DATE_EPOCH set in UTC and none later than it (reproducible packages).\n"
     "  Symbolic links are followed, as zip follows them: a link packs what it leads to, a\n"
     "  link that leads nowhere or back to a folder that contains it is refused.\n"
     "  -o OUT.exe      the package to write (written to a temporary name, then renamed);\n"
     "                  an earlier package there is replaced and left out of the walk,\n"
     "                  any other file among the inputs is never overwritten\n"
     "  --launch NAME   the file entry started after extraction, as you type its name;\n"
     "                  compared without regard to letter case and with '/' and '\\'\n"
     "                  alike (docs/Read.txt)\n"
     "  --confirm       ask the user before extracting and launching\n"
     "  --stub FILE     the program image in front of the archive (default: quillbox-stub.exe\n"
     "                  beside quillbox, else build/win32/launcher/quillbox-stub.exe); it must\n"
     "                  be an unsigned 32-bit Windows GUI program\n"
     "  --icon FILE.ico the package's icon instead of Quillbox's: every image of the file\n"
     "  --version-info KEY=VALUE\n"
     "                  the package's version information instead of Quillbox's, one key\n"
     "                  per option: ProductName, FileDescription, CompanyName,\n"
     "                  LegalCopyright, FileVersion, ProductVersion, OriginalFilename (UTF-8\n"
     "                  text); FileVersion and ProductVersion of the form 1.2.3.4 also give\n"
     "                  the numbers that Explorer shows\n"
     "  --title TEXT    the caption of the question, the progress window and every box\n"
     "                  (default: the ProductName of --version-info, else the package's\n"
     "                  file name without .exe)\n"
     "  --prompt TEXT   the question of --confirm; \\n starts a new line, \\\\ is a backslash\n"
     "                  (default: NAME will be extracted and launched! Continue?)\n"
     "  --args ARGS     put ARGS, as written, before the package's own arguments on the\n"
     "                  program's command line (Windows quoting: \"two words\", \\\")\n"
     "  --run-in unpacked|caller\n"
     "                  the program's current folder: its own among the unpacked files, or\n"
     "                  the caller's (the default)\n"
     "  --cache         unpack on the first run only, into %LOCALAPPDATA%\\Quillbox\\<title>\\<id>,\n"
     "                  and start from there later (delete that folder to remove it)\n"
     "  --store         store every entry uncompressed\n"
     "  --level 0-12    deflate level (default 9); 10 to 12 are libdeflate's stronger and\n"
     "                  slower levels (the Linux tool only); an entry that deflate does not\n"
     "                  make smaller is stored\n"
     "  --threads N     compress on N threads, 1 to 256 (default: one per processor), a\n"
     "                  large file in 1 MiB pieces on several at once; the package is the\n"
     "                  same whatever N is. On a terminal a line shows\n"
     "                  how much of the files' bytes is compressed.\n"
     "  --codepage N    write the names in Windows code page N (1252 Western Europe and\n"
     "                  the Americas, 1250 Central Europe, 1251 Cyrillic, 1253 Greek, 1254\n"
     "                  Turkish, 1257 Baltic, 932 Japanese, 936/950 Chinese, 949 Korean),\n"
     "                  each beside its UTF-8 form (the Info-ZIP Unicode Path field), for\n"
     "                  ZIP readers that know no UTF-8 names. Default: every name in\n"
     "                  UTF-8, marked so (flag bit 11), which every current reader and the\n"
     "                  launcher on any Windows read in any language.\n"
     "  --encrypt       encrypt every file entry with a password, traditionally, as\n"
     "                  'zip -P' does; the password is asked twice on the terminal\n"
     "                  without echo, or is the first line of --password-file F.\n"
     "                  A password acts as its first 99 characters.\n"
     "                  WEAK: this cipher keeps out only the casual reader. And the\n"
     "                  launcher never decrypts (it has no password): a package made\n"
     "                  with --encrypt starts nothing when it is run; it is a\n"
     "                  password-protected archive for 'quillbox extract --password'.\n"
     "  Refused, naming the file: names Windows cannot create (CON, PRN, AUX, NUL, COM1-9,\n"
     "  LPT1-9 and CONIN$/CONOUT$ with any extension, < > : \" | ? *, control characters,\n"
     "  a backslash, a name ending in a dot or a blank), names that differ only in letter\n"
     "  case, characters the code page lacks, and an output that is one of the inputs.\n"
     "  Limits: at most 65535 entries, names of at most 511 bytes, files and the package\n"
     "  below 2 GiB. To sign a package, sign the finished package (signtool, osslsigncode),\n"
     "  never the stub before packing.\n"
     "\n"
     "  With --from ARCHIVE.zip the package is made from an existing ZIP archive instead of\n"
     "  PATHs: every entry is copied as it is (headers, data, encryption header and data\n"
     "  descriptor byte for byte, in the archive's order, nothing recompressed), then come the\n"
     "  settings, a new central directory with the archive's fields and the end record. The\n"
     "  archive's comment is kept (dropped, with a note, only when the launcher could not\n"
     "  find the package's end behind it). An archive behind a prefix is read as well.\n"
     "  Each name is read as its writer meant it: UTF-8 under flag bit 11 or in an Info-ZIP\n"
     "  Unicode Path field, UTF-8 when made on Unix and valid UTF-8, else code page 437 or\n"
     "  the one --from-codepage N names; it is stored in UTF-8 (or in --codepage N). A\n"
     "  leading \"./\" is dropped and the entry \"./\" left out. --launch is matched against\n"
     "  the names in UTF-8.\n"
     "  Refused, naming the entry: every name pack refuses from a folder (and '..', rooted\n"
     "  names, drives), two entries that would be one file (letter case, '\\' or doubled\n"
     "  separators, \"./\", the same name twice), ZIP64 and multi-disk archives, methods\n"
     "  other than stored and deflated, names of 512 bytes or more, more than 65535 entries,\n"
     "  a package of 2 GiB or more, local headers that disagree with the central directory.\n"},
    {"list", "quillbox list [--codepage N] [--password-file F | --password P] PACKAGE",
     "quillbox list PACKAGE [--codepage N] [--password-file F | --password P]",
     "Opens PACKAGE as the launcher does and prints one line per entry (index, packed and\n"
     "  unpacked size, '*' when encrypted, the name as stored), then which entry is\n"
     "  launched and whether the user is asked first. A file that is no\n"
     "  package (a ZIP or ZIP64 archive, the launcher alone, a folder) or a damaged one is\n"
     "  named for what it is, with exit code 1; so is a launch entry that the launcher would\n"
     "  refuse (no such entry, a folder, a path out of its folder).\n"
     "  With a password (the first line of F, or P), an encrypted entry is marked '+' when\n"
     "  the password passes its header check and '-' when not; one wrong password in 256\n"
     "  passes that check too, so only 'quillbox test --password' proves it.\n"
     "  --codepage N  the code page of names that carry no UTF-8 form (no flag bit 11, no\n"
     "                Unicode Path field); default 437, on Windows the ANSI code page\n"},
    {"test", "quillbox test [--codepage N] [--password-file F | --password P] [--threads N] PACKAGE",
     "quillbox test PACKAGE [--codepage N] [--password-file F | --password P] [--threads N]",
     "Decodes every entry of PACKAGE without writing anything and checks its CRC-32;\n"
     "  names every skipped entry and how many entries verified. Exit 0 when every entry\n"
     "  verified, 1 on a failure (a name that extract would refuse included), named with its\n"
     "  entry, or a launch entry that the launcher would refuse, 2 when entries were skipped.\n"
     "  --codepage N       the code page of names that carry no UTF-8 form, as for list\n"
     "  --threads N        test on N threads, 1 to 256 (default: one per processor); the\n"
     "                     messages, their order and the exit code are the same for any N\n"
     "  --password-file F  decrypt encrypted entries with the first line of F\n"
     "  --password P       the same with P itself, which other users may see in the\n"
     "                     process list: prefer --password-file\n"
     "  A password acts as its first 99 characters. An encrypted entry that the password\n"
     "  does not open is skipped as \"wrong password\" (\"encrypted\" without one).\n"},
    {"extract", "quillbox extract [OPTION]... PACKAGE DIR",
     "quillbox extract PACKAGE DIR [--keep-existing] [--only-newer] [--flat]\n"
     "                [--codepage N] [--password-file F | --password P] [--threads N]",
     "Extracts every entry of PACKAGE below DIR (created when missing), overwriting existing\n"
     "  files and keeping folder names unless told otherwise; names every skipped entry and\n"
     "  why (CRC mismatch, existing file kept, encrypted, wrong password), then how many\n"
     "  became verified files and how many were kept and skipped. Exit 0 when every entry\n"
     "  became a verified file, 1 on a failure, named with its entry, 2 when entries were\n"
     "  kept or skipped. Files and folders get their entries' times.\n"
     "  --keep-existing  leave files that already exist untouched (counted as kept)\n"
     "  --only-newer     replace an existing file only when the entry is newer\n"
     "  --flat           put every file directly into DIR, dropping folder names\n"
     "  --codepage N     the code page of names that carry no UTF-8 form, as for list\n"
     "  --threads N      extract on N threads, 1 to 256 (default: one per processor); the\n"
     "                   files, the messages, their order and the exit code are the same\n"
     "                   for any N\n"
     "  --password-file F  decrypt encrypted entries with the first line of F\n"
     "  --password P       the same with P itself, which other users may see in the\n"
     "                     process list: prefer --password-file\n"
     "  A password acts as its first 99 characters. An encrypted entry that the password\n"
     "  does not open is skipped as \"wrong password\" (\"encrypted\" without one).\n"},
};

}  // namespace

// ReadCommandLine calls this with stdout once CLI11 has parsed the arguments, and then ends the
// command with exit code 0. It does so before looking at unknown options, so --help beside one of
// those still prints the help, while an option lacking its value is reported as an error instead.
// command must not be null, because it goes straight to strcmp.
void PrintCommandHelp(const char* command, FILE* to) {
  // The scan doesn't stop at a match, so two rows with one name would both be printed, and a name
  // without a row prints nothing and reports nothing. The texts are passed as arguments of %s, not
  // as the format: pack's help contains %LOCALAPPDATA%, whose percent signs would otherwise be
  // read as conversions.
  for (const TCommandHelp& c : CommandHelps)
    if (strcmp(c.Name, command) == 0) fprintf(to, "usage: %s\n\n  %s", c.Usage, c.Help);
}

// The second half of a usage error: ReportUsageError has already written the problem to stderr and
// supplies the exit code 1. With --threads registered as a value option, "quillbox test
// --threads=" gives "quillbox test: --threads needs a value", and this line follows with test's
// short synopsis.
void PrintUsageLine(const char* command, FILE* to) {
  // For a name that has no row, the problem line stands alone, without a synopsis or a pointer to
  // --help.
  for (const TCommandHelp& c : CommandHelps)
    if (strcmp(c.Name, command) == 0) fprintf(to, "usage: %s (see quillbox %s --help)\n", c.Line, c.Name);
}

// Needs no change when a command is added: a new row in the table shows up here by itself. Only
// Usage is taken from each row, which leaves the descriptions to COMMAND --help.
void PrintOverview(FILE* to) {
  // Ends with a single newline, so the first synopsis follows "Commands:" without a blank line.
  fprintf(to, "quillbox: makes and inspects Quillbox self-extracting packages.\n\nCommands:\n");
  // The two blanks go before the first line of each Usage only. Pack's second form has the same
  // two blanks inside its text, so both forms start in one column; a different prefix here would
  // need the same change there. The four rows give 11 lines: seven for pack, one each for list and
  // test, two for extract.
  for (const TCommandHelp& c : CommandHelps) fprintf(to, "  %s\n", c.Usage);
  // The leading newline sets this off from the last synopsis. The text is itself the format
  // string, with no arguments, so a percent sign added to it would have to be written as %%. What
  // it says about '=' and '--' describes ReadCommandLine: its first pass splits at '=' only in
  // arguments that begin with two dashes, and stops at a bare "--". A change to either rule there
  // has to be repeated in this wording.
  fprintf(to, "\nAn option's value follows it (--level 6) or its '=' (--level=6); after '--' every\n"
              "argument is a PATH, PACKAGE or DIR, also one that begins with '-'.\n"
              "quillbox COMMAND --help describes one command; quillbox --version prints the version.\n");
}
