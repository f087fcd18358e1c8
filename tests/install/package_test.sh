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
dpkg-deb -c "$deb" >"$work/contents"
for f in bramble/copyright bramble/changelog.gz; do
  grep -q "usr/share/doc/$f\$" "$work/contents" || fail "no $f"
done
grep -q 'man1/bramble-cli.1.gz$' "$work/contents" || fail "manual pages not compressed"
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
# The completion offers every command of bramble-cli.
for command in $("$usr/bin/bramble-cli" --help | sed -n 's/^  bramble-cli \([a-z]*\) .*/\1/p'); do
  grep -q "commands=.*\b$command\b" "$usr/share/bash-completion/completions/bramble-cli" || fail "completion lacks $command"
done

# The desktop as the package sets it up (dpkg's triggers run these two): the types, by their
# content too, and the default entries, seen through XDG_DATA_DIRS.
if command -v update-mime-database >/dev/null && command -v update-desktop-database >/dev/null && command -v xdg-mime >/dev/null; then
  update-mime-database "$usr/share/mime" >/dev/null 2>&1
  update-desktop-database "$usr/share/applications"
  printf 'KEL!header' >"$work/renamed.bin"
  printf 'DUN!header' >"$work/d.dun"
  mkdir -p "$work/xdg-home/data" "$work/xdg-home/config"
  export XDG_DATA_HOME=$work/xdg-home/data XDG_CONFIG_HOME=$work/xdg-home/config XDG_CONFIG_DIRS=$work/xdg-home/etc
  export XDG_DATA_DIRS=$usr/share:/usr/share XDG_CURRENT_DESKTOP=GNOME
  [ "$(xdg-mime query filetype "$work/renamed.bin")" = application/x-bramble-kel ] || fail "KEL not known by its content"
  [ "$(xdg-mime query filetype "$work/d.dun")" = application/x-bramble-dun ] || fail "DUN not known"
  [ "$(xdg-mime query default application/x-bramble-kel)" = bramble-open-kel.desktop ] || fail "KEL default"
  [ "$(xdg-mime query default application/x-bramble-dun)" = bramble-open-dun.desktop ] || fail "DUN default"
fi

# File-manager actions for Dolphin, PCManFM/Caja and Nemo; "Extract here" for every kind the menu
# entry opens, and what its command does, with the installed programs.
types=$(sed -n 's/^MimeType=//p' "$usr/share/applications/bramble.desktop")
for f in kio/servicemenus/bramble-extract-here.desktop file-manager/actions/bramble-extract-here.desktop; do
  grep -q "^MimeTypes*=$types\$" "$usr/share/$f" || fail "$f does not offer every kind"
done
grep -q "^Mimetypes=$types\$" "$usr/share/nemo/actions/bramble-extract-here.nemo_action" || fail "nemo Extract here"
for f in kio/servicemenus/bramble-add.desktop file-manager/actions/bramble-add-kel.desktop nemo/actions/bramble-add-kel.nemo_action; do
  grep -q "Add to KEL" "$usr/share/$f" || fail "$f has no Add to KEL"
done
here=$(sed -n 's/^Exec=//p' "$usr/share/kio/servicemenus/bramble-extract-here.desktop")
mkdir -p "$work/fm"
"$usr/bin/bramble-cli" create "$work/fm/two.dun" "$work/files/docs/a.txt" "$work/files/docs/numbers.txt" >/dev/null ||
  fail "create two.dun"
(cd "$work/files" && tar czf "$work/fm/one.tar.gz" docs/a.txt)
(cd "$work/fm" && PATH=$usr/bin:$PATH eval "${here/\%F/two.dun one.tar.gz}") >/dev/null 2>&1 || fail "Extract here failed"
[ -f "$work/fm/two/numbers.txt" ] || fail "Extract here of a DUN archive: $(ls -R "$work/fm")"
[ -f "$work/fm/docs/a.txt" ] || fail "Extract here of a one-item archive"
# Thunar's archive plugin runs the same through its script.
tap=$(ls "$work"/root/usr/lib/*/thunar-archive-plugin/bramble.tap 2>/dev/null || ls "$work"/root/usr/lib/thunar-archive-plugin/bramble.tap)
mkdir -p "$work/thunar"
cp "$work/fm/two.dun" "$work/thunar/"
PATH=$usr/bin:$PATH "$tap" extract-here "$work/thunar" two.dun >/dev/null 2>&1 || fail "Thunar's extract-here"
[ -f "$work/thunar/two/a.txt" ] || fail "Thunar's extract-here wrote nothing"
# GNOME Files: the nautilus-python extension, valid Python, naming only programs the package has.
nautilus=$usr/share/nautilus-python/extensions/bramble.py
[ -f "$nautilus" ] || fail "no Nautilus extension"
python3 -c 'import ast, sys; ast.parse(open(sys.argv[1]).read())' "$nautilus" || fail "the Nautilus extension does not parse"
grep -q 'Add to ' "$nautilus" && grep -q 'Extract here' "$nautilus" || fail "the Nautilus extension lacks its actions"
for program in $(grep -o 'shutil\.which("[^"]*")' "$nautilus" | sed 's/.*("\(.*\)")/\1/'); do
  [ -x "$usr/bin/$program" ] || fail "the Nautilus extension names $program, which the package lacks"
done
dpkg-deb -f "$deb" Suggests | grep -q 'python3-nautilus' || fail "python3-nautilus not suggested"
# Every program an action names is installed.
for f in "$usr"/share/kio/servicemenus/* "$usr"/share/file-manager/actions/* "$usr"/share/nemo/actions/*; do
  for program in $(sed -n 's/^Exec=\(sh -c .exec \)\{0,1\}\([^ ]*\).*/\2/p' "$f"); do
    [ -x "$usr/bin/$program" ] || fail "$f names $program, which the package lacks"
  done
done
echo "package test passed: $(basename "$deb")"
