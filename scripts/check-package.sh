#!/bin/sh
# Checks the .deb that `make package` built, without installing it: its file list, its computed
# dependencies, its maintainer scripts, and lintian (tags that need a licence text and a Debian
# changelog, which the project does not ship yet, are reported but do not fail the check).
# Usage: scripts/check-package.sh BUILD_DIR
set -eu
build=$1
deb=$(ls "$build"/tarnbell_*.deb 2>/dev/null | head -n 1)
fail() { echo "check-package: $*" >&2; exit 1; }
[ -n "$deb" ] || fail "no tarnbell_*.deb in $build (run make package)"

contents=$(dpkg-deb --contents "$deb" | awk '$1 !~ /^d/ {print $6}' | sed 's|^\./||' | LC_ALL=C sort)
expected="usr/bin/tarnbell
usr/lib/udev/rules.d/99-tarnbell.rules
usr/share/applications/tarnbell.desktop
usr/share/doc/tarnbell/README.md
usr/share/icons/hicolor/256x256/apps/tarnbell.png
usr/share/icons/hicolor/scalable/apps/tarnbell.svg
usr/share/man/man1/tarnbell.1.gz"
[ "$contents" = "$expected" ] || fail "package contents differ:
$contents"

depends=$(dpkg-deb --field "$deb" Depends)
for library in libqt6widgets6 libudev1 libfdt1 libc6; do
  printf '%s' "$depends" | grep -q "$library" || fail "Depends lacks $library: $depends"
done

scripts=$(mktemp -d)
trap 'rm -rf "$scripts"' EXIT
dpkg-deb --control "$deb" "$scripts"
for script in postinst postrm; do
  [ -x "$scripts/$script" ] || fail "$script missing or not executable"
  sh -n "$scripts/$script" || fail "$script does not parse"
done
grep -q 'modprobe sg' "$scripts/postinst" || fail "postinst does not load sg"
grep -q 'modules-load.d/tarnbell.conf' "$scripts/postinst" || fail "postinst does not load sg at boot"
grep -q 'udevadm control --reload' "$scripts/postinst" || fail "postinst does not reload udev"

if command -v lintian >/dev/null; then
  tags=$(lintian --tag-display-limit 0 "$deb" 2>/dev/null |
    grep -v -e 'no-copyright-file' -e 'no-changelog' || true)
  if printf '%s\n' "$tags" | grep -q '^E:'; then fail "lintian errors:
$tags"; fi
  [ -z "$tags" ] || printf 'check-package: lintian notes:\n%s\n' "$tags"
else
  echo "check-package: lintian not installed; skipped"
fi
echo "check-package: ok ($deb)"
