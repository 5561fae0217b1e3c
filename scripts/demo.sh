#!/bin/sh
# A windowless upgrade against a simulated board: builds the program, makes a sample package, a
# write-loader, a settings document (demo/settings.json) and a partition-write document
# (demo/partition-write.ini, for the window's "Load INI") in ./demo/, then runs
#   TARNBELL_SIMULATE=E build/tarnbell -i demo/settings.json
# No display and no board are needed. BUILD, JOBS and CMAKE_ARGS may be set from outside.
set -eu
cd "$(dirname "$0")/.."

BUILD=${BUILD:-build}
JOBS=${JOBS:-$(nproc)}

# shellcheck disable=SC2086 # CMAKE_ARGS holds several words on purpose
cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo ${CMAKE_ARGS:-} >/dev/null
cmake --build "$BUILD" -j "$JOBS" --target tarnbell tarnbell_demo_kit

"$BUILD/tarnbell_demo_kit" demo
echo "\$ TARNBELL_SIMULATE=E $BUILD/tarnbell -i demo/settings.json"
status=0
TARNBELL_SIMULATE=E "$BUILD/tarnbell" -i demo/settings.json || status=$?
echo "exit status $status"
echo "The window with simulated boards: TARNBELL_SIMULATE=E,G $BUILD/tarnbell, then Load INI" \
  "demo/settings.json (all-in-one) or demo/partition-write.ini (partition write)"
exit "$status"
