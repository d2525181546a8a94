#!/usr/bin/env bash
# Installs a build into a temporary prefix and checks what a desktop user gets: the programs side by
# side, the menu entry, the icon in every size, the metainfo, the manual and, when the build makes
# them, the tutorial program and the example images; then the freedesktop validators and a run of
# the installed program.
#   InstallTest.sh <build folder>
set -euo pipefail
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
need_file() { [ -f "$prefix/$1" ] || fail "$1 is not installed"; }
need_exe() { [ -x "$prefix/$1" ] && [ -f "$prefix/$1" ] || fail "$1 is not installed as a program"; }

id=org.quiltmere.Panorama
need_exe bin/quiltmere
need_exe bin/quiltmere-metafile
need_file share/applications/$id.desktop
need_file share/metainfo/$id.metainfo.xml
need_file share/icons/hicolor/scalable/apps/$id.svg
for size in 16 22 24 32 48 64 128 256 512; do
  png=share/icons/hicolor/${size}x${size}/apps/$id.png
  need_file "$png"
  if [ -f "$prefix/$png" ]; then
    got=$(identify -format '%wx%h' "$prefix/$png")
    [ "$got" = "${size}x${size}" ] || fail "$png is $got"
  fi
done

# The manual: every page of the build tree's copy, nothing else.
built_help=$(find "$build" -path '*/src/app/help' -type d | head -n 1)
[ -n "$built_help" ] || fail "the build tree has no help/ beside quiltmere"
if [ -n "$built_help" ]; then
  diff -r "$built_help" "$prefix/share/quiltmere/help" >/dev/null ||
    fail "the installed manual differs from the build tree's"
fi
need_file share/quiltmere/help/index.html

# Parts other folders build: installed whenever the build has them.
while IFS= read -r tutorial; do
  need_exe bin/quiltmere-tutorial
done < <(find "$build" -name quiltmere-tutorial -type f -perm -u+x | head -n 1)
while IFS= read -r examples; do
  diff -r "$examples" "$prefix/share/quiltmere/Example_images" >/dev/null ||
    fail "the installed example images differ from $examples"
done < <(find "$build" -path '*/src/app/Example_images' -type d | head -n 1)

# The menu entry starts the installed program, with the installed icon.
desktop=$prefix/share/applications/$id.desktop
if [ -f "$desktop" ]; then
  exec_line=$(sed -n 's/^Exec=//p' "$desktop")
  [ -x "$prefix/bin/${exec_line%% *}" ] || fail "Exec=$exec_line is not an installed program"
  [ "$(sed -n 's/^Icon=//p' "$desktop")" = "$id" ] || fail "the menu entry names another icon"
  desktop-file-validate "$desktop" || fail "desktop-file-validate"
fi
metainfo=$prefix/share/metainfo/$id.metainfo.xml
if [ -f "$metainfo" ]; then
  appstreamcli validate --no-net "$metainfo" || fail "appstreamcli validate"
fi

# The installed program runs from its new place (without a display: the command line).
if [ -x "$prefix/bin/quiltmere" ]; then
  (cd "$work" && XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data "$prefix/bin/quiltmere" --help >/dev/null) || fail "the installed quiltmere --help failed"
  grep -q '^USAGE:' "$work/Quiltmere.log" || fail "the installed quiltmere wrote no usage text"
fi

[ "$failures" -eq 0 ] || exit 1
echo "installed tree complete, validators pass"
