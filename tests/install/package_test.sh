#!/usr/bin/env bash
# Builds the Debian package from a finished build, unpacks it into a scratch root and uses the
# programs from there: versions, listing, a self-extracting program made with the installed stub,
# the manual pages, the desktop files and the bash completion.
set -euo pipefail
build=${1:?usage: $0 BUILD_FOLDER}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

(cd "$build" && cpack -G DEB -B "$work/pkg" >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log"; fail "cpack"; }
deb=$(ls "$work"/pkg/bramble_*_*.deb)

# lintian, pedantic: no error and no warning, and the programs carry every hardening feature.
if command -v lintian >/dev/null; then
  lintian --pedantic --display-info --display-experimental "$deb" >"$work/lintian.log" 2>/dev/null || true
  # A Debug build has no -O, so its libc calls cannot be fortified: hardening is judged on
  # optimised builds (the release preset) only.
  build_type=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$build/CMakeCache.txt")
  pattern='^(E|W): '
  [ "$build_type" = Debug ] || pattern='^(E|W): |hardening-'
  if grep -E "$pattern" "$work/lintian.log"; then fail "lintian"; fi
  lintian --fail-on error,warning "$deb" >/dev/null 2>&1 || fail "lintian failed"
else
  echo "lintian not installed: the package is not checked by it" >&2
fi
for f in bramble/copyright bramble/changelog.gz; do
  dpkg-deb -c "$deb" | grep -q "usr/share/doc/$f\$" || fail "no $f"
done
dpkg-deb -c "$deb" | grep -q 'man1/bramble-cli.1.gz$' || fail "manual pages not compressed"
dpkg-deb -f "$deb" Depends | grep -q 'libqt6widgets6' || fail "Depends lacks the Qt libraries"
dpkg-deb -f "$deb" Depends | grep -q 'libssl3' || fail "Depends lacks libssl3"
dpkg-deb -x "$deb" "$work/root"
usr=$work/root/usr

for program in bramble bramble-cli hatch hatch-cli; do
  [ -x "$usr/bin/$program" ] || fail "$program not installed"
  version=$(env -u DISPLAY "$usr/bin/$program" --version | head -1)
  [[ $version == "$program "[0-9]* ]] || fail "$program --version said '$version'"
  env -u DISPLAY "$usr/bin/$program" --help | grep -q "$program" || fail "$program --help"
done
[ -f "$usr/lib/bramble/Plugin/VAV.rpl" ] && [ -f "$usr/lib/bramble/Plugin/TUR.rpl" ] || fail "stub files"
[ -f "$usr/share/doc/bramble/README.md" ] && [ -f "$usr/share/doc/bramble/copyright" ] || fail "documentation"

# The installed bramble-cli finds its Plugin folder from /usr/bin: a DUN archive becomes a
# self-extracting program that really unpacks.
mkdir -p "$work/files/docs"
printf 'hello from the package test\n' >"$work/files/docs/a.txt"
seq 1 5000 >"$work/files/docs/numbers.txt"
"$usr/bin/bramble-cli" create "$work/pack.dun" "$work/files/docs" >/dev/null || fail "create"
"$usr/bin/bramble-cli" list "$work/pack.dun" | grep -q 'numbers.txt' || fail "list"
"$usr/bin/bramble-cli" convert "$work/pack.dun" --yes >/dev/null || fail "convert dun"
[ -x "$work/pack.exe" ] || fail "no self-extracting program"
"$work/pack.exe" "$work/out" >/dev/null || fail "the self-extracting program failed"
found=$(find "$work/out" -name numbers.txt | head -1)
cmp -s "$found" "$work/files/docs/numbers.txt" || fail "self-extracted content differs"

# KEL installer folder from the installed TUR.rpl.
"$usr/bin/bramble-cli" create "$work/setup.kel" "$work/files/docs" >/dev/null || fail "create kel"
mkdir -p "$work/installer"
"$usr/bin/bramble-cli" convert "$work/setup.kel" "$work/installer" --yes >/dev/null || fail "convert kel"
[ -x "$work/installer/Setup.exe" ] && [ -f "$work/installer/Data.dat" ] || fail "installer folder"

if command -v man >/dev/null; then
  for page in bramble bramble-cli hatch hatch-cli; do
    MANWIDTH=80 man -l "$usr/share/man/man1/$page.1.gz" 2>/dev/null | grep -q "$page" || fail "man page $page"
  done
fi
if command -v desktop-file-validate >/dev/null; then
  for entry in "$usr"/share/applications/*.desktop; do desktop-file-validate "$entry" || fail "$entry"; done
fi
for script in "$usr"/share/bash-completion/completions/*; do bash -n "$script" || fail "$script"; done
echo "package test passed: $(basename "$deb")"
