#!/usr/bin/env bash
# Builds quelto.exe in release form and writes the download and its checksums:
#   dist/quelto-<version>-win32.zip   quelto.exe, LICENSE, README.txt
#   dist/SHA256SUMS                   the zip's and the exe's SHA-256, as sha256sum writes them
# The version is the resources' own text ("V1.21" gives 1.21). Two runs from the same commit give
# the same bytes in any folder, at any time, for any user: the exe is linked without a time stamp
# and without folder names, and every entry of the zip carries the commit's time
# (SOURCE_DATE_EPOCH, when set, takes its place), in a fixed order. The last line printed is the
# full path of the zip.
set -euo pipefail
. "$(dirname "$0")/lib.sh"
# python3 writes the zip (its zipfile module sets every field itself).
QUELTO_PACKAGES="$QUELTO_PACKAGES python3"
ensure_packages

# The version: the text the About box and the title show; the numeric FILEVERSION and
# PRODUCTVERSION of the version block must say the same.
version_text=$(sed -n 's/^#define QUELTO_VERSION_TEXT "V\([0-9.]*\)".*/\1/p' "$QUELTO_ROOT/res/resource.h")
[ -n "$version_text" ] || { say "no QUELTO_VERSION_TEXT \"V<n>.<n>\" in res/resource.h"; exit 1; }
for key in FILEVERSION PRODUCTVERSION; do
  number=$(sed -n "s/^$key *\([0-9]*\), *\([0-9]*\),.*/\1.\2/p" "$QUELTO_ROOT/res/quelto.rc")
  if [ "$number" != "$version_text" ]; then
    say "res/quelto.rc: $key ${number:-(none)} does not match the version text V$version_text"
    exit 1
  fi
done

if [ -n "${SOURCE_DATE_EPOCH:-}" ]; then
  epoch=$SOURCE_DATE_EPOCH
elif epoch=$(git -C "$QUELTO_ROOT" log -1 --format=%ct 2>/dev/null) && [ -n "$epoch" ]; then
  if [ -n "$(git -C "$QUELTO_ROOT" status --porcelain --untracked-files=no 2>/dev/null)" ]; then
    say "note: the working tree has changes that are not committed; this release is not the commit's"
  fi
else
  say "no commit to take the date from: run in a git clone, or set SOURCE_DATE_EPOCH"
  exit 1
fi

# A build of its own, configured as ./scripts/build.sh configures its Windows build (the tests
# left out, which do not change the program), so both give the same quelto.exe.
release_build="$QUELTO_BUILD_DIR/release"
cmake -S "$QUELTO_ROOT" -B "$release_build" -G Ninja -DCMAKE_BUILD_TYPE=MinSizeRel \
  -DCMAKE_TOOLCHAIN_FILE="$QUELTO_ROOT/cmake/mingw-i686.cmake" -DBUILD_TESTING=OFF >/dev/null
cmake --build "$release_build" -j "$(nproc)" --target quelto >&2

dist="$QUELTO_ROOT/dist"
zip_name="quelto-$version_text-win32.zip"
mkdir -p "$dist"
rm -f "$dist/$zip_name" "$dist/SHA256SUMS"
python3 - "$dist/$zip_name" "$epoch" "$release_build/quelto.exe" "$QUELTO_ROOT/LICENSE" \
  "$QUELTO_ROOT/docs/README.txt" <<'PY'
import sys, time, zipfile

out, epoch, exe, licence, readme = sys.argv[1:]
# Zip times are local times without a zone, in 2-second steps from 1980: the commit's time in UTC.
stamp = time.gmtime(max(int(epoch), 315532800))[:6]
entries = [("quelto.exe", exe, False), ("LICENSE", licence, True), ("README.txt", readme, True)]
with zipfile.ZipFile(out, "w") as archive:
    for name, path, text in entries:
        with open(path, "rb") as f:
            data = f.read()
        if text:
            # For Notepad on older Windows: CR LF line ends.
            data = data.replace(b"\r\n", b"\n").replace(b"\n", b"\r\n")
        info = zipfile.ZipInfo(name, date_time=stamp)
        info.compress_type = zipfile.ZIP_DEFLATED
        info.create_system = 0          # MS-DOS: the same on every host
        info.external_attr = 0x20       # the archive attribute, no Unix modes or owner
        archive.writestr(info, data, compresslevel=9)
PY
exe_sum=$(sha256sum "$release_build/quelto.exe" | cut -d' ' -f1)
zip_sum=$(sha256sum "$dist/$zip_name" | cut -d' ' -f1)
printf '%s  %s\n' "$zip_sum" "$zip_name" "$exe_sum" quelto.exe >"$dist/SHA256SUMS"
say "quelto.exe: $(stat -c %s "$release_build/quelto.exe") bytes, sha256 $exe_sum"
say "$dist/SHA256SUMS"
echo "$dist/$zip_name"
