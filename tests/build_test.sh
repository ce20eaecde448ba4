#!/bin/sh
# make run on a machine without GoogleTest: configuring says the tests are
# off, only the program is built, and it starts.
set -eu
source_dir=$1
build=$(mktemp -d "${TMPDIR:-/tmp}/penwold-build-XXXXXX")
trap 'rm -rf "$build"' EXIT

printf 'q' | make -s -C "$source_dir" run BUILD="$build" \
    CMAKE_ARGS=-DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON >"$build/out" 2>&1 || {
    cat "$build/out"
    exit 1
}
grep -q 'Tests are off: GoogleTest was not found' "$build/out" || { echo "no word that tests are off"; exit 1; }
grep -q '^Penwold CAD | move' "$build/out" || { echo "the editor did not start"; exit 1; }
[ -x "$build/penwold" ] || { echo "no program"; exit 1; }
[ ! -e "$build/penwold_tests" ] || { echo "tests were built"; exit 1; }
echo "built and started without GoogleTest"
