#!/bin/sh
# The EQ plug-ins need only FFTW's runtime library: each binary names libfftw3f.so.3 (not the
# development symlink libfftw3f.so) and opens no FFTW by name at run time; then the hosted
# VST3 runs its linear path in a private mount namespace where libfftw3f.so does not exist.
# Usage: fftw-runtime-only.sh <VST3 .so> <LV2 .so> <eq_audio_thread_tests>
set -eu
fail() { echo "FAIL: $*"; exit 1; }
for so in "$1" "$2"; do
  [ -f "$so" ] || fail "missing $so"
  readelf -d "$so" | grep -q 'NEEDED.*\[libfftw3f\.so\.3\]' || fail "$so does not link libfftw3f.so.3"
  if readelf -d "$so" | grep -q 'NEEDED.*\[libfftw3f\.so\]'; then fail "$so links the development name"; fi
  if grep -aq 'libfftw3f\.so$' "$so" || strings "$so" | grep -qx 'libfftw3f\.so'; then fail "$so opens libfftw3f.so by name"; fi
  echo "$so: $(readelf -d "$so" | grep NEEDED | grep -o 'libfftw[^]]*' | tr '\n' ' ')"
done

libdir=/usr/lib/x86_64-linux-gnu
[ -e "$libdir/libfftw3f.so" ] || { echo "no development symlink here: nothing to hide"; exec env TOVEL_FFTW_SYMLINK_HIDDEN=1 "$3" --gtest_filter='EqAudioThread.ThePluginRunsOnFftwsRuntimeLibraryAlone'; }
if unshare -m true 2>/dev/null; then ns="unshare -m"
elif unshare -rm true 2>/dev/null; then ns="unshare -rm"
else echo "SKIP: no private mount namespace here"; exit 77; fi

# The library folder, seen through a tree of links to everything in it but the symlink.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/orig" "$work/view"
$ns sh -eu -c '
  mount --bind "$1" "$2/orig"
  mount -t tmpfs tovel-fftw-view "$2/view"
  ln -s "$2"/orig/* "$2/view/"
  rm "$2/view/libfftw3f.so"
  mount --bind "$2/view" "$1"
  TOVEL_FFTW_SYMLINK_HIDDEN=1 "$3" --gtest_filter="EqAudioThread.ThePluginRunsOnFftwsRuntimeLibraryAlone"
' hide "$libdir" "$work" "$3"
