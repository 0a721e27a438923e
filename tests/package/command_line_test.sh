#!/bin/sh
# The command lines of every quillbox command: --opt value and --opt=value alike, "--"
# before operands that start with '-', a value that looks like an option taken as the
# value, and every usage error as one line "quillbox COMMAND: problem" followed by the
# command's one usage line, with exit 1.
# usage: command_line_test.sh PATH-TO-QUILLBOX PATH-TO-MAKE-TEST-STUB
set -u
QB=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
MAKESTUB=$2
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
cd "$WORK" || exit 1
FAILURES=0
fail() { echo "FAIL: $*"; FAILURES=$((FAILURES + 1)); }

"$MAKESTUB" stub.bin || { echo "FAIL: cannot make the stand-in stub"; exit 1; }
mkdir -p src && printf 'MZ hello' > src/hello.exe && printf 'read me' > src/readme.txt
printf 'dash' > ./-dash.txt
"$QB" pack -o good.exe --launch hello.exe --stub stub.bin src > /dev/null 2>&1 || fail "pack of src"
python3 -c "import zipfile; z = zipfile.ZipFile('plain.zip', 'w'); z.writestr('hello.exe', 'MZ'); z.close()"
printf 'secret\n' > pw.txt

# usage_error WHAT COMMAND PROBLEM ARGS...: exit 1, stdout empty, stderr exactly
# "quillbox COMMAND: PROBLEM" and the usage line, and no package written.
usage_error() {
  what=$1 command=$2 problem=$3
  shift 3
  rm -f bad.exe
  "$QB" "$command" "$@" > out.log 2> err.log
  status=$?
  [ $status -eq 1 ] || fail "$what: exit $status, not 1"
  [ -s out.log ] && fail "$what: wrote to stdout: $(cat out.log)"
  first=$(head -n 1 err.log)
  [ "$first" = "quillbox $command: $problem" ] || fail "$what: [$first], expected [quillbox $command: $problem]"
  [ "$(wc -l < err.log)" -eq 2 ] || fail "$what: not two lines on stderr: $(cat err.log)"
  tail -n 1 err.log | grep -q "^usage: quillbox $command .*(see quillbox $command --help)$" ||
    fail "$what: no usage line: $(cat err.log)"
  [ -e bad.exe ] && fail "$what: wrote bad.exe"
}

# --- usage errors, the same shape for every command ---------------------------------------
for c in pack list test extract; do
  usage_error "$c, unknown option" $c "unknown option --bogus" --bogus good.exe out
  usage_error "$c, unknown option with a value" $c "unknown option --bogus" --bogus=1 good.exe out
  usage_error "$c, unknown short option" $c "unknown option -z" -z good.exe out
done
usage_error "list, an unknown option before one operand" list "unknown option --bogus" --bogus x
usage_error "list, two packages" list "list takes one PACKAGE" good.exe good.exe
usage_error "list, none" list "list takes one PACKAGE"
usage_error "test, none after --" test "test takes one PACKAGE" --
usage_error "extract, one operand" extract "extract takes PACKAGE and DIR" good.exe
usage_error "extract, exclusive options" extract "--keep-existing and --only-newer exclude each other" \
  --keep-existing --only-newer good.exe out
usage_error "a flag given a value" extract "--flat takes no value" --flat=yes good.exe out
usage_error "a value missing at the end" list "--password-file needs a value" good.exe --password-file
usage_error "an empty value behind =" pack "--launch needs a value" -o bad.exe --launch= --stub stub.bin src
usage_error "-o without its value" pack "-o needs a value" -o
usage_error "two passwords" test "give one password: one --password or one --password-file" \
  --password-file pw.txt --password=x good.exe
usage_error "pack's --password" pack "pack takes no --password: it asks on the terminal, or give --password-file F" \
  -o bad.exe --launch hello.exe --encrypt --password x src
usage_error "pack without -o" pack "-o OUT.exe is required" --launch hello.exe src
usage_error "pack without --launch" pack "--launch NAME is required" -o bad.exe src
usage_error "pack without PATH" pack "no PATH to pack (or --from ARCHIVE.zip)" -o bad.exe --launch hello.exe
usage_error "pack, level out of range" pack "--level takes a number from 0 to 12, not '13'" \
  -o bad.exe --launch hello.exe --level=13 src
# Options that the copy of an archive has nothing to act on are all refused in one way.
for option in --store "--level 9" "--threads 4" --encrypt "--password-file pw.txt"; do
  # shellcheck disable=SC2086
  usage_error "--from with $option" pack "${option%% *} does not apply to --from: the archive's entries are copied as they are" \
    --from plain.zip -o bad.exe --launch hello.exe --stub stub.bin $option
done
usage_error "--from with a PATH" pack "pack --from takes no PATH (src): the entries come from the archive" \
  --from plain.zip -o bad.exe --launch hello.exe --stub stub.bin src

# --- what is accepted ---------------------------------------------------------------------
# --opt=value as --opt value, options among the operands.
"$QB" pack --output=eq.exe --launch=hello.exe src --level=6 --threads=2 --stub=stub.bin > out.log 2>&1 ||
  fail "pack with --opt=value: $(cat out.log)"
cmp -s eq.exe "$(
  "$QB" pack -o spaced.exe --launch hello.exe --level 6 --threads 2 --stub stub.bin src > /dev/null 2>&1
  echo spaced.exe)" || fail "--opt=value and --opt value give different packages"
# A value that begins with '-' belongs to its option: --launch -h names an entry, asks no help.
"$QB" pack -o bad.exe --launch -h --stub stub.bin src > out.log 2> err.log && fail "--launch -h exits 0"
grep -q '^quillbox pack: --launch -h matches no file entry$' err.log || fail "--launch -h: $(cat out.log err.log)"
# After "--" every argument is an operand, one beginning with '-' too.
"$QB" pack -o dash.exe --launch -dash.txt --stub stub.bin -- -dash.txt > out.log 2>&1 || fail "pack -- -dash.txt: $(cat out.log)"
cp dash.exe ./-dash.exe
"$QB" test -- -dash.exe > out.log 2>&1 || fail "test -- -dash.exe: $(cat out.log)"
"$QB" list --password-file=pw.txt -- -dash.exe > out.log 2>&1 || fail "list --password-file=F -- -dash.exe: $(cat out.log)"
# (the letter case of the file depends on whether the engine keeps the stored case)
"$QB" extract -- -dash.exe ./-out > out.log 2>&1 && ls ./-out | grep -qix -- -dash.txt || fail "extract -- -dash.exe -out: $(cat out.log)"
# Every option that applies to a copied archive is taken with --from.
"$QB" pack --from plain.zip -o from.exe --launch hello.exe --confirm --codepage 1252 --stub stub.bin \
  --version-info ProductName=Demo --version-info FileVersion=1.2.3.4 > out.log 2>&1 || fail "pack --from with its options: $(cat out.log)"
"$QB" list from.exe 2>&1 | grep -q '^confirm: yes' || fail "pack --from --confirm"
# Help: -h and --help of each command, on stdout, exit 0, wherever they stand.
for c in pack list test extract; do
  for h in --help -h; do
    "$QB" $c good.exe $h > out.log 2> err.log || fail "$c $h exits nonzero"
    head -n 1 out.log | grep -q "^usage: quillbox $c" || fail "$c $h: $(head -n 1 out.log)"
    [ -s err.log ] && fail "$c $h wrote to stderr: $(cat err.log)"
  done
done

if [ $FAILURES -ne 0 ]; then
  echo "$FAILURES failure(s)"
  exit 1
fi
echo "all command-line checks passed"
