# Sourced by the fuzz scripts: configures the clang libFuzzer build and
# builds the named targets, unless OSTREL_FUZZ_BUILT is set (all.sh has built
# them all already). Sets $root (the tree) and $build (the build dir,
# $OSTREL_FUZZ_BUILD or build-fuzz).
#   source "$(dirname "$0")/build.sh" target...
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=${OSTREL_FUZZ_BUILD:-$root/build-fuzz}
if [ -z "${OSTREL_FUZZ_BUILT:-}" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DOSTREL_FUZZ=ON -DOSTREL_UNIT_ONLY=ON >/dev/null
  ninja -C "$build" "$@"
fi
