#!/bin/sh
# The shipped tool carries none of the test hooks: no fault switch (fault.h) and no scripted
# processes, boxes, windows or clock (posix_script.h, posix_window_script.h). A program built
# on the tests' stand-ins shows them, so a change of nm's output cannot pass this unseen.
#   shipped_tool_test.sh QUILLBOX TEST_PROGRAM
set -u
tool=$1
tested=$2
hooks='(Fault[A-Z][A-Za-z]*|Script[A-Z][A-Za-z]*|PosixScripted[A-Za-z]*)\('
status=0
if ! nm -C "$tested" | grep -qE "$hooks"; then
  echo "FAIL: no test hook found in $tested (nm output changed?)"
  status=1
fi
found=$(nm -C "$tool" | grep -E "$hooks")
if [ -n "$found" ]; then
  echo "FAIL: the shipped tool carries test hooks:"
  echo "$found" | head -n 20
  status=1
fi
[ "$status" = 0 ] && echo "ok: $tool carries no test hooks"
exit $status
