#!/bin/sh
# The package's own identity and its signature, as a user meets them: quillbox --version,
# stubs and icon files that pack refuses, packages made with --icon and --version-info read
# by independent tools (binutils' objdump -p, python's pefile, osslsigncode), their checksum,
# and packages signed with osslsigncode and a self-signed certificate that must still
# verify, list, test and extract. Runs with the stand-in stub and, when the Windows build
# exists, with the real launcher too.
# usage: identity_tool_test.sh QUILLBOX MAKE-TEST-STUB LAUNCHER-STUB VERSION
set -u
QB=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
MAKESTUB=$2
LAUNCHER=$3
VERSION=$4
WORK=$(mktemp -d /dev/shm/qb-identity.XXXXXX 2> /dev/null || mktemp -d)
trap 'rm -rf "$WORK"' EXIT
cd "$WORK" || exit 1
FAILURES=0
fail() { echo "FAIL: $*"; FAILURES=$((FAILURES + 1)); }

for tool in i686-w64-mingw32-objdump osslsigncode openssl convert; do
  command -v $tool > /dev/null || { echo "FAIL: $tool is missing (scripts/install-deps installs it)"; exit 1; }
done
# Debian's pefile is installed for Debian's python, which need not be the first python3.
PYTHON=""
for p in python3 /usr/bin/python3; do
  if "$p" -c 'import pefile' 2> /dev/null; then PYTHON=$p; break; fi
done
[ -n "$PYTHON" ] || { echo "FAIL: no python3 with pefile (python3-pefile)"; exit 1; }

# --- the version ---------------------------------------------------------------------------
[ "$("$QB" --version)" = "quillbox $VERSION" ] || fail "quillbox --version: $("$QB" --version)"

# --- what pack refuses -----------------------------------------------------------------------
mkdir -p src/docs && printf 'MZ program' > src/setup.exe && printf 'read me\n' > src/docs/readme.txt
"$MAKESTUB" stub.exe || { echo "FAIL: cannot make the stand-in stub"; exit 1; }
convert -size 64x64 xc:SteelBlue -fill white -draw 'circle 32,32 32,12' -define icon:auto-resize=64,48,32,16 user.ico ||
  { echo "FAIL: convert cannot make an icon"; exit 1; }
printf 'GIF89a this is no icon' > picture.gif

# expect_error WHAT MESSAGE ARGS...: pack fails with exactly this line and writes nothing.
expect_error() {
  what=$1; message=$2; shift 2
  rm -f bad.exe
  "$QB" pack -o bad.exe --launch setup.exe "$@" src > out.log 2> err.log && fail "$what: exit 0"
  [ "$(cat err.log)" = "quillbox pack: $message" ] || fail "$what: [$(cat err.log)], expected [quillbox pack: $message]"
  [ ! -e bad.exe ] || fail "$what: bad.exe was written"
}
for case in \
  "not-mz|it does not begin with an MZ header" \
  "no-pe|it has no PE signature (an MS-DOS program?)" \
  "x64|its machine is 0x8664 (x64), not i386 (0x14C)" \
  "pe32plus|its optional header is 0x20B (PE32+, 64-bit), not PE32 (0x10B)" \
  "console|its subsystem is 3 (console), not Windows GUI (2)"; do
  kind=${case%%|*}
  "$MAKESTUB" "$kind.stub" "$kind"
  expect_error "stub $kind" "the stub $kind.stub is not a 32-bit Windows GUI program: ${case#*|}" --stub "$kind.stub"
done
"$MAKESTUB" signed.stub signed
expect_error "a signed stub" "the stub signed.stub is signed: use an unsigned stub and sign the finished package instead" --stub signed.stub
"$MAKESTUB" reloc-last.stub reloc-last
expect_error "resources not last" "the stub's section .rsrc is not its last section (.reloc follows it)" --stub reloc-last.stub --icon user.ico
"$MAKESTUB" trailing.stub trailing
expect_error "bytes behind the stub" "the stub has 100 bytes behind its last section (is it a package, or a signed program?)" \
  --stub trailing.stub --version-info ProductName=x
expect_error "no such icon" "icon file none.ico does not exist" --stub stub.exe --icon none.ico
expect_error "not an icon" "picture.gif is not an icon file (.ico)" --stub stub.exe --icon picture.gif
expect_error "unknown key" "--version-info takes KEY=VALUE with KEY one of CompanyName, FileDescription, FileVersion, LegalCopyright, OriginalFilename, ProductName, ProductVersion, not 'Comments=x'" \
  --stub stub.exe --version-info Comments=x
expect_error "a key twice" "--version-info ProductName is given twice" --stub stub.exe --version-info ProductName=a --version-info productname=b
expect_error "not UTF-8" "--version-info CompanyName: the value is not UTF-8 text" --stub stub.exe --version-info "$(printf 'CompanyName=\251 Latin-1')"

# --- packages with an identity, read by other tools -------------------------------------------
openssl req -x509 -newkey rsa:2048 -nodes -subj "/CN=Quillbox Test" -days 2 -keyout key.pem -out cert.pem \
  > openssl.log 2>&1 || { echo "FAIL: openssl cannot make the test certificate: $(cat openssl.log)"; exit 1; }

# pefile_check PACKAGE [PRODUCTNAME ICONS]: the checksum in the header is the one pefile
# computes; with the other arguments, the version strings and the icon images are there.
pefile_check() {
  "$PYTHON" - "$@" << 'EOF'
import sys, pefile
pe = pefile.PE(sys.argv[1])
problems = []
if not pe.verify_checksum():
    problems.append("checksum %08x, pefile computes %08x" % (pe.OPTIONAL_HEADER.CheckSum, pe.generate_checksum()))
if len(sys.argv) > 2:
    strings = {}
    for info in getattr(pe, "FileInfo", [[]])[0]:
        for table in getattr(info, "StringTable", []):
            strings.update({k.decode(): v.decode("utf-8") for k, v in table.entries.items()})
    if strings.get("ProductName") != sys.argv[2]:
        problems.append("ProductName %r" % strings.get("ProductName"))
    if strings.get("FileVersion") != "2.5.1.7" or pe.VS_FIXEDFILEINFO[0].FileVersionMS != 0x20005 or pe.VS_FIXEDFILEINFO[0].FileVersionLS != 0x10007:
        problems.append("FileVersion %r" % strings.get("FileVersion"))
    types = {e.id: e for e in pe.DIRECTORY_ENTRY_RESOURCE.entries}
    icons = len(types[3].directory.entries) if 3 in types else 0
    if icons != int(sys.argv[3]):
        problems.append("%d icon images" % icons)
    if 24 not in types:
        problems.append("no manifest")
for p in problems:
    print(p)
sys.exit(1 if problems else 0)
EOF
}

# sign_and_check NAME: signs NAME.exe into NAME-signed.exe and checks what a user relies on.
sign_and_check() {
  name=$1
  rm -f "$name-signed.exe"
  osslsigncode sign -certs cert.pem -key key.pem -n "Quillbox test" -in "$name.exe" -out "$name-signed.exe" > sign.log 2>&1 ||
    { fail "$name: osslsigncode sign: $(cat sign.log)"; return; }
  osslsigncode verify -CAfile cert.pem -in "$name-signed.exe" > verify.log 2>&1 || fail "$name: osslsigncode verify: $(cat verify.log)"
  grep -q '^Signature verification: ok' verify.log || fail "$name: the signature does not verify: $(cat verify.log)"
  "$QB" list "$name-signed.exe" > list.log 2>&1 || fail "$name: quillbox list of the signed package: $(cat list.log)"
  grep -q '^launch: [0-9]* setup.exe$' list.log || fail "$name: list of the signed package: $(cat list.log)"
  "$QB" test "$name-signed.exe" > test.log 2>&1 || fail "$name: quillbox test of the signed package: $(cat test.log)"
  rm -rf out && "$QB" extract "$name-signed.exe" out > extract.log 2>&1 || fail "$name: quillbox extract: $(cat extract.log)"
  cmp -s out/docs/readme.txt src/docs/readme.txt || fail "$name: the signed package does not extract its files"
  pefile_check "$name-signed.exe" > pefile.log || fail "$name: signed: $(cat pefile.log)"
}

stubs="stand-in:$WORK/stub.exe"
if [ -f "$LAUNCHER" ]; then
  stubs="$stubs launcher:$LAUNCHER"
else
  echo "note: no Windows build at $LAUNCHER; the real launcher is not checked"
fi
for entry in $stubs; do
  label=${entry%%:*}
  stub=${entry#*:}
  echo "== $label"
  "$QB" pack -o plain.exe --launch setup.exe --stub "$stub" src > pack.log 2>&1 || fail "$label: plain pack: $(cat pack.log)"
  "$QB" pack -o identity.exe --launch setup.exe --stub "$stub" --icon user.ico \
    --version-info "ProductName=Zebra Writer" --version-info FileVersion=2.5.1.7 \
    --version-info "CompanyName=Zebra Ltd" --version-info "LegalCopyright=$(printf '\302\251') 2025 Zebra Ltd" \
    src > pack.log 2>&1 || fail "$label: pack with an identity: $(cat pack.log)"

  # objdump reads the rewritten resource tree: icon, group icon, version and manifest types.
  i686-w64-mingw32-objdump -p identity.exe > objdump.log 2>&1 || fail "$label: objdump -p: $(head -5 objdump.log)"
  for type in 3 e 10 18; do
    grep -Eq "^[0-9a-f]{3}   Entry: ID: 0x0000$(printf '%02x' 0x$type)," objdump.log ||
      fail "$label: objdump -p shows no resource type 0x$type: $(sed -n '/Resource Directory section/,$p' objdump.log | head -20)"
  done
  [ "$(grep -c 'Leaf: Addr' objdump.log)" -ge 7 ] || fail "$label: objdump -p shows fewer leaves than written"
  grep -q 'warning\|corrupt' objdump.log && fail "$label: objdump -p complains: $(grep 'warning\|corrupt' objdump.log)"

  pefile_check plain.exe > pefile.log || fail "$label: plain: $(cat pefile.log)"
  pefile_check identity.exe "Zebra Writer" 4 > pefile.log || fail "$label: identity: $(cat pefile.log)"
  # osslsigncode's own sum leaves out an odd last byte, so it agrees with CheckSumMappedFile
  # (and pefile) on files of even length only.
  for p in plain identity; do
    if [ $(($(wc -c < $p.exe) % 2)) -eq 0 ]; then
      osslsigncode verify -in $p.exe 2>&1 | grep -q 'invalid PE checksum' && fail "$label: osslsigncode finds the checksum of $p.exe wrong"
    fi
  done
  "$QB" list identity.exe > list.log 2>&1 || fail "$label: list of the identity package: $(cat list.log)"

  sign_and_check plain
  sign_and_check identity
done

# Packing must not be what signs: a package made from a signed package is refused as a stub.
expect_error "a package as the stub" "the stub identity-signed.exe is signed: use an unsigned stub and sign the finished package instead" \
  --stub identity-signed.exe

if [ $FAILURES -ne 0 ]; then
  echo "$FAILURES failure(s)"
  exit 1
fi
echo "all identity and signing checks passed"
