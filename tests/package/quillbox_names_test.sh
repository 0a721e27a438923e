#!/bin/sh
# quillbox pack and the names of entries: --codepage writes each name in a Windows code
# page with the Info-ZIP Unicode Path field beside it, and Info-ZIP's unzip, 7-Zip and
# Python read the true names back; then the tables of what pack refuses (names Windows
# cannot create, names that differ only in letter case, names the code page lacks, an
# output that is one of the inputs), each with one line on stderr that names the file, a
# nonzero exit and no package left, whole or partial.
# usage: quillbox_names_test.sh PATH-TO-QUILLBOX PATH-TO-QB_MAKE_TEST_STUB
set -u
QB=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
MAKESTUB=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
# The oracles print names in the locale's character set.
export LC_ALL=C.UTF-8
WORK=$(mktemp -d /dev/shm/quillbox-names.XXXXXX)
trap 'rm -rf "$WORK"' EXIT
cd "$WORK" || exit 1
FAILURES=0
fail() { echo "FAIL: $*"; FAILURES=$((FAILURES + 1)); }

"$MAKESTUB" stub.bin || { echo "FAIL: cannot make the stand-in stub"; exit 1; }

# The tree's names, relative, a folder's with '/' at the end, sorted.
tree_names() { (cd "$1" && find . -mindepth 1 \( -type d -printf '%P/\n' -o -printf '%P\n' \)) | sort; }

# names_agree PACKAGE TREE: unzip and 7-Zip list the tree's true names, test the package
# clean and unpack it to the tree, byte for byte.
names_agree() {
  package=$1 tree=$2
  tree_names "$tree" > want.txt
  unzip -Z1 "$package" 2> /dev/null | sort > unzip-names.txt
  cmp -s want.txt unzip-names.txt || fail "unzip lists other names for $package: $(cat unzip-names.txt)"
  # 7-Zip shows folders without their '/'.
  7z l -slt "$package" 2> /dev/null | sed -n 's/^Path = //p' | tail -n +2 | sort > 7z-names.txt
  sed 's|/$||' want.txt | sort | cmp -s - 7z-names.txt || fail "7z lists other names for $package: $(cat 7z-names.txt)"
  unzip -t "$package" > unzip.log 2>&1 || fail "unzip -t $package exits $?: $(cat unzip.log)"
  grep -q 'No errors detected' unzip.log || fail "unzip -t $package: $(cat unzip.log)"
  7z t -tzip "$package" > 7z.log 2>&1 || fail "7z t $package exits $?: $(cat 7z.log)"
  grep -q 'Everything is Ok' 7z.log || fail "7z t $package: $(cat 7z.log)"
  rm -rf unpacked unpacked7 && mkdir unpacked
  unzip -q "$package" -d unpacked > /dev/null 2>&1 || fail "unzip of $package"
  diff -r "$tree" unpacked > /dev/null || fail "unzip of $package does not give the tree $tree back"
  7z x -ounpacked7 "$package" > /dev/null 2>&1 || fail "7z x of $package"
  diff -r "$tree" unpacked7 > /dev/null || fail "7z x of $package does not give the tree $tree back"
}

# fields_hold PACKAGE CODEPAGE TREE: Python reads every header itself: flag bit 11 clear,
# the stored name in the code page, and in the local and the central header a Unicode
# Path field (version 1, CRC-32 of the stored name, the UTF-8 name) exactly when the name
# is not plain ASCII. Python's zipfile reads that field itself only from 3.12 on; where it
# does, its names must be the true ones.
fields_hold() {
  tree_names "$3" > want.txt
  python3 - "$1" "$2" want.txt > python.log 2>&1 << 'EOF' || fail "python on $1: $(cat python.log)"
import struct, sys, zipfile, zlib
package, codepage, want = sys.argv[1], "cp" + sys.argv[2], open(sys.argv[3], encoding="utf-8").read().split()

def unicode_path(extra):
    while len(extra) >= 4:
        tag, size = struct.unpack("<HH", extra[:4])
        if tag == 0x7075:
            return extra[4:4 + size]
        extra = extra[4 + size:]
    return None

problems = []
names = []
with zipfile.ZipFile(package) as z, open(package, "rb") as raw:
    for info in z.infolist():
        raw.seek(info.header_offset)
        local = raw.read(30)
        name_length, extra_length = struct.unpack("<HH", local[26:30])
        local_name = raw.read(name_length)
        local_extra = raw.read(extra_length)
        stored = local_name
        true = None
        for where, extra in (("local", local_extra), ("central", info.extra)):
            field = unicode_path(extra)
            if field is None:
                continue
            version, crc = struct.unpack("<BI", field[:5])
            if version != 1 or crc != zlib.crc32(stored):
                problems.append(f"{where} field of {stored!r}: version {version}, crc {crc:08x}")
            true = field[5:].decode("utf-8")
            if stored.decode(codepage) != true:
                problems.append(f"{stored!r} is not {true!r} in {codepage}")
        if true is None:
            if not stored.isascii():
                problems.append(f"{stored!r} has no Unicode Path field")
            true = stored.decode("ascii", "replace")
        if (unicode_path(local_extra) is None) != (unicode_path(info.extra) is None):
            problems.append(f"{true}: the field is in only one of the headers")
        if info.flag_bits & 0x800:
            problems.append(f"{true}: flag bit 11 is set")
        if sys.version_info >= (3, 12) and info.filename != true:
            problems.append(f"zipfile shows {info.filename!r} for {true!r}")
        names.append(true)
if sorted(names) != sorted(want):
    problems.append(f"names {sorted(names)} are not {sorted(want)}")
print("\n".join(problems))
sys.exit(1 if problems else 0)
EOF
}

# --- code page 1252: é, ü, ß and friends in file and folder names -------------------------
mkdir -p latin/Grüße/Café latin/Crème
printf 'Maß und Ziel' > latin/Grüße/Maß.txt
printf 'déjà vu' > latin/Grüße/Café/déjà.txt
printf 'Straße' > latin/Crème/ß.dat
printf '€ 5' > latin/€uro.txt
printf 'MZ program' > latin/setup.exe
# --launch is matched as typed, in UTF-8, before the name is recoded, in any letter case.
if "$QB" pack -o latin.exe --codepage 1252 --launch 'grÜße\MAß.TXT' --stub stub.bin latin > pack.log 2>&1; then
  grep -q '^latin.exe: 8 entries, launches Grüße/Maß.txt$' pack.log || fail "pack --codepage 1252 says: $(cat pack.log)"
  names_agree latin.exe latin
  fields_hold latin.exe 1252 latin
else
  fail "pack --codepage 1252: $(cat pack.log)"
fi

# --- code page 1251 for Cyrillic, 932 for Japanese ----------------------------------------
mkdir -p cyrillic/Документы && printf 'привет' > cyrillic/Документы/Привет.txt && printf 'MZ' > cyrillic/setup.exe
if "$QB" pack -o cyrillic.exe --codepage 1251 --launch документы/привет.TXT --stub stub.bin cyrillic > pack.log 2>&1; then
  names_agree cyrillic.exe cyrillic
  fields_hold cyrillic.exe 1251 cyrillic
else
  fail "pack --codepage 1251: $(cat pack.log)"
fi
mkdir -p japanese && printf '日本' > japanese/日本語.txt
if "$QB" pack -o japanese.exe --codepage 932 --launch 日本語.txt --stub stub.bin japanese > pack.log 2>&1; then
  names_agree japanese.exe japanese
  fields_hold japanese.exe 932 japanese
else
  fail "pack --codepage 932: $(cat pack.log)"
fi

# --- refusals -----------------------------------------------------------------------------
# refuses WHAT FRAGMENT ARGS...: pack must fail with one line on stderr that holds
# FRAGMENT, name no temporary file and no library internals, and leave no bad.exe.
refuses() {
  what=$1 fragment=$2
  shift 2
  rm -f bad.exe
  "$QB" pack -o bad.exe "$@" > out.log 2> err.log
  status=$?
  [ $status -ne 0 ] || fail "$what: exit 0"
  [ "$(grep -cv "^usage: quillbox pack " err.log)" -eq 1 ] || fail "$what: not one line (and the usage line) on stderr: $(cat err.log)"
  grep -qF -- "$fragment" err.log || fail "$what: the message lacks [$fragment]: $(cat err.log)"
  grep -qiE 'quillbox-partial|filesystem error|std::|basic_string' err.log && fail "$what: internals in the message: $(cat err.log)"
  [ ! -e bad.exe ] || fail "$what: bad.exe was written"
  ls bad.exe.* > /dev/null 2>&1 && fail "$what: a partial file remains: $(ls bad.exe.*)"
  echo "$what -> $(cat err.log)"
}

# Names a code page cannot hold, and names without a code page.
mkdir -p cjk && printf x > cjk/日本.txt
refuses "Cyrillic in 1252" "cyrillic/Документы: code page 1252 has no 'Д' (U+0414)" \
  --codepage 1252 --launch setup.exe --stub stub.bin cyrillic
refuses "Japanese in 1252" "cjk/日本.txt: code page 1252 has no '日' (U+65E5)" \
  --codepage 1252 --launch 日本.txt --stub stub.bin cjk
refuses "Cyrillic in 1250" "has no 'Д' (U+0414)" --codepage 1250 --launch setup.exe --stub stub.bin cyrillic
mkdir -p notutf8 && printf x > "notutf8/$(printf 'caf\351').txt"
refuses "a name that is not UTF-8" 'notutf8/caf\xE9.txt: the name is not valid UTF-8' \
  --codepage 1252 --launch x --stub stub.bin notutf8
# In Shift-JIS ビ is 83 72: the launcher would raise that 'r'.
mkdir -p katakana && printf x > katakana/ビ.txt
refuses "a double-byte name the launcher would change" "katakana/ビ.txt: in code page 932 'ビ' (U+30D3) is written \\x83\\x72" \
  --codepage 932 --launch ビ.txt --stub stub.bin katakana
for codepage in abc 0 70000 37 4242; do
  refuses "--codepage $codepage" "$codepage" --codepage $codepage --launch setup.exe --stub stub.bin latin
done

# Names Windows cannot create, as a file and as a folder: the case's folder name, the name,
# and a piece of the reason.
case_number=0
refuses_name() {
  case_number=$((case_number + 1))
  folder=win$case_number
  mkdir -p "$folder/$(dirname "$2")" && printf x > "$folder/$2" && printf 'MZ' > "$folder/setup.exe"
  refuses "$1" "$folder/$3" --launch setup.exe --stub stub.bin "$folder"
}
refuses_name "device name" 'CON' "CON: 'CON': Windows reserves CON, with any extension, for a device"
refuses_name "device name with an extension" 'nul.tar.gz' "nul.tar.gz: 'nul.tar.gz': Windows reserves NUL"
refuses_name "device name in lower case" 'com1' "com1: 'com1': Windows reserves COM1"
refuses_name "printer port" 'LPT9.log' "LPT9.log: 'LPT9.log': Windows reserves LPT9"
refuses_name "console input" 'CONIN$' "CONIN\$: 'CONIN\$': Windows reserves CONIN\$"
refuses_name "console output" 'conout$.txt' "conout\$.txt: 'conout\$.txt': Windows reserves CONOUT\$"
refuses_name "port with a superscript digit" 'COM¹.txt' "COM¹.txt: 'COM¹.txt': Windows reserves COM¹"
refuses_name "device name before a blank" 'aux .txt' "aux .txt: 'aux .txt': Windows reserves AUX"
refuses_name "device name as a folder" 'Prn/inside.txt' "Prn: 'Prn': Windows reserves PRN"
refuses_name "colon" 'co:lon.txt' "co:lon.txt: 'co:lon.txt' holds ':', which Windows does not allow in names"
refuses_name "question mark" 'q?.txt' "q?.txt: 'q?.txt' holds '?'"
refuses_name "less than" 'a<b' "a<b: 'a<b' holds '<'"
refuses_name "greater than" 'a>b' "a>b: 'a>b' holds '>'"
refuses_name "double quote" 'say"so' "say\"so: 'say\"so' holds '\"'"
refuses_name "bar" 'a|b' "a|b: 'a|b' holds '|'"
refuses_name "star" 'star*.txt' "star*.txt: 'star*.txt' holds '*'"
refuses_name "backslash" 'we\ird.txt' "we\\x5Cird.txt: 'we\\x5Cird.txt' holds a backslash, which Windows would take for a folder separator"
refuses_name "tab" "$(printf 'tab\tx')" "tab\\x09x: 'tab\\x09x' holds the control character \\x09"
refuses_name "line break" "$(printf 'line\nx')" "line\\x0Ax: 'line\\x0Ax' holds the control character \\x0A"
refuses_name "escape" "$(printf 'esc\033[2J')" "esc\\x1B[2J: 'esc\\x1B[2J' holds the control character \\x1B"
refuses_name "trailing dot" 'dot.' "dot.: 'dot.' ends in a dot, which Windows drops from names"
refuses_name "trailing blank" 'blank ' "blank : 'blank ' ends in a blank"
refuses_name "folder with a trailing dot" 'dir./x.txt' "dir.: 'dir.' ends in a dot"
refuses_name "colon in a folder" 'ab:c/x.txt' "ab:c: 'ab:c' holds ':'"
refuses_name "a drive letter" 'a:b/x.txt' "a:b: the name begins with a drive (a:)"

# Names that differ only in letter case land on one file on Windows.
mkdir -p case1 && printf a > case1/A.txt && printf b > case1/a.txt
refuses "ASCII letter case" "case1/A.txt and case1/a.txt differ only in letter case" --launch a.txt --stub stub.bin case1
mkdir -p case2 && printf a > case2/Été.txt && printf b > case2/éTÉ.txt
refuses "accented letter case" "case2/Été.txt and case2/éTÉ.txt differ only in letter case" \
  --codepage 1252 --launch été.txt --stub stub.bin case2
mkdir -p case3/one/Docs case3/two/docs && printf a > case3/one/Docs/x && printf b > case3/two/docs/y
refuses "folders of two inputs" "case3/one/Docs and case3/two/docs differ only in letter case" \
  --launch x --stub stub.bin case3/one case3/two

# --- the output and the inputs ------------------------------------------------------------
mkdir -p c3 && printf 'read me' > c3/readme.txt && printf 'MZ' > c3/setup.exe
cp c3/readme.txt readme.keep
refuses_output() {
  what=$1 fragment=$2 output=$3
  shift 3
  "$QB" pack -o "$output" "$@" > out.log 2> err.log && fail "$what: exit 0"
  [ "$(grep -cv "^usage: quillbox pack " err.log)" -eq 1 ] || fail "$what: not one line (and the usage line) on stderr: $(cat err.log)"
  grep -qF -- "$fragment" err.log || fail "$what: the message lacks [$fragment]: $(cat err.log)"
  grep -qiE 'quillbox-partial|filesystem error|std::' err.log && fail "$what: internals in the message: $(cat err.log)"
  echo "$what -> $(cat err.log)"
}
refuses_output "output over a file of the input folder" \
  "c3/readme.txt is one of the inputs and also the output -o c3/readme.txt, which would replace it" \
  c3/readme.txt --launch readme.txt --stub stub.bin c3
refuses_output "output over a file argument" "c3/setup.exe is one of the inputs and also the output" \
  c3/setup.exe --launch setup.exe --stub stub.bin c3/setup.exe
ln -s c3/readme.txt alias.exe
refuses_output "output that is a link to an input" "c3/readme.txt is one of the inputs and also the output -o alias.exe" \
  alias.exe --launch setup.exe --stub stub.bin c3
cmp -s c3/readme.txt readme.keep || fail "a refused pack changed c3/readme.txt"
[ -L alias.exe ] || fail "a refused pack replaced the link alias.exe"
refuses_output "output that is a folder" "c3 is a folder" c3 --launch setup.exe --stub stub.bin c3/setup.exe
refuses_output "output in a missing folder" "cannot write no-such-folder/x.exe: No such file or directory" \
  no-such-folder/x.exe --launch setup.exe --stub stub.bin c3

# An output inside an input folder is left out of the walk: packing twice gives the same
# package, and a temporary left by a run cut short is neither packed nor left behind.
"$QB" pack -o c3/out.exe --launch setup.exe --stub stub.bin c3 > /dev/null 2>&1 || fail "first pack into c3"
cp c3/out.exe first.exe
"$QB" pack -o c3/out.exe --launch setup.exe --stub stub.bin c3 > pack.log 2>&1 || fail "second pack into c3: $(cat pack.log)"
cmp -s first.exe c3/out.exe || fail "the second package differs from the first: $(unzip -Z1 c3/out.exe)"
printf 'cut short' > c3/out.exe.quillbox-partial
"$QB" pack -o c3/out.exe --launch setup.exe --stub stub.bin c3 > pack.log 2>&1 || fail "pack beside a partial: $(cat pack.log)"
cmp -s first.exe c3/out.exe || fail "the partial file went into the package: $(unzip -Z1 c3/out.exe)"
[ ! -e c3/out.exe.quillbox-partial ] || fail "the partial file is left behind"

if [ "$(id -u)" -ne 0 ]; then
  mkdir locked && printf x > locked/secret.txt && chmod 000 locked/secret.txt
  refuses "unreadable input" "cannot read locked/secret.txt: Permission denied" --launch secret.txt --stub stub.bin locked
  chmod 600 locked/secret.txt
fi

if [ $FAILURES -ne 0 ]; then
  echo "$FAILURES failure(s)"
  exit 1
fi
echo "all quillbox name checks passed"
