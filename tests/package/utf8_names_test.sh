#!/bin/bash
# Names in every script, packed without --codepage: UTF-8 with flag bit 11, read back by
# quillbox list and extract and by every ZIP reader at hand (Info-ZIP's unzip, 7-Zip,
# Python's zipfile, Java's jar, bsdtar); then pack --from over the archives of writers that
# mark their names in different ways (or not at all), the names each must come out with,
# and the archive names that pack --from refuses.
# usage: utf8_names_test.sh PATH-TO-QUILLBOX PATH-TO-QB_MAKE_TEST_STUB
set -u
QB=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
MAKESTUB=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
HELPER=$(cd "$(dirname "$0")" && pwd)/zip_helper.py
# The readers print names in the locale's character set.
export LC_ALL=C.UTF-8
export TZ=UTC
WORK=$(mktemp -d /dev/shm/quillbox-utf8.XXXXXX)
trap 'rm -rf "$WORK"' EXIT
cd "$WORK" || exit 1
FAILURES=0
fail() { echo "FAIL: $*"; FAILURES=$((FAILURES + 1)); }

"$MAKESTUB" stub.bin || { echo "FAIL: cannot make the stand-in stub"; exit 1; }

# The tree: Latin with accents, Cyrillic, Greek, Japanese, Chinese, an emoji outside the
# Basic Multilingual Plane, a combining accent (e + U+0301, not é) and mixed letter case,
# in file and folder names.
COMBINING=$(printf 'cafe\314\201')
make_tree() {
  mkdir -p "$1/Café Menü" "$1/Привет" "$1/日本語" "$1/MixedCase/SubDir" "$1/Ελληνικά"
  printf 'Maß' > "$1/Café Menü/Größe.txt"
  printf 'мир' > "$1/Привет/Мир.txt"
  printf 'alpha' > "$1/Ελληνικά/Αλφα.txt"
  printf 'test' > "$1/日本語/テスト.txt"
  printf 'zhong' > "$1/中文.txt"
  printf 'smile' > "$1/emoji 😀.txt"
  printf 'combining' > "$1/$COMBINING.txt"
  printf 'read me' > "$1/MixedCase/SubDir/ReadMe.TXT"
  printf 'MZ program' > "$1/Setup.exe"
  find "$1" -exec touch -d '2023-04-05 06:07:08' {} +
}

# The tree's names, relative, a folder's with '/' at the end, sorted.
tree_names() { (cd "$1" && find . -mindepth 1 \( -type d -printf '%P/\n' -o -printf '%P\n' \)) | sort; }
tree_files() { (cd "$1" && find . -mindepth 1 -type f -printf '%P\n') | sort; }

# readers_agree PACKAGE TREE: every reader lists the tree's true names.
readers_agree() {
  local package=$1 tree=$2
  tree_names "$tree" > want.txt
  sed 's|/$||' want.txt > want-bare.txt
  tree_files "$tree" > want-files.txt
  "$QB" list "$package" > list.log 2>&1 || fail "$package: quillbox list exits $?: $(cat list.log)"
  awk 'NR > 1 && $1 ~ /^[0-9]+$/ { sub(/^ *[0-9]+ +[0-9]+ +[0-9]+ +. +/, ""); print }' list.log | sort > list-names.txt
  cmp -s want.txt list-names.txt || fail "$package: quillbox list shows $(diff want.txt list-names.txt | tr '\n' ' ')"
  unzip -Z1 "$package" 2> /dev/null | sort > unzip-names.txt
  cmp -s want.txt unzip-names.txt || fail "$package: unzip -Z1 shows $(diff want.txt unzip-names.txt | tr '\n' ' ')"
  unzip -l "$package" > unzip-l.log 2>&1
  while read -r n; do grep -qF -- "$n" unzip-l.log || fail "$package: unzip -l lacks $n"; done < want-files.txt
  7z l -slt "$package" 2> /dev/null | sed -n 's/^Path = //p' | tail -n +2 | sort > 7z-names.txt
  cmp -s want-bare.txt 7z-names.txt || fail "$package: 7z l shows $(diff want-bare.txt 7z-names.txt | tr '\n' ' ')"
  python3 -c 'import sys, zipfile; print("\n".join(zipfile.ZipFile(sys.argv[1]).namelist()))' "$package" | sort > py-names.txt
  cmp -s want.txt py-names.txt || fail "$package: Python's zipfile shows $(diff want.txt py-names.txt | tr '\n' ' ')"
  jar tf "$package" > jar.log 2>&1 || fail "$package: jar tf exits $?: $(cat jar.log)"
  sort jar.log > jar-names.txt
  cmp -s want.txt jar-names.txt || fail "$package: jar tf shows $(diff want.txt jar-names.txt | tr '\n' ' ')"
  # libarchive turns a name into Unicode's composed form (NFC: e + U+0301 becomes é) on
  # reading: what it shows then is the name's composed twin.
  bsdtar tf "$package" 2> /dev/null | sort > bsdtar-names.txt
  python3 -c 'import sys, unicodedata; print(unicodedata.normalize("NFC", sys.stdin.read()), end="")' \
    < want.txt | sort > want-nfc.txt
  cmp -s want.txt bsdtar-names.txt || cmp -s want-nfc.txt bsdtar-names.txt ||
    fail "$package: bsdtar tf shows $(diff want.txt bsdtar-names.txt | tr '\n' ' ')"
  unzip -t "$package" > unzip.log 2>&1 || fail "$package: unzip -t exits $?: $(cat unzip.log)"
  7z t -tzip "$package" > 7z.log 2>&1 || fail "$package: 7z t exits $?: $(cat 7z.log)"
}

# extracts_to PACKAGE TREE: quillbox extract writes the tree's names byte for byte, the
# files' bytes and times, and the folders' times.
extracts_to() {
  local package=$1 tree=$2
  rm -rf out
  "$QB" test "$package" > test.log 2>&1 || fail "$package: quillbox test exits $?: $(cat test.log)"
  "$QB" extract "$package" out > extract.log 2>&1 || fail "$package: quillbox extract exits $?: $(cat extract.log)"
  tree_names "$tree" > want.txt
  tree_names out > got.txt
  cmp -s want.txt got.txt || { fail "$package: extract wrote $(diff want.txt got.txt | tr '\n' ' ')"; return; }
  diff -r "$tree" out > /dev/null || fail "$package: extract gives other bytes"
  (cd "$tree" && find . -mindepth 1 -printf '%P %T@\n' | sort) > times.want
  (cd out && find . -mindepth 1 -printf '%P %T@\n' | sort) > times.got
  cmp -s times.want times.got || fail "$package: extract gives other times: $(diff times.want times.got | tr '\n' ' ')"
}

# flags_hold PACKAGE: in both headers of every entry, flag bit 11 exactly when the name is
# not plain ASCII, the name valid UTF-8, and no Unicode Path field.
flags_hold() {
  python3 - "$1" > flags.log 2>&1 << 'EOF' || fail "$1: $(cat flags.log)"
import struct, sys, zipfile
problems = []
with zipfile.ZipFile(sys.argv[1]) as z, open(sys.argv[1], "rb") as raw:
    for info in z.infolist():
        raw.seek(info.header_offset)
        local = raw.read(30)
        flags, = struct.unpack("<H", local[6:8])
        n, m = struct.unpack("<HH", local[26:30])
        name = raw.read(n)
        extra = raw.read(m)
        name.decode("utf-8")
        want = 0 if name.isascii() else 0x800
        if flags & 0x800 != want or info.flag_bits & 0x800 != want:
            problems.append("%r: bit 11 is %x locally, %x centrally" % (name, flags & 0x800, info.flag_bits & 0x800))
        if b"\x75\x70" in extra[:2] or b"\x75\x70" in info.extra[:2]:
            problems.append("%r: a Unicode Path field beside a UTF-8 name" % name)
print("\n".join(problems))
sys.exit(1 if problems else 0)
EOF
}

# --- the tree packed without --codepage -----------------------------------------------------
make_tree tree
if "$QB" pack -o tree.exe --launch 'mixedcase\subdir\README.txt' --stub stub.bin tree > pack.log 2>&1; then
  grep -q 'launches MixedCase/SubDir/ReadMe.TXT' pack.log || fail "pack says $(cat pack.log)"
  flags_hold tree.exe
  readers_agree tree.exe tree
  extracts_to tree.exe tree
  grep -q '^launch: [0-9]* MixedCase/SubDir/ReadMe.TXT$' list.log || fail "list: $(cat list.log)"
else
  fail "pack without --codepage: $(cat pack.log)"
fi
# --launch in another letter case, in any script.
"$QB" pack -o greek.exe --launch 'ΕΛΛΗΝΙΚΆ/αλφα.TXT' --stub stub.bin tree > pack.log 2>&1 ||
  fail "--launch in Greek capitals: $(cat pack.log)"
# Names that differ only in letter case, by Unicode's rules.
mkdir -p twins && printf a > twins/Мир.txt && printf b > twins/МИР.txt
"$QB" pack -o twins.exe --launch Мир.txt --stub stub.bin twins > out.log 2> err.log && fail "Cyrillic case twins packed"
grep -q 'differ only in letter case' err.log || fail "Cyrillic case twins: $(cat err.log)"

# --- packages with names in a code page and no UTF-8 form (older packages, other tools) -------
# list, test and extract read them in code page 437, or the one --codepage names: the Unicode
# Path fields of a --codepage 1252 package made unknown (same length, so nothing moves).
mkdir -p old/Grüße && printf 'x' > old/Grüße/Maß.txt && printf 'MZ' > old/run.exe
"$QB" pack -o old.exe --codepage 1252 --launch run.exe --stub stub.bin old > pack.log 2>&1 || fail "old: $(cat pack.log)"
python3 - old.exe << 'EOF'
import re, sys
data = open(sys.argv[1], "rb").read()
open(sys.argv[1], "wb").write(re.sub(rb"up(..\x01)", rb"vp\1", data, flags=re.S))
EOF
python3 "$HELPER" names old.exe | grep -qx 'cp same Grüße/Maß.txt - -' ||
  fail "old: the fields are not gone: $(python3 "$HELPER" names old.exe)"
for codepage in 1252 437; do
  want=$(printf 'Grüße/Maß.txt' | iconv -f UTF-8 -t CP1252 | iconv -f CP$codepage -t UTF-8)
  option=""
  [ $codepage = 1252 ] && option="--codepage 1252"
  "$QB" list $option old.exe > list.log 2>&1 || fail "old: list $option: $(cat list.log)"
  grep -qF " $want" list.log || fail "old: list $option does not show $want: $(cat list.log)"
done
"$QB" list --codepage 65000 old.exe > list.log 2>&1 && fail "list takes code page 65000"
"$QB" list --codepage nope old.exe > list.log 2>&1 && fail "list takes code page nope"

# --- pack --from: every writer's way of naming ------------------------------------------------
# from_writer NAME [left-out]: pack --from NAME.zip, then every reader and extract must
# show the tree; "left-out": the archive holds an entry that the package leaves out.
from_writer() {
  local name=$1 package=from-$1.exe recoded=recoded
  [ "${2:-}" = left-out ] && recoded=left-out
  if ! "$QB" pack --from "$name.zip" -o "$package" --launch 'MIXEDCASE/SubDir/readme.txt' --stub stub.bin \
       > pack.log 2>&1; then
    fail "$name: pack --from: $(cat pack.log)"
    return
  fi
  grep -q 'note:' pack.log && fail "$name: pack --from notes: $(cat pack.log)"
  [ $recoded = recoded ] && { python3 "$HELPER" compare "$name.zip" "$package" recoded > compare.log || fail "$name: $(cat compare.log)"; }
  flags_hold "$package"
  readers_agree "$package" tree
  extracts_to "$package" tree
  echo "$name: every name right"
}
# Info-ZIP zip 3.0 on Linux: UTF-8 names, no bit 11, no Unicode Path field, made on Unix;
# also streamed (data descriptors).
(cd tree && zip -qr ../zip.zip .)
(cd tree && zip -qr - . | cat > ../zip-streamed.zip)
# Archive::Zip: the same bytes, no flag.
perl -MArchive::Zip -e '
  my $z = Archive::Zip->new(); $z->addTree("tree", "");
  $z->writeToFileNamed("perl.zip") == 0 or die "write";' || fail "Archive::Zip failed"
# advzip recompresses an archive and rewrites its headers without the flag.
cp perl.zip advzip.zip && advzip -z -q advzip.zip || fail "advzip failed"
# 7-Zip and bsdtar set bit 11.
(cd tree && 7z a -tzip ../7z.zip . > /dev/null)
(cd tree && bsdtar --format zip -cf ../bsdtar.zip ./*)
# Python's zipfile sets bit 11 on non-ASCII names.
python3 "$HELPER" zipfile python.zip tree deflated
for w in zip zip-streamed perl advzip 7z bsdtar python; do
  [ -s "$w.zip" ] || { fail "$w: no archive"; continue; }
  from_writer "$w"
done
# Archive::Zip and advzip leave bit 11 clear (Info-ZIP's zip sets it or not by its build).
for w in perl advzip; do
  python3 "$HELPER" names $w.zip | grep -q '^utf8' && fail "$w.zip has bit 11: the case it stands for is gone"
done

# Names from DOS and Windows writers, made-by host 0 without the flag: code page 437
# (Python with create_system=0 writes its names so), or the one --from-codepage names.
python3 "$HELPER" raw cp437.zip 0 0 cp437 'Café/Größe.txt' naïve.txt run.exe
python3 "$HELPER" raw cp1251.zip 0 0 cp1251 'Привет/Мир.txt' run.exe
# A name under bit 11 that is not UTF-8 (E9, then an ASCII letter).
python3 "$HELPER" raw badutf8.zip 3 0x800 latin-1 run.exe 'caféY.txt'
# Code page bytes, twins once decoded (code page 437: 82 is é, 90 É).
python3 "$HELPER" raw cp-twins.zip 0 0 cp437 run.exe é.exe É.EXE
# from_names ARCHIVE LAUNCH WANT... [-- OPTIONS]: the package's names, as quillbox list and
# unzip show them.
from_names() {
  local archive=$1 launch=$2
  shift 2
  local want=() options=()
  while [ $# -gt 0 ] && [ "$1" != -- ]; do want+=("$1"); shift; done
  [ $# -gt 0 ] && { shift; options=("$@"); }
  if ! "$QB" pack --from "$archive" -o from.exe --launch "$launch" --stub stub.bin "${options[@]}" > pack.log 2>&1; then
    fail "$archive: pack --from: $(cat pack.log)"
    return
  fi
  flags_hold from.exe
  printf '%s\n' "${want[@]}" | sort > want.txt
  unzip -Z1 from.exe | sort > got.txt
  cmp -s want.txt got.txt || fail "$archive ${options[*]}: unzip shows $(diff want.txt got.txt | tr '\n' ' ')"
  python3 -c 'import sys, zipfile; print("\n".join(zipfile.ZipFile(sys.argv[1]).namelist()))' from.exe | sort > got.txt
  cmp -s want.txt got.txt || fail "$archive ${options[*]}: zipfile shows $(diff want.txt got.txt | tr '\n' ' ')"
  echo "$archive ${options[*]}: $(tr '\n' ' ' < got.txt)"
}
from_names cp437.zip run.exe 'Café/Größe.txt' naïve.txt run.exe
from_names cp1251.zip run.exe 'Привет/Мир.txt' run.exe -- --from-codepage 1251
"$QB" pack --from cp1251.zip -o bad.exe --launch run.exe --stub stub.bin --from-codepage cyrillic > out.log 2> err.log &&
  fail "--from-codepage cyrillic taken"
grep -q -- "--from-codepage takes the number of a code page" err.log || fail "--from-codepage cyrillic: $(cat err.log)"
"$QB" pack -o bad.exe --launch Setup.exe --stub stub.bin --from-codepage 1251 tree > out.log 2> err.log &&
  fail "--from-codepage without --from taken"
grep -q -- "--from-codepage applies to the names of a --from" err.log || fail "--from-codepage without --from: $(cat err.log)"
[ ! -e bad.exe ] || fail "--from-codepage without --from wrote bad.exe"
# In code page 437 the same bytes read otherwise, and the program would not find its files.
from_names cp1251.zip run.exe "$(printf 'Привет/Мир.txt' | iconv -f UTF-8 -t CP1251 | iconv -f CP437 -t UTF-8)" run.exe
# A leading ./ is dropped and the entry ./ left out (fastjar, bsdtar over '.').
(cd tree && bsdtar --format zip -cf ../dot.zip .)
python3 "$HELPER" names dot.zip | grep -q ' \./' || fail "bsdtar over . wrote no ./ names: $(python3 "$HELPER" names dot.zip)"
from_writer dot left-out

# Encrypted streamed entries with such names (bsdtar's ZipCrypto writes descriptors), in
# UTF-8 and, Latin names only, in code page 1252: Info-ZIP's unzip and 7-Zip test them clean
# with the password.
mkdir -p latin && cp -rp "tree/Café Menü" tree/Setup.exe latin/
for codepage in "" 1252; do
  source=tree
  [ -n "$codepage" ] && source=latin
  rm -f crypt.zip crypt.exe
  (cd $source && bsdtar --format zip --options zip:encryption=zipcrypt --passphrase 'pass word' -cf ../crypt.zip ./*)
  if ! "$QB" pack --from crypt.zip -o crypt.exe --launch setup.exe --stub stub.bin ${codepage:+--codepage $codepage} \
       > pack.log 2>&1; then
    fail "encrypted ${codepage:-UTF-8}: $(cat pack.log)"
    continue
  fi
  unzip -t -P 'pass word' crypt.exe > unzip.log 2>&1 || fail "encrypted ${codepage:-UTF-8}: unzip -t: $(cat unzip.log)"
  7z t -tzip -p'pass word' crypt.exe > 7z.log 2>&1 || fail "encrypted ${codepage:-UTF-8}: 7z t: $(cat 7z.log)"
  unzip -Z1 crypt.exe | sort > got.txt
  tree_names $source > want.txt
  cmp -s want.txt got.txt || fail "encrypted ${codepage:-UTF-8}: unzip shows $(diff want.txt got.txt | tr '\n' ' ')"
done

# --- names pack --from refuses, each with the entry named and no output -----------------------
# refuses_entries WHAT PATTERN NAME...: an archive of these entries (each holding its name)
# is refused with one line on stderr that matches PATTERN, and no bad.exe.
refuses_entries() {
  local what=$1 pattern=$2
  shift 2
  python3 - "$@" << 'EOF'
import sys, zipfile
with zipfile.ZipFile("refused.zip", "w") as z:
    z.writestr("run.exe", "MZ")
    for n in sys.argv[1:]:
        info = zipfile.ZipInfo(n, (2023, 4, 5, 6, 7, 8))
        info.create_system = 3
        z.writestr(info, n)
EOF
  rm -f bad.exe
  "$QB" pack --from refused.zip -o bad.exe --launch run.exe --stub stub.bin > out.log 2> err.log
  [ $? -ne 0 ] || fail "$what: exit 0"
  [ "$(wc -l < err.log)" -eq 1 ] || fail "$what: not one line on stderr: $(cat err.log)"
  grep -Eq -- "$pattern" err.log || fail "$what: the message does not match [$pattern]: $(cat err.log)"
  [ ! -e bad.exe ] || fail "$what: bad.exe was written"
  ls bad.exe.* > /dev/null 2>&1 && fail "$what: a partial file remains: $(ls bad.exe.*)"
  echo "$what -> $(cat err.log)"
}
refuses_entries "traversal" "entry \.\./evil\.txt: .*out of" '../evil.txt'
refuses_entries "traversal inside" "entry a/\.\./\.\./evil\.txt: .*out of" 'a/../../evil.txt'
refuses_entries "rooted" "entry /abs\.txt: .*begins with" '/abs.txt'
refuses_entries "drive" "entry C:/drive\.txt: .*drive" 'C:/drive.txt'
refuses_entries "device name" "entry CON: .*reserves CON" 'CON'
refuses_entries "device name with an extension" "entry aux\.txt: .*reserves AUX" 'aux.txt'
refuses_entries "folder ending in a dot" "entry dir\./x\.txt: 'dir\.' ends in a dot" 'dir./x.txt'
refuses_entries "name ending in a dot" "entry trail\.txt\.: .*ends in a dot" 'trail.txt.'
refuses_entries "name ending in a blank" "entry trail : .*ends in a blank" 'trail '
for c in '?' '*' '"' '<' '>' '|' ':'; do
  refuses_entries "'$c' in a name" "entry ab.c\.txt: .* holds '.'" "ab${c}c.txt"
done
refuses_entries "a tab" 'entry tab\\x09\.txt: .*control character \\x09' "$(printf 'tab\t.txt')"
refuses_entries "a dot folder" "entry a/\./b\.txt: .*" 'a/./b.txt'
refuses_entries "an empty folder name" "entry a//b\.txt: .*empty folder name" 'a//b.txt'
# Two entries that land on one file, both named.
refuses_entries "case twins" "entries data\.txt and DATA\.TXT land on one file" 'data.txt' 'DATA.TXT'
refuses_entries "case twins beyond ASCII" "entries é\.exe and É\.EXE land on one file" 'é.exe' 'É.EXE'
refuses_entries "Cyrillic case twins" "entries мир\.txt and МИР\.txt land on one file" 'мир.txt' 'МИР.txt'
refuses_entries "a backslash for a slash" 'entries dir/x\.txt and DIR\\x5Cx\.txt land on one file' 'dir/x.txt' 'DIR\x.txt'
refuses_entries "a doubled slash" "entries bin/setup\.exe and bin//setup\.exe land on one file" 'bin/setup.exe' 'bin//setup.exe'
refuses_entries "a ./ folder" "entries bin/setup\.exe and bin/\./setup\.exe land on one file" 'bin/setup.exe' 'bin/./setup.exe'
refuses_entries "a leading ./" "entries setup\.exe and \./setup\.exe land on one file" 'setup.exe' './setup.exe'
refuses_entries "an exact duplicate" "entries twice\.txt and twice\.txt land on one file" 'twice.txt' 'twice.txt'
refuses_entries "a folder and a file" "entries same and same/ land on one file" 'same' 'same/'
"$QB" pack --from cp-twins.zip -o bad.exe --launch run.exe --stub stub.bin > out.log 2> err.log && fail "code page twins packed"
grep -q 'entries é.exe and É.EXE land on one file' err.log || fail "code page twins: $(cat err.log)"
"$QB" pack --from badutf8.zip -o bad.exe --launch run.exe --stub stub.bin > out.log 2> err.log && fail "bad UTF-8 packed"
grep -q 'not valid UTF-8' err.log || fail "a bit-11 name that is not UTF-8: $(cat err.log)"
# Many entries, twins at the end: found by sorting, not pair by pair.
python3 - << 'EOF'
import zipfile
with zipfile.ZipFile("many-twins.zip", "w") as z:
    z.writestr("run.exe", "MZ")
    for i in range(30000):
        z.writestr("d%d/f%d.txt" % (i % 100, i), "")
    z.writestr("D7/F7.TXT", "")
EOF
"$QB" pack --from many-twins.zip -o bad.exe --launch run.exe --stub stub.bin > out.log 2> err.log && fail "many: twins packed"
grep -q 'entries d7/f7.txt and D7/F7.TXT land on one file' err.log || fail "many twins: $(cat err.log)"

if [ $FAILURES -ne 0 ]; then
  echo "$FAILURES failure(s)"
  exit 1
fi
echo "all UTF-8 name checks passed"
