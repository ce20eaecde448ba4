#!/bin/sh
# The test run's own temporary folder: `test_temp.sh make DIR` makes it
# afresh, open to every user as the temporary folder is (the tests that run
# the program as nobody make their folders there too); `test_temp.sh remove
# DIR` removes it with whatever the tests left, also folders a test closed
# to their owner.
set -eu
what=$1
dir=$2
if [ -e "$dir" ]; then
    chmod -R u+rwX "$dir" 2>/dev/null || true
    rm -rf "$dir"
fi
if [ "$what" = make ]; then
    mkdir -m 1777 "$dir"
fi
