#!/bin/sh
# quillbox pack and list, end to end: packs real trees, lists them, and has Info-ZIP's unzip
# and 7-Zip test and unpack what was written; then every kind of bad input must fail with
# one line on stderr, a nonzero exit and no output file, partial or whole.
# usage: quillbox_tool_test.sh PATH-TO-QUILLBOX PATH-TO-MAKE-TEST-STUB
set -u
QB=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
MAKESTUB=$2
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
cd "$WORK" || exit 1
FAILURES=0
fail() { echo "FAIL: $*"; FAILURES=$((FAILURES + 1)); }

# The stand-in for the launcher: a small 32-bit Windows GUI program (tests/support/test_stub.h).
"$MAKESTUB" stub.bin || { echo "FAIL: cannot make the stand-in stub"; exit 1; }

# begins_with STUB PACKAGE: the package starts with the stub's bytes, but for the PE
# checksum (4 bytes at 0x98 in the stand-in), which pack sets for the whole package.
begins_with() {
  size=$(wc -c < "$1")
  cmp -s -n 152 "$1" "$2" && cmp -s -i 156 -n $((size - 156)) "$1" "$2"
}

# A tree with sub-directories, mixed-case names, an empty folder, an empty file, a
# compressible text and an incompressible file.
mkdir -p src/docs/Images src/Empty src/mixed
printf 'MZ hello program' > src/Hello.EXE
i=0; while [ $i -lt 200 ]; do echo "line $i of the read-me text, much the same every time"; i=$((i + 1)); done > src/docs/ReadMe.txt
head -c 30000 /dev/urandom > src/docs/Images/Logo.PNG
printf 'lower case' > src/mixed/lower.txt
: > src/zero.dat

# --- pack and list -----------------------------------------------------------------------
if ! "$QB" pack -o out.exe --launch hello.exe --stub stub.bin src/ > pack.log 2>&1; then
  fail "pack of the tree: $(cat pack.log)"
fi
"$QB" list out.exe > list.txt 2>&1 || fail "list exits nonzero: $(cat list.txt)"
# Names as stored, in their own letter case.
for name in 'Hello.EXE' 'docs/' 'docs/Images/' 'docs/Images/Logo.PNG' 'docs/ReadMe.txt' 'Empty/' \
            'mixed/' 'mixed/lower.txt' 'zero.dat'; do
  awk -v n="$name" '$NF == n { found = 1 } END { exit !found }' list.txt || fail "list lacks $name"
done
[ "$(awk 'NR > 1 && /^ *[0-9]+  /' list.txt | wc -l)" -eq 9 ] || fail "list shows other than 9 entries: $(cat list.txt)"
grep -q '^launch: [0-9]* Hello.EXE$' list.txt || fail "list does not name the launched entry: $(cat list.txt)"
grep -q '^confirm: no$' list.txt || fail "list claims a question without --confirm"
begins_with stub.bin out.exe || fail "the package does not begin with the stub"

# Both methods occur: the read-me deflates, the random file does not.
unzip -v out.exe > verbose.txt 2>&1
grep -q 'Defl:.*docs/ReadMe.txt' verbose.txt || fail "the read-me is not deflated: $(cat verbose.txt)"
grep -q 'Stored.*docs/Images/Logo.PNG' verbose.txt || fail "the random file is not stored"

# The oracles: every package must test clean and unpack to the tree it came from.
oracles() {
  package=$1
  unzip -t "$package" > unzip.log 2>&1 || fail "unzip -t $package exits $?: $(cat unzip.log)"
  grep -q 'No errors detected' unzip.log || fail "unzip -t $package: $(cat unzip.log)"
  7z t -tzip "$package" > 7z.log 2>&1 || fail "7z t $package exits $?: $(cat 7z.log)"
  grep -q 'Everything is Ok' 7z.log || fail "7z t $package: $(cat 7z.log)"
  grep -qi 'error' 7z.log && fail "7z t $package reports an error: $(cat 7z.log)"
  rm -rf unpacked && mkdir unpacked
  unzip -q "$package" -d unpacked > /dev/null 2>&1 || fail "unzip of $package"
  diff -r src unpacked > /dev/null || fail "unzip of $package does not reproduce the tree"
}
oracles out.exe

"$QB" pack -o stored.exe --launch 'DOCS\readme.TXT' --confirm --store --stub stub.bin src > /dev/null 2>&1 ||
  fail "pack --store"
unzip -v stored.exe 2>&1 | grep -q 'Defl:' && fail "--store deflated an entry"
oracles stored.exe
"$QB" list stored.exe > list2.txt 2>&1
grep -q '^launch: [0-9]* docs/ReadMe.txt$' list2.txt || fail "--launch in another case and with backslashes: $(cat list2.txt)"
grep -q '^confirm: yes' list2.txt || fail "--confirm is not shown"

# --- launch settings: list shows each one, and its default where none is given -----------
settings_of() { sed -n '/^title: /,$p' "$1"; }
"$QB" pack -o set.exe --launch hello.exe --stub stub.bin --title 'Zebra Tool' --prompt 'Install?\nC:\\Zebra' \
  --args '/S "/D=C:\Program Files\Zebra"' --run-in unpacked --cache src > /dev/null 2>&1 || fail "pack with every setting"
"$QB" list set.exe > set.txt 2>&1 || fail "list of the settings: $(cat set.txt)"
[ "$(settings_of set.txt)" = "$(printf '%s\n' 'title: Zebra Tool' 'prompt: Install?\nC:\\Zebra' \
    'args: /S "/D=C:\Program Files\Zebra"' "run in: unpacked (the launch entry's own folder)" 'cache: yes')" ] ||
  fail "list of every setting: $(cat set.txt)"
"$QB" pack -o product.exe --launch hello.exe --stub stub.bin --version-info 'ProductName=Zebra Writer' --run-in caller \
  src > /dev/null 2>&1 || fail "pack with a ProductName"
"$QB" list product.exe > product.txt 2>&1
[ "$(settings_of product.txt)" = "$(printf '%s\n' 'title: Zebra Writer' \
    'prompt: (the standard question: Hello.EXE will be extracted and launched! Continue?)' 'args: (none)' \
    "run in: caller (the caller's current folder)" 'cache: no')" ] || fail "list of a ProductName title: $(cat product.txt)"
# Without any setting the launcher is the stub as it was, with no settings of its own.
settings_of list.txt | grep -qx "settings: none carried (the launcher's defaults)" || fail "defaults not shown: $(cat list.txt)"
settings_of list.txt | grep -qx "title: (the package's file name without .exe)" || fail "default title not shown"
# pack --from takes the same options.
(cd src && zip -qr ../from.zip .)
"$QB" pack --from from.zip -o from.exe --launch hello.exe --stub stub.bin --title 'From Zip' --args '-x' > /dev/null 2>&1 ||
  fail "pack --from with settings"
"$QB" list from.exe > from.txt 2>&1
grep -qx 'title: From Zip' from.txt && grep -qx 'args: -x' from.txt || fail "pack --from settings: $(cat from.txt)"

"$QB" pack -o level1.exe --launch docs/readme.txt --level 1 --stub stub.bin src > /dev/null 2>&1 || fail "pack --level 1"
oracles level1.exe

# A file argument is added under its base name, beside a folder's contents.
"$QB" pack -o single.exe --launch ZERO.DAT --stub stub.bin src/zero.dat src/mixed > /dev/null 2>&1 ||
  fail "pack of a file and a folder"
"$QB" list single.exe > list3.txt 2>&1
[ "$(awk '!/^launch:/ && $NF ~ /^(zero\.dat|lower\.txt)$/' list3.txt | wc -l)" -eq 2 ] || fail "file arguments: $(cat list3.txt)"

# Without --stub the stub beside the quillbox program is taken.
mkdir bin && cp "$QB" bin/quillbox && "$MAKESTUB" bin/quillbox-stub.exe no-resources
./bin/quillbox pack -o beside.exe --launch hello.exe src > beside.log 2>&1 || fail "default stub: $(cat beside.log)"
begins_with bin/quillbox-stub.exe beside.exe || fail "the default stub is not the one beside quillbox"

# Packing the same tree twice gives the same bytes.
"$QB" pack -o again.exe --launch hello.exe --stub stub.bin src/ > /dev/null 2>&1
cmp -s out.exe again.exe || fail "two packs of one tree differ"

# Times are the files' modification times in local time, as MS-DOS date and time.
mkdir -p stamped && printf x > stamped/a.txt && TZ=UTC touch -d '2021-03-04 05:06:08' stamped/a.txt
TZ=Asia/Tokyo "$QB" pack -o stamped.exe --launch a.txt --stub stub.bin stamped > /dev/null 2>&1 || fail "pack of stamped"
zipinfo -T stamped.exe 2>&1 | grep -q ' 20210304\.140608 a\.txt$' || fail "time stamp is not local time: $(zipinfo -T stamped.exe 2>&1)"

# --- bad input ---------------------------------------------------------------------------
# expect_error WHAT ARGS...: pack must fail with one line on stderr and leave no bad.exe.
expect_error() {
  what=$1; shift
  rm -f bad.exe
  "$QB" pack -o bad.exe "$@" > out.log 2> err.log
  status=$?
  [ $status -ne 0 ] || fail "$what: exit 0"
  [ "$(grep -cv "^usage: quillbox pack " err.log)" -eq 1 ] || fail "$what: not one line (and the usage line) on stderr: $(cat err.log)"
  [ ! -e bad.exe ] || fail "$what: bad.exe was written"
  ls bad.exe.* > /dev/null 2>&1 && fail "$what: a partial file remains: $(ls bad.exe.*)"
  echo "$what -> $(cat err.log)"
}

expect_error "missing input" --launch x --stub stub.bin no-such-folder
expect_error "missing stub" --launch hello.exe --stub no-such-stub src
expect_error "launch matching nothing" --launch nothing.exe --stub stub.bin src
expect_error "launch naming a folder" --launch docs/ --stub stub.bin src
mkdir -p twice && printf a > twice/Same.txt && printf b > twice/same.TXT
expect_error "two names that differ only in letter case" --launch SAME.txt --stub stub.bin twice
expect_error "the same name twice" --launch zero.dat --stub stub.bin src/zero.dat src/zero.dat
long=$(printf '%0200d' 0)
mkdir -p "deep/$long/$long" && printf x > "deep/$long/$long/$(printf '%0120d' 0)"
expect_error "name of more than 511 bytes" --launch x --stub stub.bin deep
mkdir big && truncate -s 2G big/huge.bin
expect_error "file of 2 GiB" --launch huge.bin --stub stub.bin big
mkdir pair && truncate -s 1100M pair/a.bin && truncate -s 1100M pair/b.bin
expect_error "package passing 2 GiB" --launch a.bin --store --stub stub.bin pair
mkdir many && (cd many && seq 0 65535 | xargs touch)
expect_error "65536 entries" --launch 0 --stub stub.bin many
expect_error "level out of range" --launch hello.exe --level 13 --stub stub.bin src
expect_error "unknown option" --launch hello.exe --fast --stub stub.bin src
expect_error "--run-in elsewhere" --launch hello.exe --run-in elsewhere --stub stub.bin src
expect_error "--title not UTF-8" --launch hello.exe --title "$(printf 'bad \377')" --stub stub.bin src
expect_error "--args too long" --launch hello.exe --args "$(head -c 1025 /dev/zero | tr '\0' a)" --stub stub.bin src
expect_error "--prompt without a value" --launch hello.exe --stub stub.bin src --prompt
for n in 0 257 four -1 ''; do
  expect_error "--threads '$n'" --launch hello.exe --threads "$n" --stub stub.bin src
done
expect_error "no launch" --stub stub.bin src
if [ "$(id -u)" -ne 0 ]; then
  mkdir locked && printf x > locked/secret.txt && chmod 000 locked/secret.txt
  expect_error "unreadable input" --launch secret.txt --stub stub.bin locked
  chmod 600 locked/secret.txt
else
  echo "note: running as root, so an unreadable file cannot be made; that case is not run"
fi

# A failed pack leaves an existing output as it was.
cp out.exe keep.exe
"$QB" pack -o keep.exe --launch nothing.exe --stub stub.bin src > /dev/null 2>&1 && fail "bad launch over keep.exe"
cmp -s out.exe keep.exe || fail "a failed pack changed the existing output"

# list says in its own words what a file is that is no package (more in command_line_test.sh).
size=$(wc -c < out.exe)
head -c $((size - 100)) out.exe > cut.exe
"$QB" list cut.exe > cut.log 2>&1 && fail "list of a cut package exits 0"
grep -q '^quillbox list: cut.exe is a damaged package: its end is missing' cut.log || fail "list of a cut package: $(cat cut.log)"
"$QB" list no-such.exe > missing.log 2>&1 && fail "list of a missing package exits 0"
grep -q '^quillbox list: cannot open no-such.exe: No such file or directory$' missing.log || fail "list of a missing package: $(cat missing.log)"

# Help texts.
"$QB" --help | grep -q 'quillbox pack' || fail "quillbox --help"
for c in pack list test extract; do
  "$QB" $c --help | grep -q "^usage: quillbox $c" || fail "quillbox $c --help"
done
if [ $FAILURES -ne 0 ]; then
  echo "$FAILURES failure(s)"
  exit 1
fi
echo "all quillbox pack/list checks passed"
