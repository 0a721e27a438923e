#!/usr/bin/env bash
# quillbox pack on many threads and at every kind of level: files of several 1 MiB pieces,
# compressed on several threads, must make one deflate stream that unzip, 7-Zip and
# quillbox test accept, the same bytes for any number of threads; --level 10-12; and
# packages that SOURCE_DATE_EPOCH makes the same in every time zone, on Linux and, where the
# Windows build exists, with quillbox.exe under wine.
# usage: pack_pieces_test.sh QUILLBOX MAKE-TEST-STUB [QUILLBOX.EXE] [WINE-RUN]
set -u
QB=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
MAKESTUB=$2
WINQB=${3:-}
WINERUN=${4:-}
WORK=$(mktemp -d /dev/shm/qb-pieces.XXXXXX 2>/dev/null || mktemp -d)
trap 'rm -rf "$WORK"' EXIT
cd "$WORK" || exit 1
FAILURES=0
fail() { echo "FAIL: $*"; FAILURES=$((FAILURES + 1)); }

"$MAKESTUB" stub.bin || { echo "FAIL: cannot make the stand-in stub"; exit 1; }

# A tree whose files fall on every side of a piece's edge: several pieces of text that
# refers back across the edges, several pieces of random bytes (stored whole, though each
# piece was deflated), exactly one piece, one piece and a byte, empty, small.
mkdir -p src/docs src/empty
for k in $(seq 12); do cat /usr/share/common-licenses/*; done | head -c 3500000 > src/docs/licenses.txt
[ "$(wc -c < src/docs/licenses.txt)" -eq 3500000 ] || { echo "FAIL: the text is short"; exit 1; }
head -c 2600000 /dev/urandom > src/random.bin
head -c 1048576 /usr/lib/x86_64-linux-gnu/libc.so.6 > src/one-piece.bin 2>/dev/null ||
  head -c 1048576 "$QB" > src/one-piece.bin
head -c 1048577 "$QB" > src/piece-and-a-byte.bin
: > src/zero.dat
printf 'small' > src/small.txt

# The oracles on one package, and its contents against the tree.
check() {
  package=$1
  unzip -tq "$package" > unzip.log 2>&1 || fail "unzip -t $package: $(cat unzip.log)"
  7z t -tzip "$package" > 7z.log 2>&1 || fail "7z t $package: $(cat 7z.log)"
  grep -q 'Everything is Ok' 7z.log || fail "7z t $package: $(cat 7z.log)"
  "$QB" test "$package" > test.log 2>&1 || fail "quillbox test $package: $(cat test.log)"
  rm -rf out && unzip -q "$package" -d out > unzip.log 2>&1
  diff -r src out > diff.log 2>&1 || fail "$package does not unpack to its tree: $(cat diff.log)"
  rm -rf out && "$QB" extract "$package" out > extract.log 2>&1 || fail "extract $package: $(cat extract.log)"
}

# --- the same bytes for any number of threads, at every kind of level ---------------------
for level in 9 1 0 10 12 store; do
  if [ "$level" = store ]; then opt=(--store); else opt=(--level "$level"); fi
  for n in 1 2 7; do
    "$QB" pack -o "p$level-$n.exe" --launch small.txt --stub stub.bin "${opt[@]}" --threads "$n" src > pack.log 2>&1 ||
      fail "pack ${opt[*]} --threads $n: $(cat pack.log)"
  done
  cmp -s "p$level-1.exe" "p$level-2.exe" || fail "${opt[*]}: --threads 1 and 2 differ"
  cmp -s "p$level-1.exe" "p$level-7.exe" || fail "${opt[*]}: --threads 1 and 7 differ"
  check "p$level-7.exe"
done

# Encrypted entries of several pieces: the cipher runs over the whole entry once its pieces
# are in, and unzip and quillbox open them with the password.
printf 'piece password\n' > pw.txt
"$QB" pack -o enc.exe --launch small.txt --stub stub.bin --encrypt --password-file pw.txt --threads 3 src \
  > pack.log 2>&1 || fail "pack --encrypt of pieces: $(cat pack.log)"
unzip -tq -P 'piece password' enc.exe > unzip.log 2>&1 || fail "unzip -t -P of the encrypted pieces: $(cat unzip.log)"
"$QB" test --password-file pw.txt enc.exe > test.log 2>&1 || fail "quillbox test of the encrypted pieces: $(cat test.log)"

# The large text is one deflated entry, the random file is stored although its pieces were
# each deflated first, and the strong level makes a smaller package than zlib's best.
unzip -v p9-1.exe > verbose.txt 2>&1
grep -q 'Defl:.*docs/licenses.txt' verbose.txt || fail "the text of several pieces is not deflated: $(cat verbose.txt)"
grep -q 'Stored.*random.bin' verbose.txt || fail "the random file of several pieces is not stored: $(cat verbose.txt)"
[ "$(wc -c < p12-1.exe)" -lt "$(wc -c < p9-1.exe)" ] ||
  fail "--level 12 ($(wc -c < p12-1.exe) bytes) is not smaller than --level 9 ($(wc -c < p9-1.exe))"
# The pieces of the text are one deflate stream, which ends where the entry ends.
python3 - p9-1.exe <<'EOF' || fail "the text's pieces are not one deflate stream"
import sys, zipfile, zlib
z = zipfile.ZipFile(sys.argv[1])
info = z.getinfo("docs/licenses.txt")
data = open("src/docs/licenses.txt", "rb").read()
# Python reads the entry's raw bytes through the local header.
raw = z.fp
raw.seek(info.header_offset + 26)
n, e = int.from_bytes(raw.read(2), "little"), int.from_bytes(raw.read(2), "little")
raw.seek(info.header_offset + 30 + n + e)
stream = raw.read(info.compress_size)
d = zlib.decompressobj(-15)
assert d.decompress(stream) == data and d.eof and not d.unused_data, "not one deflate stream"
# Every piece but the last ends on a sync marker: three in a file of four pieces.
assert stream.count(b"\x00\x00\xff\xff") >= 3, "fewer than three piece ends"
EOF

# --- memory stays bounded by the pieces in flight, not by the tree ------------------------
# 320 MiB of files (sparse, so quick to make, read and deflate) in 8 MiB files: a pack that
# kept each piece's buffer after writing it would hold all of it at the end.
if ldd "$QB" 2>/dev/null | grep -q libasan; then
  echo "SKIP: memory bound (AddressSanitizer keeps freed memory in quarantine)"
else
  mkdir -p zeros && for k in $(seq 40); do truncate -s 8M "zeros/z$k.bin"; done
  peak=$(python3 - "$QB" <<'EOF'
import resource, subprocess, sys
subprocess.run([sys.argv[1], "pack", "-o", "zeros.exe", "--launch", "z1.bin", "--stub", "stub.bin", "--level", "1",
                "--threads", "2", "zeros"], check=True, stdout=subprocess.DEVNULL)
print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss // 1024)
EOF
)
  [ -n "$peak" ] && [ "$peak" -lt 120 ] || fail "pack of 320 MiB in 8 MiB files peaked at ${peak:-?} MiB (bound: 120)"
  "$QB" test zeros.exe > /dev/null 2>&1 || fail "quillbox test zeros.exe"
  rm -rf zeros zeros.exe
fi

# --- levels that do not exist -----------------------------------------------------------
for bad in 13 99 -1 1x; do
  rm -f bad.exe
  "$QB" pack -o bad.exe --launch small.txt --stub stub.bin --level "$bad" src > /dev/null 2> err.log &&
    fail "--level $bad accepted"
  [ "$(grep -cv '^usage: quillbox pack ' err.log)" -eq 1 ] || fail "--level $bad: not one line: $(cat err.log)"
  [ ! -e bad.exe ] || fail "--level $bad wrote bad.exe"
done

# --- SOURCE_DATE_EPOCH ------------------------------------------------------------------
# A file from 2001 (kept, read in UTC) and one from now (becomes the epoch, 2023-11-14
# 22:13:20 UTC), in three time zones.
mkdir -p stamped/sub && printf old > stamped/old.txt && printf new > stamped/sub/new.txt
TZ=UTC touch -d '2001-02-03 04:05:06' stamped/old.txt
epoch=1700000000
for zone in UTC Asia/Tokyo America/New_York; do
  SOURCE_DATE_EPOCH=$epoch TZ=$zone "$QB" pack -o "r-${zone//\//-}.exe" --launch old.txt --stub stub.bin stamped \
    > pack.log 2>&1 || fail "pack with SOURCE_DATE_EPOCH in $zone: $(cat pack.log)"
done
cmp -s r-UTC.exe r-Asia-Tokyo.exe || fail "SOURCE_DATE_EPOCH: UTC and Asia/Tokyo give different packages"
cmp -s r-UTC.exe r-America-New_York.exe || fail "SOURCE_DATE_EPOCH: UTC and America/New_York differ"
TZ=UTC zipinfo -T r-UTC.exe > times.txt 2>&1
grep -q ' 20010203\.040506 old\.txt$' times.txt || fail "an older time is not kept in UTC: $(cat times.txt)"
grep -q ' 20231114\.221320 sub/new\.txt$' times.txt || fail "a newer time is not the epoch: $(cat times.txt)"
grep -q ' 20231114\.221320 sub/$' times.txt || fail "a folder's newer time is not the epoch: $(cat times.txt)"
# An empty value is no value; anything but a number of seconds is refused.
SOURCE_DATE_EPOCH= TZ=Asia/Tokyo "$QB" pack -o local.exe --launch old.txt --stub stub.bin stamped > /dev/null 2>&1 ||
  fail "an empty SOURCE_DATE_EPOCH is refused"
zipinfo -T local.exe 2>&1 | grep -q ' 20010203\.130506 old\.txt$' || fail "without SOURCE_DATE_EPOCH times are not local"
for bad in abc -5 1.5 ' 17'; do
  rm -f bad.exe
  SOURCE_DATE_EPOCH=$bad "$QB" pack -o bad.exe --launch old.txt --stub stub.bin stamped > /dev/null 2> err.log &&
    fail "SOURCE_DATE_EPOCH='$bad' accepted"
  grep -q 'SOURCE_DATE_EPOCH' err.log || fail "SOURCE_DATE_EPOCH='$bad': $(cat err.log)"
  [ ! -e bad.exe ] || fail "SOURCE_DATE_EPOCH='$bad' wrote bad.exe"
done

# --- quillbox.exe under wine --------------------------------------------------------------
# The Windows tool makes the Linux tool's package byte for byte, and says that the strong
# levels need the Linux tool.
if [ -n "$WINQB" ] && [ -f "$WINQB" ] && [ -n "$WINERUN" ]; then
  SOURCE_DATE_EPOCH=$epoch TZ=Asia/Tokyo "$WINERUN" "$WINQB" pack -o r-wine.exe --launch old.txt --stub stub.bin \
    --threads 3 stamped > wine.log 2>&1 || fail "quillbox.exe pack: $(cat wine.log)"
  cmp -s r-UTC.exe r-wine.exe || fail "quillbox.exe under wine and the Linux tool give different packages"
  SOURCE_DATE_EPOCH=$epoch "$WINERUN" "$WINQB" pack -o w9.exe --launch small.txt --stub stub.bin --threads 4 src \
    > wine.log 2>&1 || fail "quillbox.exe pack of pieces: $(cat wine.log)"
  SOURCE_DATE_EPOCH=$epoch "$QB" pack -o l9.exe --launch small.txt --stub stub.bin --threads 2 src > /dev/null 2>&1
  cmp -s w9.exe l9.exe || fail "quillbox.exe and the Linux tool pack the pieces differently"
  rm -f bad.exe
  "$WINERUN" "$WINQB" pack -o bad.exe --launch small.txt --stub stub.bin --level 12 src > /dev/null 2> err.log &&
    fail "quillbox.exe accepted --level 12"
  grep -q 'Linux' err.log || fail "quillbox.exe --level 12 does not point to the Linux tool: $(cat err.log)"
  [ ! -e bad.exe ] || fail "quillbox.exe --level 12 wrote bad.exe"
else
  echo "SKIP: no quillbox.exe of the Windows build"
fi

[ $FAILURES -eq 0 ] || { echo "$FAILURES failure(s)"; exit 1; }
echo "all passed"
