#!/bin/sh
# Installs the build into a scratch prefix and checks what lands there: exactly the expected
# files, a valid desktop entry, a 256 px icon, and a manual page that renders without warnings.
# Usage: scripts/install-check.sh BUILD_DIR
set -eu
build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
fail() { echo "install-check: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" >/dev/null

expected="bin/tarnbell
lib/udev/rules.d/99-tarnbell.rules
share/applications/tarnbell.desktop
share/doc/tarnbell/README.md
share/icons/hicolor/256x256/apps/tarnbell.png
share/icons/hicolor/scalable/apps/tarnbell.svg
share/man/man1/tarnbell.1.gz"
actual=$(cd "$prefix" && find . -type f | sed 's|^\./||' | LC_ALL=C sort)
[ "$actual" = "$expected" ] || fail "installed files differ:
$(printf '%s\n' "$expected" >"$prefix/.expected"; printf '%s\n' "$actual" | diff "$prefix/.expected" - || true)"
[ -x "$prefix/bin/tarnbell" ] || fail "bin/tarnbell is not executable"

command -v desktop-file-validate >/dev/null || fail "desktop-file-validate missing (make deps)"
desktop-file-validate "$prefix/share/applications/tarnbell.desktop" || fail "desktop entry invalid"

# PNG width and height are the big-endian words at bytes 16 and 20.
size=$(od -An -tu1 -j16 -N8 "$prefix/share/icons/hicolor/256x256/apps/tarnbell.png" | tr -s ' ')
[ "$size" = " 0 0 1 0 0 0 1 0" ] || fail "the PNG icon is not 256x256 (header bytes:$size)"
grep -q '<svg' "$prefix/share/icons/hicolor/scalable/apps/tarnbell.svg" || fail "SVG icon empty"

command -v man >/dev/null || fail "man missing (make deps)"
page=$(MANWIDTH=80 man --warnings -l "$prefix/share/man/man1/tarnbell.1.gz" 2>"$prefix/.warnings") ||
  fail "man -l failed: $(cat "$prefix/.warnings")"
[ ! -s "$prefix/.warnings" ] || fail "man -l warns: $(cat "$prefix/.warnings")"
for text in "EXIT STATUS" "ENVIRONMENT" "TARNBELL_SIMULATE" "TARNBELL_DEBUG" "TARNBELL_RECORDS" \
  "--check-permissions" "--version" "uart-write" "boards.json" "ports.json"; do
  printf '%s' "$page" | grep -q -e "$text" || fail "the manual page does not mention $text"
done
version=$(sed -n 's/^project(Tarnbell VERSION \([0-9.]*\).*/\1/p' "$(dirname "$0")/../CMakeLists.txt")
printf '%s' "$page" | grep -q "Tarnbell $version" || fail "the manual page lacks version $version"
echo "install-check: ok ($prefix)"
