#!/usr/bin/env bash
# The installed Quillbox: cmake --install of this build into a scratch prefix (moved before
# use, since nothing in it may depend on where it was put), the example project built from
# that prefix through find_package(Quillbox) with mingw and its package run under wine,
# quillbox_add_package's options and mistakes, and the .deb of cpack unpacked with dpkg -x
# and used to pack and test a package.
# usage: install_test.sh SOURCE-DIR BUILD-DIR CMAKE CPACK
# Exits 77 (skipped) when the build has no launcher to install (no win32 build yet).
set -u
SRC=$1
BUILD=$2
CMAKE=$3
CPACK=$4
WORK=$(mktemp -d /dev/shm/qb-install.XXXXXX 2>/dev/null || mktemp -d)
trap 'rm -rf "$WORK"' EXIT
cd "$WORK" || exit 1
FAILURES=0
fail() { echo "FAIL: $*"; FAILURES=$((FAILURES + 1)); }

stub=$(sed -n 's/^QB_INSTALL_STUB:FILEPATH=//p' "$BUILD/CMakeCache.txt")
if [ ! -f "$stub" ]; then
  echo "SKIP: no launcher to install ($stub); build the win32 preset first"
  exit 77
fi

# --- cmake --install -----------------------------------------------------------------------
"$CMAKE" --install "$BUILD" --prefix "$WORK/first" > install.log 2>&1 || { cat install.log; echo "FAIL: install"; exit 1; }
mv first prefix
QB=$WORK/prefix/bin/quillbox
[ -x "$QB" ] || fail "no bin/quillbox in the prefix"
cmp -s "$stub" prefix/share/quillbox/quillbox-stub.exe || fail "the prefix's launcher is not the build's"
[ -f prefix/lib/cmake/Quillbox/QuillboxConfig.cmake ] || fail "no CMake package in the prefix"
# The installed tool finds the installed launcher by itself.
mkdir -p tree && printf 'text' > tree/a.txt
"$QB" pack -o own.exe --launch a.txt tree > pack.log 2>&1 || fail "installed pack without --stub: $(cat pack.log)"
cmp -s -n 152 "$stub" own.exe || fail "the installed tool did not take the installed launcher"

# --- the example project, built from the prefix with mingw, run under wine ----------------
"$CMAKE" -S "$SRC/examples/hello" -B hello -DCMAKE_TOOLCHAIN_FILE="$SRC/cmake/mingw-i686.cmake" \
  -DCMAKE_PREFIX_PATH="$WORK/prefix" > hello-configure.log 2>&1 || fail "example configure: $(cat hello-configure.log)"
"$CMAKE" --build hello > hello-build.log 2>&1 || fail "example build: $(cat hello-build.log)"
package=hello/HelloPackage.exe
[ -f $package ] || fail "the example made no HelloPackage.exe: $(cat hello-build.log)"
"$QB" test $package > test.log 2>&1 || fail "quillbox test of the example's package: $(cat test.log)"
"$QB" list $package > list.txt 2>&1
grep -q '^launch: 0 hello.exe$' list.txt || fail "the example's package does not launch hello.exe: $(cat list.txt)"
grep -qi 'README.TXT$' list.txt || fail "the example's package lacks readme.txt: $(cat list.txt)"
grep -q 'Quillbox Hello' $package || strings -el $package | grep -q 'Quillbox Hello' ||
  fail "the example's VERSION_INFO is not in the package"
# A build with nothing changed packs nothing; a changed program is packed again.
stamp=$(stat -c %Y.%y $package)
"$CMAKE" --build hello > rebuild.log 2>&1
grep -q 'Packing' rebuild.log && fail "a build with nothing changed packed again"
[ "$(stat -c %Y.%y $package)" = "$stamp" ] || fail "a build with nothing changed rewrote the package"
sleep 1 && printf 'one more line\n' >> hello/stage/readme.txt
"$CMAKE" --build hello --target hello_package > rebuild2.log 2>&1
grep -q 'Packing' rebuild2.log || fail "a changed file below DIRECTORY was not packed again: $(cat rebuild2.log)"
# Under wine the package starts hello.exe, which writes its greeting into the current folder.
if command -v xvfb-run > /dev/null && command -v wine > /dev/null; then
  mkdir -p run
  (cd run && timeout 300 xvfb-run -a "$SRC/scripts/wine-run" "$WORK/$package" > ../wine.log 2>&1)
  rc=$?
  [ $rc -eq 0 ] || fail "the example's package exits $rc under wine: $(cat wine.log)"
  grep -q 'Hello from a Quillbox package' run/quillbox-hello.txt 2>/dev/null ||
    fail "hello.exe did not run from the package: $(cat run/quillbox-hello.txt 2>&1)"
else
  fail "no wine or xvfb-run to run the example's package"
fi

# --- quillbox_add_package's options and mistakes, in a project that compiles nothing -------
mkdir -p options/content && printf 'doc' > options/content/Doc.txt
title=
"$QB" pack --help 2>&1 | grep -q -- '--title' && title='TITLE "Quillbox options test"'
project() {  # project BODY: a CMake project around one quillbox_add_package call
  cat > options/CMakeLists.txt <<EOF
cmake_minimum_required(VERSION 3.20)
project(Options LANGUAGES NONE)
find_package(Quillbox REQUIRED)
$1
EOF
}
project "quillbox_add_package(opts OUTPUT sub/Opts.exe LAUNCH doc.txt DIRECTORY content CONFIRM $title
  ICON \"$SRC/resources/quillbox.ico\" VERSION_INFO ProductName=Opts CompanyName=Tests)"
rm -rf options-build
"$CMAKE" -S options -B options-build -DCMAKE_PREFIX_PATH="$WORK/prefix" > opt.log 2>&1 &&
  "$CMAKE" --build options-build >> opt.log 2>&1 || fail "the options project: $(cat opt.log)"
"$QB" list options-build/sub/Opts.exe > opt-list.txt 2>&1 || fail "list of the options package: $(cat opt-list.txt)"
grep -q '^confirm: yes' opt-list.txt || fail "CONFIRM did not reach the package: $(cat opt-list.txt)"
if [ -n "$title" ]; then
  grep -q '^title: Quillbox options test$' opt-list.txt || fail "TITLE did not reach the package: $(cat opt-list.txt)"
else
  echo "SKIP: this quillbox has no --title; TITLE not tried"
fi
for broken in "quillbox_add_package(nolaunch OUTPUT x.exe DIRECTORY content)|LAUNCH is required" \
              "quillbox_add_package(odd OUTPUT x.exe LAUNCH a DIRECTORY content SHINY)|unknown arguments"; do
  project "${broken%%|*}"
  rm -rf options-build
  "$CMAKE" -S options -B options-build -DCMAKE_PREFIX_PATH="$WORK/prefix" > bad.log 2>&1 &&
    fail "configure of '${broken%%|*}' succeeded"
  grep -q "${broken##*|}" bad.log || fail "'${broken%%|*}' is not explained: $(cat bad.log)"
done

# --- cpack -G DEB, unpacked with dpkg -x ----------------------------------------------------
(cd "$BUILD" && "$CPACK" -G DEB -B "$WORK/deb") > cpack.log 2>&1 || fail "cpack -G DEB: $(cat cpack.log)"
deb=$(ls deb/*.deb 2>/dev/null | head -n 1)
if [ -n "$deb" ]; then
  dpkg-deb -I "$deb" > control.txt
  grep -q '^ Package: quillbox$' control.txt || fail "the .deb is not the quillbox package: $(cat control.txt)"
  dpkg -x "$deb" root || fail "dpkg -x"
  [ -f root/usr/share/quillbox/quillbox-stub.exe ] || fail "the .deb lacks the launcher: $(dpkg -c "$deb")"
  [ -f root/usr/lib/cmake/Quillbox/QuillboxConfig.cmake ] || fail "the .deb lacks the CMake package"
  root/usr/bin/quillbox pack -o deb.exe --launch a.txt tree > deb-pack.log 2>&1 ||
    fail "the .deb's quillbox cannot pack: $(cat deb-pack.log)"
  root/usr/bin/quillbox test deb.exe > deb-test.log 2>&1 || fail "the .deb's quillbox test: $(cat deb-test.log)"
  unzip -tq deb.exe > /dev/null 2>&1 || fail "unzip -t of the .deb tool's package"
else
  fail "cpack made no .deb: $(cat cpack.log)"
fi

[ $FAILURES -eq 0 ] || { echo "$FAILURES failure(s)"; exit 1; }
echo "all passed"
