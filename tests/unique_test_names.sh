#!/bin/sh
# Fails when two tests of the build in $1 have one name: ctest orders the
# tests that share a fixture by their names, so a test whose name another
# one has may still run when the run's temporary folder is removed.
set -eu
twice=$(ctest --test-dir "$1" -N | sed -n 's/^ *Test *#[0-9]*: //p' | sort | uniq -d)
if [ -n "$twice" ]; then
    echo "tests that share a name (tell their cases apart in PrintTo):" >&2
    printf '%s\n' "$twice" >&2
    exit 1
fi
