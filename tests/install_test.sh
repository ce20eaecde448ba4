#!/bin/sh
# Installs the build into a scratch prefix, runs the installed program on a key
# script and renders the installed manual page, failing on any warning.
set -eu
build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT

cmake --install "$build" --prefix "$prefix" >/dev/null
page="$prefix/share/man/man1/penwold.1"
test -x "$prefix/bin/penwold"
test -f "$page"

printf 'eooo pe \ny1 out.gcode\nq\n' | (cd "$prefix" && ./bin/penwold >/dev/null)
grep -qx 'G0 X 15 Y 20 Z 5' "$prefix/out.gcode"

warnings=$(groff -man -Tutf8 -ww -z "$page" 2>&1)
[ -z "$warnings" ] || { echo "groff: $warnings"; exit 1; }
warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
[ -z "$warnings" ] || { echo "man: $warnings"; exit 1; }
MANWIDTH=80 man -l "$page" 2>/dev/null | grep -q 'NOTES FOR MACHINE OPERATORS'
echo "installed and rendered cleanly"
