#!/usr/bin/env bash
# quillbox pack --from against the archives that real ZIP writers make: Info-ZIP zip, 7-Zip,
# Python's zipfile and bsdtar. Each archive becomes a package whose entries must be the
# archive's bytes (zip_helper.py compare), which quillbox list, test and extract read back
# to the source tree, byte for byte and time stamp for time stamp, and which Info-ZIP's
# unzip and 7-Zip test clean. Then every archive the launcher cannot use must be refused with
# one line naming the entry and the reason, and no output left.
#   usage: pack_from_test.sh PATH-TO-QUILLBOX PATH-TO-MAKE-TEST-STUB [writers|names]
# "names" runs the cases of non-ASCII names written in a code page (--codepage 1252).
set -u
QB=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
MAKESTUB=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
GROUP=${3:-writers}
HELPER=$(cd "$(dirname "$0")" && pwd)/zip_helper.py
WORK=$(mktemp -d -p /dev/shm 2>/dev/null || mktemp -d)
trap 'rm -rf "$WORK"' EXIT
cd "$WORK" || exit 1
# One zone for every writer and for extract: ZIP times are local times. A zone without
# daylight saving: 7-Zip, as Windows does, converts with the offset of today, not of the
# file's date.
export TZ=Asia/Tokyo LC_ALL=C.UTF-8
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

# tree ROOT: the source tree of the writer cases. Times are even seconds (MS-DOS steps).
tree() {
  mkdir -p "$1/docs/Images" "$1/Empty" "$1/mixed"
  printf 'MZ hello program' > "$1/Hello.EXE"
  for i in $(seq 1 300); do echo "line $i of the read-me text, much the same every time"; done > "$1/docs/ReadMe.txt"
  head -c 40000 /dev/urandom > "$1/docs/Images/Logo.PNG"
  printf 'lower case' > "$1/mixed/lower.txt"
  : > "$1/zero.dat"
  : > "$1/mixed/empty.txt"
  touch -d '2019-07-08 09:10:12' "$1/Hello.EXE"
  touch -d '2021-02-03 04:05:06' "$1/docs/ReadMe.txt" "$1/mixed/empty.txt"
  touch -d '2024-12-31 23:59:58' "$1/docs/Images/Logo.PNG" "$1/zero.dat"
  touch -d '1999-01-01 00:00:00' "$1/mixed/lower.txt"
}

# canonical_tree SOURCE TARGET [FILTER]: SOURCE as the launcher's engine writes it: every
# name in its own letter case, through FILTER (a recoding) where one is given.
canonical_tree() {
  local src=$1 target=$2 filter=${3:-cat} p
  mkdir -p "$target"
  (cd "$src" && find . -mindepth 1 -type d) | while read -r p; do
    mkdir -p "$target/$(printf '%s' "$p" | $filter)"
  done
  (cd "$src" && find . -type f) | while read -r p; do
    cp -p "$src/$p" "$target/$(printf '%s' "$p" | $filter)"
  done
}

# same_tree SOURCE EXTRACTED FOLDERS: every file of SOURCE with its bytes and time, and
# nothing else; FOLDERS "all" when empty folders come back too.
same_tree() {
  local what=$3 src=$1 got=$2 f
  (cd "$src" && find . -type f | sort) > files.want
  (cd "$got" && find . -type f | sort) > files.got
  cmp -s files.want files.got || { fail "$4: files differ: $(diff files.want files.got | tr '\n' ' ')"; return; }
  while read -r f; do
    cmp -s "$src/$f" "$got/$f" || fail "$4: $f differs"
    [ "$(stat -c %Y "$src/$f")" = "$(stat -c %Y "$got/$f")" ] ||
      fail "$4: $f time $(date -r "$got/$f" '+%F %T') for $(date -r "$src/$f" '+%F %T')"
  done < files.want
  if [ "$what" = all ]; then
    (cd "$src" && find . -mindepth 1 -type d | sort) > dirs.want
    (cd "$got" && find . -mindepth 1 -type d | sort) > dirs.got
    cmp -s dirs.want dirs.got || fail "$4: folders differ: $(diff dirs.want dirs.got | tr '\n' ' ')"
  fi
}

# oracles PACKAGE [PASSWORD]: Info-ZIP's unzip and 7-Zip must test the package clean.
oracles() {
  local password=${2:-}
  unzip -t ${password:+-P "$password"} "$1" > unzip.log 2>&1 || fail "unzip -t $1 exits $?: $(cat unzip.log)"
  grep -q 'No errors detected' unzip.log || fail "unzip -t $1: $(cat unzip.log)"
  7z t -tzip ${password:+-p"$password"} "$1" > 7z.log 2>&1 || fail "7z t $1 exits $?: $(cat 7z.log)"
  grep -q 'Everything is Ok' 7z.log || fail "7z t $1: $(cat 7z.log)"
}

# expect_error WHAT PATTERN ARGS...: pack must fail with one line on stderr matching PATTERN,
# a nonzero exit and no bad.exe, partial or whole.
expect_error() {
  local what=$1 pattern=$2
  shift 2
  rm -f bad.exe
  "$QB" pack -o bad.exe "$@" > out.log 2> err.log
  local status=$?
  [ $status -ne 0 ] || fail "$what: exit 0"
  [ "$(grep -cv "^usage: quillbox pack " err.log)" -eq 1 ] || fail "$what: not one line (and the usage line) on stderr: $(cat err.log)"
  grep -Eq -- "$pattern" err.log || fail "$what: the message does not match [$pattern]: $(cat err.log)"
  grep -q 'partial' err.log && fail "$what: the message names the temporary file"
  [ ! -e bad.exe ] || fail "$what: bad.exe was written"
  ls bad.exe.* > /dev/null 2>&1 && fail "$what: a partial file remains: $(ls bad.exe.*)"
  echo "$what -> $(cat err.log)"
}

writers() {
  tree src
  canonical_tree src want
  # Each writer: a name and the command that writes archive.zip from inside src.
  cases=(
    "zip-default|zip -qr ../archive.zip ."
    "zip-0|zip -qr0 ../archive.zip ."
    "zip-9|zip -qr9 ../archive.zip ."
    "zip-no-folders|zip -qrD ../archive.zip ."
    "zip-streamed|zip -qr - . | cat > ../archive.zip"
    "zip-streamed-0|zip -qr0 - . | cat > ../archive.zip"
    "7z-0|7z a -tzip -mx=0 ../archive.zip . > /dev/null"
    "7z-5|7z a -tzip -mx=5 ../archive.zip . > /dev/null"
    "7z-9|7z a -tzip -mx=9 ../archive.zip . > /dev/null"
    "python-stored|python3 $HELPER zipfile ../archive.zip . stored"
    "python-deflated|python3 $HELPER zipfile ../archive.zip . deflated"
    "python-streamed|python3 $HELPER zipfile ../archive.zip . deflated stream"
    "python-streamed-stored|python3 $HELPER zipfile ../archive.zip . stored stream"
    "bsdtar|bsdtar --format zip -cf ../archive.zip Empty Hello.EXE docs mixed zero.dat"
    "bsdtar-stored|bsdtar --format zip --options zip:compression=store -cf ../archive.zip Empty Hello.EXE docs mixed zero.dat"
  )
  for c in "${cases[@]}"; do
    name=${c%%|*}
    command=${c#*|}
    rm -f archive.zip
    (cd src && eval "$command") || { fail "$name: the writer failed"; continue; }
    cp archive.zip "$name.zip"
    folders=all
    [ "$name" = zip-no-folders ] && folders=files
    check_package "$name" "$name.zip" "$folders"
  done

  # The streamed writers really wrote descriptors, and the empty file as 03 00 + descriptor.
  python3 - python-streamed.zip zip-streamed.zip bsdtar.zip <<'EOF' || fail "the streamed archives lack what they stand for"
import sys, zipfile
for path in sys.argv[1:]:
    infos = zipfile.ZipFile(path).infolist()
    assert any(i.flag_bits & 8 and i.file_size > 0 for i in infos), path + ": no data descriptor"
    if "zip-" not in path:
        assert any(i.flag_bits & 8 and i.compress_type == 8 and i.file_size == 0 and i.compress_size == 2 for i in infos), \
            path + ": no empty deflated entry with a descriptor"
EOF

  # An archive behind a prefix whose offsets do not count it (the shift), and the same with
  # offsets adjusted by zip -A; an archive comment and entry comments are kept.
  { head -c 5000 /dev/urandom; cat zip-default.zip; } > prefixed.zip
  check_package prefixed prefixed.zip all
  cp prefixed.zip adjusted.zip && zip -qA adjusted.zip
  check_package adjusted adjusted.zip all
  cp zip-9.zip commented.zip
  printf 'the archive comment\nof two lines\n' | zip -qz commented.zip
  printf 'the read-me\n' | zip -qc commented.zip docs/ReadMe.txt
  check_package commented commented.zip all
  unzip -z pkg-commented.exe 2>&1 | grep -q 'of two lines' || fail "the archive comment is not in the package"
  # A package is an archive behind a prefix too: packing it again gives the same entries.
  check_package repacked pkg-zip-9.exe all

  # Descriptors without their signature (which the format allows).
  python3 "$HELPER" unsigned unsigned.zip
  if "$QB" pack --from unsigned.zip -o unsigned.exe --launch first.txt --stub stub.bin > pack.log 2>&1; then
    python3 "$HELPER" compare unsigned.zip unsigned.exe > compare.log || fail "unsigned: $(cat compare.log)"
    "$QB" test unsigned.exe > test.log 2>&1 || fail "unsigned: quillbox test: $(cat test.log)"
    oracles unsigned.exe
  else
    fail "pack --from unsigned.zip: $(cat pack.log)"
  fi

  # A comment that holds an end-record signature would stop the launcher's backward search
  # short: it is dropped, with a note.
  cp zip-default.zip trap.zip
  printf 'before PK\005\006 after' | zip -qz trap.zip
  if "$QB" pack --from trap.zip -o trap.exe --launch hello.exe --stub stub.bin > trap.log 2>&1; then
    grep -q 'comment is dropped' trap.log || fail "no note on the dropped comment: $(cat trap.log)"
    "$QB" test trap.exe > /dev/null 2>&1 || fail "the package of trap.zip does not test clean"
  else
    fail "pack --from trap.zip: $(cat trap.log)"
  fi

  # Traditional encryption, also streamed (descriptors behind encrypted data; piped and
  # stored, zip writes a local compressed size without the encryption header), beside one
  # plain entry to launch: copied as it is; unzip and 7-Zip decrypt the package, quillbox
  # test names the entries it skips without a password, extract with it gets them back.
  printf 'pass word\n' > password.txt
  mkdir -p crypt-src && cp -rp src/Hello.EXE src/docs src/mixed crypt-src/ && canonical_tree crypt-src crypt-want
  rm -f crypt.zip crypt-streamed.zip crypt-streamed-0.zip
  (cd src && zip -q ../crypt.zip Hello.EXE && zip -qr -P 'pass word' ../crypt.zip docs mixed)
  (cd src && zip -qr -P 'pass word' - docs mixed | cat > ../crypt-streamed.zip && zip -q ../crypt-streamed.zip Hello.EXE)
  (cd src && zip -qr0 -P 'pass word' - docs mixed | cat > ../crypt-streamed-0.zip && zip -q ../crypt-streamed-0.zip Hello.EXE)
  for a in crypt crypt-streamed crypt-streamed-0; do
    "$QB" pack --from $a.zip -o $a.exe --launch hello.exe --stub stub.bin > pack.log 2>&1 || fail "$a: $(cat pack.log)"
    python3 "$HELPER" compare $a.zip $a.exe > compare.log || fail "$a: $(cat compare.log)"
    oracles $a.exe 'pass word'
    "$QB" test $a.exe > test.log 2>&1
    [ $? -eq 2 ] || fail "$a: quillbox test does not exit 2 for skipped encrypted entries: $(cat test.log)"
    grep -q '^skipped docs/ReadMe.txt: encrypted' test.log || fail "$a: the skipped entry is not named: $(cat test.log)"
    rm -rf out
    "$QB" extract $a.exe out --password-file password.txt > extract.log 2>&1 || fail "$a: extract with the password: $(cat extract.log)"
    same_tree crypt-want out files "$a"
  done

  rejections
}

# check_package NAME ARCHIVE FOLDERS: pack --from, the copy compared, list, test, extract,
# and the oracles.
check_package() {
  local name=$1 archive=$2 folders=$3 package=pkg-$1.exe
  rm -rf "$package" out
  if ! "$QB" pack --from "$archive" -o "$package" --launch 'DOCS\readme.TXT' --confirm --stub stub.bin > pack.log 2>&1; then
    fail "$name: pack --from: $(cat pack.log)"
    return
  fi
  grep -q "entries from $archive, launches docs/ReadMe.txt" pack.log || fail "$name: pack says $(cat pack.log)"
  python3 "$HELPER" compare "$archive" "$package" > compare.log || fail "$name: $(cat compare.log)"
  begins_with stub.bin "$package" || fail "$name: no stub in front"
  "$QB" list "$package" > list.log 2>&1 || fail "$name: list: $(cat list.log)"
  grep -q '^launch: [0-9]* docs/ReadMe.txt$' list.log || fail "$name: list does not launch the read-me: $(cat list.log)"
  grep -q '^confirm: yes' list.log || fail "$name: --confirm is not in the package"
  for n in 'Hello.EXE' 'docs/Images/Logo.PNG' 'docs/ReadMe.txt' 'mixed/lower.txt' 'mixed/empty.txt' 'zero.dat'; do
    awk -v n="$n" '$NF == n { found = 1 } END { exit !found }' list.log || fail "$name: list lacks $n"
  done
  "$QB" test "$package" > test.log 2>&1 || fail "$name: quillbox test exits $?: $(cat test.log)"
  grep -q '^tested \([0-9]*\) of \1 entries, [0-9]* bytes$' test.log || fail "$name: quillbox test: $(cat test.log)"
  "$QB" extract "$package" out > extract.log 2>&1 || fail "$name: quillbox extract exits $?: $(cat extract.log)"
  same_tree want out "$folders" "$name"
  oracles "$package"
}

rejections() {
  # ZIP64: Info-ZIP writes it for data of unknown size from standard input.
  printf 'from a pipe' | zip -q - - > zip64.zip
  expect_error "ZIP64" 'zip64\.zip is a ZIP64 archive' --from zip64.zip --launch - --stub stub.bin
  # Multi-disk: a split archive in 64 KB parts.
  mkdir -p big && head -c 300000 /dev/urandom > big/big.bin
  (cd big && zip -q -s 64k ../split.zip big.bin)
  expect_error "split archive" 'split\.zip is a multi-disk' --from split.zip --launch big.bin --stub stub.bin
  # Methods the launcher cannot decode, each named.
  for m in BZip2:12:bzip2 LZMA:14:LZMA Deflate64:9:Deflate64 PPMd:98:PPMd; do
    IFS=: read -r option number label <<< "$m"
    rm -f method.zip && (cd src && 7z a -tzip -mm=$option ../method.zip docs/ReadMe.txt > /dev/null)
    expect_error "method $number" "entry docs/ReadMe.txt: .*method $number \\($label\\)" \
      --from method.zip --launch docs/readme.txt --stub stub.bin
  done
  # Names: 511 bytes are the limit.
  python3 - <<'EOF'
import zipfile
for n in (511, 512):
    with zipfile.ZipFile("name%d.zip" % n, "w") as z:
        z.writestr("d/" + "n" * (n - 6) + ".txt", "x")
EOF
  "$QB" pack --from name511.zip -o name511.exe --launch "d/$(printf 'n%.0s' $(seq 505)).txt" --stub stub.bin > /dev/null 2>&1 ||
    fail "a name of 511 bytes is refused"
  "$QB" test name511.exe > /dev/null 2>&1 || fail "the package with a name of 511 bytes does not test clean"
  expect_error "name of 512 bytes" 'entry d/n+\.txt: its name is 512 bytes' \
    --from name512.zip --launch x --stub stub.bin
  # Directories that disagree with their local headers, or list one entry twice.
  for how in name:'local header \(name\)' method:'local header \(method\)' size:'local header \(compressed size\)' \
             overlap:'entries docs/ReadMe.txt and docs/ReadMe.txt (overlap|land on one file)'; do
    python3 "$HELPER" bend zip-9.zip bent.zip "${how%%:*}"
    expect_error "bent ${how%%:*}" "entry .*${how#*:}|${how#*:}" --from bent.zip --launch hello.exe --stub stub.bin
  done
  python3 "$HELPER" bend python-streamed.zip bent.zip descriptor
  expect_error "bent descriptor" 'entry .*: its data descriptor .* does not agree' --from bent.zip --launch hello.exe --stub stub.bin
  # More than 65535 entries: as Python writes them (ZIP64 end record), and as a writer
  # without ZIP64 would (the 16-bit count wrapped to 0).
  python3 - <<'EOF'
import zipfile
with zipfile.ZipFile("many.zip", "w") as z:
    for i in range(65536):
        z.writestr(str(i), b"")
EOF
  expect_error "65536 entries" 'more than 65535 entries \(65536\)' --from many.zip --launch 0 --stub stub.bin
  python3 "$HELPER" bend many.zip wrapped.zip wrap
  expect_error "65536 entries, count wrapped" 'more than 65535 entries \(65536\)' --from wrapped.zip --launch 0 --stub stub.bin
  # Sizes: a package of 2 GiB or more (two entries of 1.1 GB, as holes), an entry that
  # unpacks to 2 GiB.
  python3 "$HELPER" sparse sparse.zip
  expect_error "package passing 2 GiB" 'would reach 2 GiB' --from sparse.zip --launch a.bin --stub stub.bin
  rm -f sparse.zip
  python3 "$HELPER" huge huge.zip
  expect_error "entry of 2 GiB" 'entry huge\.bin: it unpacks to 2 GiB' --from huge.zip --launch huge.bin --stub stub.bin
  # Entries copied as they are would carry their damage into a package that the launcher
  # cannot unpack: data that fails its CRC, a deflated stream that does not end with its
  # entry, and a name that leads out of the folder (not marked as UTF-8, so no recoding
  # looks at it).
  python3 - <<'EOF'
import zipfile, zlib
text = b"line of the read-me text\n" * 200
with zipfile.ZipFile("crc.zip", "w") as z:
    z.writestr("hello.exe", b"MZ hello")
    z.writestr("docs/ReadMe.txt", text)
data = bytearray(open("crc.zip", "rb").read())
at = data.find(text[:40])
data[at + 100] ^= 1
open("crc.zip", "wb").write(bytes(data))
def stamped(name):
    # A fixed time: the bytes behind the cut stream are the same on every run.
    info = zipfile.ZipInfo(name, date_time=(2020, 1, 2, 3, 4, 6))
    info.compress_type = zipfile.ZIP_DEFLATED
    return info
with zipfile.ZipFile("cut.zip", "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr(stamped("hello.exe"), b"MZ hello")
    z.writestr(stamped("docs/ReadMe.txt"), text)
data = bytearray(open("cut.zip", "rb").read())
info = zipfile.ZipFile("cut.zip").getinfo("docs/ReadMe.txt")
start = info.header_offset + 30 + len(info.filename) + len(info.extra)
# Its first block header loses the final-block bit: the stream goes on past its entry.
data[start] &= 0xFE
open("cut.zip", "wb").write(bytes(data))
with zipfile.ZipFile("climb.zip", "w") as z:
    z.writestr("hello.exe", b"MZ hello")
    z.writestr(zipfile.ZipInfo("../evil.txt"), b"evil")
EOF
  expect_error "data that fails its CRC" 'entry docs/ReadMe.txt: its data does not match its CRC' \
    --from crc.zip --launch hello.exe --stub stub.bin
  expect_error "a deflated stream that does not end" 'entry docs/ReadMe.txt: .*the launcher could not unpack it' \
    --from cut.zip --launch hello.exe --stub stub.bin
  expect_error "a name leading out of the folder" 'entry \.\./evil\.txt: .*leads out of the folder' \
    --from climb.zip --launch hello.exe --stub stub.bin
  # Not an archive, no archive, the archive itself as output, no such launch entry.
  head -c 3000 /dev/urandom > noise.zip
  expect_error "not an archive" 'noise\.zip is not a ZIP archive' --from noise.zip --launch x --stub stub.bin
  expect_error "missing archive" 'cannot open missing\.zip: No such file or directory' --from missing.zip --launch x --stub stub.bin
  cp zip-9.zip self.zip
  "$QB" pack --from self.zip -o self.zip --launch hello.exe --stub stub.bin > /dev/null 2> err.log && fail "the archive as its own output"
  cmp -s zip-9.zip self.zip || fail "the archive was overwritten by its own package"
  grep -q 'is the archive itself' err.log || fail "archive as output: $(cat err.log)"
  expect_error "launch matching nothing" 'matches no file entry' --from zip-9.zip --launch nothing.exe --stub stub.bin
  expect_error "launch naming a folder" 'names a folder' --from zip-9.zip --launch docs/ --stub stub.bin
  expect_error "launch naming a folder entry" 'matches no file entry' --from zip-9.zip --launch docs --stub stub.bin
  # An encrypted launch entry makes a package that starts nothing, as pack --encrypt does.
  "$QB" pack --from crypt.zip -o crypt-launch.exe --launch docs/readme.txt --stub stub.bin > /dev/null 2> warn.log ||
    fail "an encrypted launch entry: $(cat warn.log)"
  grep -q 'warning: the launch entry docs/ReadMe.txt is encrypted' warn.log || fail "no warning for the encrypted launch entry"
  expect_error "--store with --from" 'does not apply to --from' --from zip-9.zip --store --launch hello.exe --stub stub.bin
  expect_error "a PATH with --from" 'takes no PATH' --from zip-9.zip --launch hello.exe --stub stub.bin src
  expect_error "bad code page" '--codepage takes' --from zip-9.zip --codepage latin --launch hello.exe --stub stub.bin
  # A folder for the output that does not exist: the system's reason, the output's name.
  rm -rf nowhere
  "$QB" pack --from zip-9.zip -o nowhere/out.exe --launch hello.exe --stub stub.bin > /dev/null 2> err.log &&
    fail "an output in a missing folder"
  grep -q 'nowhere/out.exe: No such file or directory' err.log || fail "missing output folder: $(cat err.log)"
  grep -q partial err.log && fail "missing output folder: the temporary name shows: $(cat err.log)"
  # A failed pack leaves an existing output as it was.
  cp pkg-zip-9.exe keep.exe
  "$QB" pack --from name512.zip -o keep.exe --launch x --stub stub.bin > /dev/null 2>&1 && fail "bad archive over keep.exe"
  cmp -s pkg-zip-9.exe keep.exe || fail "a failed pack --from changed the existing output"
}

# --- names in other languages: recoded into code page 1252 ---------------------------------
names() {
  mkdir -p nsrc/Straße/Übung
  printf 'e acute' > 'nsrc/é-ü.txt'
  printf 'sharp s' > 'nsrc/Straße/Maß.txt'
  printf 'folder' > 'nsrc/Straße/Übung/naïve.txt'
  printf 'plain' > nsrc/plain.txt
  touch -d '2022-05-06 07:08:10' nsrc/*.txt nsrc/Straße/*.txt nsrc/Straße/Übung/*.txt
  # What the launcher will create: the names as they are, in UTF-8 on this system.
  canonical_tree nsrc nwant
  cases=(
    "7z|7z a -tzip ../n.zip . > /dev/null"
    "python|python3 $HELPER zipfile ../n.zip . deflated"
    "python-streamed|python3 $HELPER zipfile ../n.zip . deflated stream"
    "bsdtar|bsdtar --format zip -cf ../n.zip Straße plain.txt é-ü.txt"
  )
  for c in "${cases[@]}"; do
    name=${c%%|*}
    rm -f n.zip
    (cd nsrc && eval "${c#*|}") || { fail "$name: the writer failed"; continue; }
    python3 "$HELPER" names n.zip > names.log
    grep -q '^utf8 .*Stra' names.log || fail "$name: the writer did not mark its names as UTF-8"
    cp n.zip "n-$name.zip"
    check_names "$name" "n-$name.zip"
  done

  # A name in another code page beside its Unicode Path field (as Info-ZIP writes on
  # Windows): recoded from the field's true name.
  python3 "$HELPER" unicodepath upath.zip
  if "$QB" pack --from upath.zip -o upath.exe --launch café.txt --codepage 1252 --stub stub.bin > pack.log 2>&1; then
    python3 "$HELPER" names upath.exe > names.log
    grep -qx 'cp same café.txt café.txt café.txt' names.log || fail "upath: $(cat names.log)"
    oracles upath.exe
  else
    fail "upath: $(cat pack.log)"
  fi

  # Names that code page 1252 cannot hold; non-ASCII names without --codepage (Linux has no
  # ANSI code page to default to).
  for foreign in Привет 日本語; do
    rm -rf csrc foreign.zip && mkdir csrc && printf 'x' > "csrc/$foreign.txt" && printf 'x' > csrc/a.txt
    (cd csrc && 7z a -tzip ../foreign.zip . > /dev/null)
    expect_error "$foreign in code page 1252" "$foreign|\\x" --from foreign.zip --launch a.txt --codepage 1252 --stub stub.bin
  done
  # Without --codepage the names go in UTF-8 under flag bit 11 (utf8_names_test.sh reads them
  # back with every reader).
  "$QB" pack --from n-7z.zip -o n-utf8.exe --launch plain.txt --stub stub.bin > pack.log 2>&1 ||
    fail "non-ASCII without --codepage: $(cat pack.log)"
  python3 -c 'import sys, zipfile; i = zipfile.ZipFile(sys.argv[1]).getinfo("Straße/Maß.txt"); sys.exit(not i.flag_bits & 0x800)' \
    n-utf8.exe || fail "non-ASCII without --codepage: $(unzip -Z1 n-utf8.exe)"
}

# check_names NAME ARCHIVE: the names stored in code page 1252 with the Unicode Path field in
# both headers, bit 11 cleared, the data untouched; the tools show the true names.
check_names() {
  local name=$1 archive=$2 package=npkg-$1.exe
  # --launch as typed in UTF-8, letters in either case as Windows takes them, '\' for '/'.
  if ! "$QB" pack --from "$archive" -o "$package" --launch 'STRAßE\übung/NAÏVE.TXT' --codepage 1252 --stub stub.bin \
       > pack.log 2>&1; then
    fail "$name: pack --from --codepage 1252: $(cat pack.log)"
    return
  fi
  python3 "$HELPER" compare "$archive" "$package" recoded > compare.log || fail "$name: $(cat compare.log)"
  python3 "$HELPER" names "$package" > names.log
  grep -q '^utf8' names.log && fail "$name: flag bit 11 left set: $(cat names.log)"
  grep -q 'local-differs' names.log && fail "$name: local and central names differ: $(cat names.log)"
  # Latin-1 and code page 1252 agree on these letters, so the stored bytes read as Latin-1
  # spell the true name.
  for true_name in 'é-ü.txt' 'Straße/Maß.txt' 'Straße/Übung/naïve.txt'; do
    grep -qx "cp same $true_name $true_name $true_name" names.log ||
      fail "$name: $true_name is not stored in code page 1252 beside its Unicode Path field: $(cat names.log)"
  done
  grep -qx 'cp same plain.txt - -' names.log || fail "$name: an ASCII name got a Unicode Path field"
  "$QB" list "$package" > list.log 2>&1 || fail "$name: list: $(cat list.log)"
  grep -q '^launch: [0-9]* Straße/Übung/naïve.txt$' list.log || fail "$name: list: $(cat list.log)"
  awk '$NF == "é-ü.txt" { found = 1 } END { exit !found }' list.log || fail "$name: list: $(cat list.log)"
  "$QB" test "$package" > test.log 2>&1 || fail "$name: test: $(cat test.log)"
  rm -rf nout
  "$QB" extract "$package" nout > extract.log 2>&1 || fail "$name: extract: $(cat extract.log)"
  same_tree nwant nout all "$name"
  oracles "$package"
  unzip -l "$package" > unzip-l.log 2>&1
  7z l "$package" > 7z-l.log 2>&1
  for true_name in 'é-ü.txt' 'Straße/Maß.txt' 'Straße/Übung/naïve.txt'; do
    grep -qF "$true_name" unzip-l.log || fail "$name: unzip -l does not show $true_name: $(cat unzip-l.log)"
    grep -qF "$true_name" 7z-l.log || fail "$name: 7z l does not show $true_name: $(cat 7z-l.log)"
  done
}

case $GROUP in
  writers) writers ;;
  names) names ;;
  *) echo "usage: pack_from_test.sh QUILLBOX MAKE-TEST-STUB [writers|names]"; exit 2 ;;
esac

if [ $FAILURES -ne 0 ]; then
  echo "$FAILURES failure(s)"
  exit 1
fi
echo "all pack --from $GROUP cases passed"
