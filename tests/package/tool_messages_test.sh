#!/bin/sh
# What the tool says when a file is no package, when an input or a stub is not what it
# should be, and in its summaries: its own words with the system's reason, never the
# engine's, and never a success-looking line beside a failure.
# usage: tool_messages_test.sh PATH-TO-QUILLBOX PATH-TO-MAKE-TEST-STUB [LAUNCHER-STUB]
set -u
QB=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
MAKESTUB=$2
LAUNCHER=${3:-}
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
cd "$WORK" || exit 1
FAILURES=0
fail() { echo "FAIL: $*"; FAILURES=$((FAILURES + 1)); }

"$MAKESTUB" stub.bin || { echo "FAIL: cannot make the stand-in stub"; exit 1; }
mkdir -p src empty && printf 'MZ hello' > src/hello.exe && printf 'read me' > src/readme.txt && printf 'x' > src/z.txt
"$QB" pack -o good.exe --launch hello.exe --stub stub.bin src > /dev/null 2>&1 || fail "pack of src"

# --- files that are no package, for list and test alike ------------------------------------
python3 - <<'EOF'
import zipfile
with zipfile.ZipFile('plain.zip', 'w') as z:
    z.writestr('readme.txt', 'hello')
# ZIP64 fields in the local header only, as Python writes them for a small file.
with zipfile.ZipFile('python64.zip', 'w') as z:
    with z.open('readme.txt', 'w', force_zip64=True) as f:
        f.write(b'hello')
EOF
printf 'from a pipe' | zip -q - - > pipe64.zip
zip -q -fz forced64.zip src/readme.txt
pigz -K -c src/readme.txt > pigz64.zip 2> /dev/null || rm -f pigz64.zip
size=$(wc -c < good.exe)
head -c $((size - 30)) good.exe > cut.exe
printf 'not a package at all' > junk.exe
ln -s nowhere.exe dangling.exe
mkfifo fifo.exe
mkdir folder.exe

# no_package FILE MESSAGE: list and test fail with exit 1 and that one line on stderr.
no_package() {
  for c in list test; do
    timeout 20 "$QB" $c "$1" > out.log 2> err.log
    status=$?
    [ $status -eq 1 ] || fail "$c $1: exit $status"
    [ "$(cat err.log)" = "quillbox $c: $2" ] || fail "$c $1: [$(cat err.log)], expected [quillbox $c: $2]"
    [ -s out.log ] && fail "$c $1 wrote to stdout: $(cat out.log)"
  done
}
no_package nosuch.exe "cannot open nosuch.exe: No such file or directory"
no_package plain.zip "plain.zip is a ZIP archive, not a package: make one with quillbox pack --from plain.zip -o plain.exe --launch ENTRY"
for z in python64.zip pipe64.zip forced64.zip pigz64.zip; do
  [ -f $z ] || continue
  no_package $z "$z is a ZIP64 archive, which the launcher's 32-bit reader cannot open"
done
no_package stub.bin "stub.bin is a Windows program with no package behind it"
if [ -n "$LAUNCHER" ] && [ -f "$LAUNCHER" ]; then
  cp "$LAUNCHER" quillbox-stub.exe
  no_package quillbox-stub.exe "quillbox-stub.exe is the launcher alone, with no package behind it"
fi
no_package cut.exe "cut.exe is a damaged package: its end is missing (was the file cut short?)"
no_package junk.exe "junk.exe is not a package: it holds no ZIP archive"
no_package dangling.exe "cannot open dangling.exe: it is a symbolic link to nowhere.exe, which does not exist"
no_package fifo.exe "fifo.exe is not a regular file"
no_package folder.exe "folder.exe is a folder, not a package"

# pack --from names every ZIP64 archive as such.
for z in python64.zip pipe64.zip forced64.zip pigz64.zip; do
  [ -f $z ] || continue
  "$QB" pack --from $z -o bad.exe --launch readme.txt --stub stub.bin > out.log 2> err.log && fail "pack --from $z exits 0"
  grep -q "^quillbox pack: $z is a ZIP64 archive\b.*which the launcher's 32-bit reader cannot open$" err.log ||
    fail "pack --from $z: $(cat err.log)"
done

# pack --from and extract's DIR: a pipe is refused rather than waited on, a file is no folder.
refuses_from() {
  timeout 20 "$QB" pack --from "$1" -o bad.exe --launch readme.txt --stub stub.bin > out.log 2> err.log && fail "pack --from $1 exits 0"
  [ "$(cat err.log)" = "quillbox pack: $2" ] || fail "pack --from $1: [$(cat err.log)], expected [quillbox pack: $2]"
}
refuses_from fifo.exe "--from fifo.exe is not a regular file"
refuses_from dangling.exe "--from dangling.exe is a symbolic link to nowhere.exe, which does not exist"
refuses_from nosuch.zip "cannot open nosuch.zip: No such file or directory"
"$QB" extract good.exe plain.zip > out.log 2> err.log && fail "extract into a file exits 0"
[ "$(cat err.log)" = "quillbox extract: plain.zip is not a folder" ] || fail "extract into a file: $(cat err.log)"

# --- pack's inputs, stub and icon -----------------------------------------------------------
# refuses WHAT MESSAGE ARGS...: pack fails with exactly that line and writes nothing.
refuses() {
  what=$1 message=$2
  shift 2
  rm -f bad.exe
  timeout 20 "$QB" pack -o bad.exe "$@" > out.log 2> err.log
  status=$?
  [ $status -eq 1 ] || fail "$what: exit $status"
  grep -q "^quillbox pack: $message\$" err.log || fail "$what: [$(cat err.log)], expected [quillbox pack: $message]"
  [ -e bad.exe ] && fail "$what: wrote bad.exe"
}
ln -s /nonexistent/file dangling-input
refuses "an empty folder" "nothing to pack: the folder empty is empty" --launch tool.exe --stub stub.bin empty
mkdir -p only-folders/sub
refuses "folders only" "--launch tool.exe matches no file entry: the inputs hold folders and no file" \
  --launch tool.exe --stub stub.bin only-folders
refuses "a dangling link among the inputs" "dangling-input is a symbolic link to /nonexistent/file, which does not exist" \
  --launch hello.exe --stub stub.bin src dangling-input
refuses "a pipe as the stub" "stub fifo.exe is not a regular file" --launch hello.exe --stub fifo.exe src
refuses "a folder as the stub" "stub folder.exe is a folder" --launch hello.exe --stub folder.exe src
refuses "a dangling stub" "stub dangling.exe is a symbolic link to nowhere.exe, which does not exist" \
  --launch hello.exe --stub dangling.exe src
refuses "a device as the icon" "icon file /dev/zero is not a regular file" --launch hello.exe --stub stub.bin --icon /dev/zero src
refuses "a DOS code page" "code page 437 is not an ANSI code page of Windows (it is a DOS one), .*" \
  --launch hello.exe --stub stub.bin --codepage 437 src
refuses "UTF-8 as the code page" "code page 65001 is UTF-8, .*" --launch hello.exe --stub stub.bin --codepage 65001 src
# An endless password file without a line end: refused at once, not read for ever.
refuses "--password-file /dev/zero" "the first line of the password file /dev/zero holds a NUL byte" \
  --launch hello.exe --stub stub.bin --encrypt --password-file /dev/zero src
for c in test extract; do
  timeout 20 "$QB" $c good.exe out-$c --password-file /dev/zero > out.log 2> err.log
  [ $? -eq 1 ] || fail "$c --password-file /dev/zero: exit $?, $(cat err.log)"
done
timeout 20 "$QB" test good.exe --password-file /dev/zero > out.log 2> err.log
grep -q "^quillbox test: the first line of the password file /dev/zero holds a NUL byte$" err.log ||
  fail "test --password-file /dev/zero: $(cat err.log)"
timeout 20 "$QB" list good.exe --password-file nosuch.txt > out.log 2> err.log
grep -q "^quillbox list: cannot read the password file nosuch.txt: No such file or directory$" err.log ||
  fail "list --password-file nosuch.txt: $(cat err.log)"
# A link among the inputs is followed, as zip follows it: its target's contents are packed.
printf 'the target' > target.txt
mkdir -p linked && ln -s ../target.txt linked/link.txt
"$QB" pack -o linked.exe --launch link.txt --stub stub.bin linked > /dev/null 2>&1 || fail "pack of a link"
unzip -p linked.exe link.txt 2> /dev/null | grep -q '^the target$' || fail "a link is not packed as its target's contents"

# --- summaries --------------------------------------------------------------------------------
mkdir -p one && printf 'MZ' > one/tool.exe
"$QB" pack -o one.exe --launch tool.exe --stub stub.bin one > out.log 2>&1 || fail "pack of one file"
grep -q '^one.exe: 1 entry, launches tool.exe$' out.log || fail "pack of one file says: $(cat out.log)"
"$QB" test one.exe > out.log 2>&1 || fail "test of one.exe"
grep -q '^tested 1 of 1 entry, 2 bytes$' out.log || fail "test of one entry says: $(cat out.log)"
"$QB" extract good.exe again > /dev/null 2>&1 || fail "first extract"
rm -f again/*.[tT][xX][tT]
"$QB" extract good.exe again --keep-existing > out.log 2>&1
[ $? -eq 2 ] || fail "extract --keep-existing over a kept file does not exit 2"
grep -q '^extracted 2 of 3 entries, 1 kept, [0-9]* bytes$' out.log || fail "extract --keep-existing says: $(cat out.log)"

if [ $FAILURES -ne 0 ]; then
  echo "$FAILURES failure(s)"
  exit 1
fi
echo "all message checks passed"
