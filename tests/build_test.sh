#!/bin/sh
# make run on a machine without GoogleTest, ncurses and toml++: configuring
# says that the tests, the screen mode and profile files are off, only the
# program is built, it starts, --screen says that this build has no screen
# mode, a profile file is refused and the built-in profiles still work.
set -eu
source_dir=$1
build=$(mktemp -d "${TMPDIR:-/tmp}/penwold-build-XXXXXX")
trap 'rm -rf "$build"' EXIT

printf 'q' | make -s -C "$source_dir" run BUILD="$build" \
    CMAKE_ARGS="-DPENWOLD_WERROR=ON -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_Curses=ON -DCMAKE_DISABLE_FIND_PACKAGE_tomlplusplus=ON" \
    >"$build/out" 2>&1 || {
    cat "$build/out"
    exit 1
}
grep -q 'Tests are off: GoogleTest was not found' "$build/out" || { echo "no word that tests are off"; exit 1; }
grep -q 'The screen mode is off: ncurses was not found' "$build/out" || { echo "no word that the screen mode is off"; exit 1; }
grep -q 'Machine profile files are off: toml++ was not found' "$build/out" || { echo "no word that profile files are off"; exit 1; }
grep -q '^Penwold CAD | move' "$build/out" || { echo "the editor did not start"; exit 1; }
[ -x "$build/penwold" ] || { echo "no program"; exit 1; }
[ ! -e "$build/penwold_tests" ] || { echo "tests were built"; exit 1; }
status=0
"$build/penwold" --screen </dev/null >/dev/null 2>"$build/err" || status=$?
[ "$status" = 2 ] || { echo "--screen gave status $status, not 2"; exit 1; }
grep -q '^penwold: this build has no screen mode' "$build/err" || { echo "--screen did not say why"; exit 1; }
grep -q "Debian's libncurses-dev" "$build/err" || { echo "--screen did not name the package"; exit 1; }
status=0
printf 'units = "mm"\n' > "$build/mine.toml"
"$build/penwold" -m "$build/mine.toml" </dev/null >/dev/null 2>"$build/err" || status=$?
[ "$status" = 2 ] || { echo "a profile file gave status $status, not 2"; exit 1; }
grep -qF "penwold: $build/mine.toml: this build reads no machine files: toml++ (Debian's libtomlplusplus-dev) was missing when it was built" "$build/err" || { echo "a profile file was not refused, naming the package"; exit 1; }
printf 'G20\nG0 X0 Y0 Z0\nG0 X 10 Y 20 Z 0\nG0 X0 Y0 Z0\n' > "$build/in.gcode"
"$build/penwold" -m router -o "$build/out.gcode" "$build/in.gcode" || { echo "the built-in router failed"; exit 1; }
grep -qx 'G1 Z-1 F100' "$build/out.gcode" || { echo "the built-in router wrote no plunge"; exit 1; }
echo "built and started without GoogleTest, ncurses and toml++"

# make test on a machine without libvterm (pkg-config finds nothing) fails at
# configuring, rather than passing with the screen mode's tests left out.
required=$build/required
if cmake -S "$source_dir" -B "$required" -DPENWOLD_REQUIRE_SCREEN_TESTS=ON \
    -DPKG_CONFIG_EXECUTABLE=/bin/false >"$build/out" 2>&1; then
    echo "configured for make test without libvterm"
    exit 1
fi
grep -q "The screen mode's tests cannot be built" "$build/out" || { cat "$build/out"; exit 1; }
echo "make test refuses to run without the screen mode's tests"
