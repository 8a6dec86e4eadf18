#!/usr/bin/env bash
# Runs the end-to-end test program under Wine with its stderr copied, as it comes, into a file that
# QUELTO_STDERR_LOG names. Wine writes a process's own messages (its heap reports among them) to
# the Unix stderr it inherited, and a Windows parent cannot give its child another one: so
# quelto.exe, started by the tests, writes into this stream, and the tests read the file. The
# tests' marks in it (lines "quelto-e2e-mark ...", which say that a launch's lines are all in) stay
# out of the copy on stderr. ctest (this is the test program's emulator) and scripts/e2e.sh both
# run it through here.
log=$(mktemp "${TMPDIR:-/tmp}/quelto-stderr.XXXXXX") || exit 1
export QUELTO_STDERR_LOG=$log
wine "$@" 2> >(tee -a "$log" | grep --line-buffered -v '^quelto-e2e-mark ' >&2)
rc=$?
rm -f "$log"
exit $rc
