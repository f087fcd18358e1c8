#!/usr/bin/env bash
# Saves PNG screenshots of Bramble's windows for review, under Xvfb.
# Usage: tools/screenshots.sh BIN_FOLDER [OUT_FOLDER]   (builds nothing; BIN_FOLDER holds bramble, bramble-cli)
set -euo pipefail
bin=$(cd "${1:?usage: $0 BIN_FOLDER [OUT_FOLDER]}" && pwd)
out=${2:-screenshots}
mkdir -p "$out"
out=$(cd "$out" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A small archive with a folder, text, a picture and a comment.
mkdir -p "$work/sample/docs" "$work/sample/src"
printf 'Bramble keeps files in KEL and DUN archives.\nThis is the read-me of the sample archive.\n' > "$work/sample/readme.txt"
seq 1 400 | sed 's/^/line /' > "$work/sample/docs/notes.txt"
printf 'int main() { return 0; }\n' > "$work/sample/src/main.c"
printf '<html><body>sample</body></html>\n' > "$work/sample/docs/index.html"
if command -v convert >/dev/null; then
  convert -size 160x120 gradient:'#4060c0'-'#f0d060' "$work/sample/picture.jpg"
else
  printf 'no picture tool' > "$work/sample/picture.jpg"
fi
"$bin/bramble-cli" create "$work/sample.kel" --comment "Sample archive for the screenshots." "$work/sample" >/dev/null
# An archive for the virus scan: the EICAR antivirus test file (written in two halves here), next to harmless files.
mkdir -p "$work/scanme"
printf '%s%s' 'X5O!P%@AP[4\PZX54(P^)7CC)7}$' 'EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*' > "$work/scanme/eicar.com"
cp "$work/sample/readme.txt" "$work/sample/docs/notes.txt" "$work/scanme/"
"$bin/bramble-cli" create "$work/scanme.kel" "$work/scanme/eicar.com" "$work/scanme/readme.txt" "$work/scanme/notes.txt" >/dev/null

export BRAMBLE_HOME="$work/home"
# The desktop registration of every start stays in the scratch folder too.
export XDG_DATA_HOME="$work/xdg-data" XDG_CONFIG_HOME="$work/xdg-config"
# Leaks inside the desktop libraries are not ours to judge in a sanitizer build.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}
shoot() { # name window [arguments...]
  local name=$1 window=$2
  shift 2
  rm -f "$out/$name.png"
  # Another Xvfb starting at the same moment can take the display: try again then.
  for attempt in 1 2 3; do
    if BRAMBLE_SCREENSHOT="$out/$name.png" BRAMBLE_SCREENSHOT_WINDOW="$window" BRAMBLE_SCREENSHOT_FOLDER="$work/sample" \
      xvfb-run -a -s "-screen 0 1024x768x24" "$bin/bramble-screenshot" "$@" && [ -s "$out/$name.png" ]; then
      return 0
    fi
    sleep "$attempt"
  done
  echo "no screenshot of $name" >&2
  return 1
}
# Foreign and RAR archives, shot as the whole screen: their columns, and no busy window left over.
( cd "$work/sample" && {
  command -v zip >/dev/null && zip -qr "$work/sample.zip" readme.txt docs src
  tar cf "$work/sample.tar" readme.txt docs src
  gzip -c readme.txt > "$work/readme.txt.gz"
  command -v rar >/dev/null && rar a -idq "$work/sample.rar" readme.txt docs src
  true; } )
shoot main-idle main
[ -f "$work/sample.zip" ] && shoot main-zip screen /F "$work/sample.zip"
shoot main-tar screen /J "$work/sample.tar"
shoot main-gzip screen /H "$work/readme.txt.gz"
[ -f "$work/sample.rar" ] && shoot main-rar screen /G "$work/sample.rar"
shoot main-archive main /U "$work/sample.kel"
shoot new-archive-kel kel
shoot new-archive-dun dun
shoot info info /U "$work/sample.kel"
shoot text-viewer viewer /U "$work/sample.kel"
shoot picture-viewer picture /U "$work/sample.kel"
shoot comment comment /U "$work/sample.kel"
shoot busy busy
shoot password password
shoot about about
shoot msi-extractor-empty msi
BRAMBLE_SCREENSHOT_MSI="$work/setups/tiny tool.msi" shoot msi-extractor msi
shoot options options /U "$work/sample.kel"
shoot skin-chooser skin
# The main window in three skins: style, button colour and hover colour (red + 256 x green + 65536 x blue).
BRAMBLE_SCREENSHOT_SKIN="Java Metal|13421772|16764057" shoot main-skin-java-metal main /U "$work/sample.kel"
BRAMBLE_SCREENSHOT_SKIN="Office XP|16773344|12632256" shoot main-skin-office-xp main /U "$work/sample.kel"
BRAMBLE_SCREENSHOT_SKIN="Oval Flat|8421631|4227327" shoot main-skin-oval-flat main /U "$work/sample.kel"
rm -f "$work/home/Data.drX"
shoot scan scan /U "$work/scanme.kel"
shoot scan-window scan-window /U "$work/scanme.kel"
shoot scan-external scan-external /U "$work/scanme.kel"
echo "screenshots in $out"
