#!/usr/bin/env bash
# Collects the application's fonts (Onest, Playfair Display, Hanken Grotesk, and Inter for the PDF
# documents) and the Lucide line-icon font from their npm packages into "$ROZI_DEPS_DIR/fonts-<version>", together with each
# package's licence. The text fonts ship one file per script subset; the subsets of one weight are
# merged into a single TrueType file, because Qt uses only one file per family and style and would
# draw the other subsets' characters with a fallback font. Skips everything while the stamp matches.
set -euo pipefail

# Bump when the output changes; app/ui/theme/CMakeLists.txt names the same version.
VERSION=2
DEPS="${ROZI_DEPS_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/rozi-deps}"
PREFIX="$DEPS/fonts-$VERSION"
# Debian's interpreter, which has fontTools and Brotli from apt-packages.txt.
PYTHON="${ROZI_FONTS_PYTHON:-/usr/bin/python3}"

# package spec, tarball name and its SHA-256.
PACKAGES=(
  "@fontsource/onest@5.3.1 fontsource-onest-5.3.1.tgz 7e289e83ab5b1d8b3f982232295da79b41c21291ca3f928de28903d7523b24a6"
  "@fontsource/playfair-display@5.3.0 fontsource-playfair-display-5.3.0.tgz 564e61951ecc3e962793cd50395f718cda6350cb934f9000dbe0139c768dc023"
  "@fontsource/hanken-grotesk@5.3.0 fontsource-hanken-grotesk-5.3.0.tgz d2d770507b6216cced24ff3cced1ce59dade9ae61a4ed2b940290386a2e11bc7"
  "@fontsource/inter@5.3.0 fontsource-inter-5.3.0.tgz 02034af8d41dcc67ac8eab88f642e129bb8a2e8922abf30229c32725f54d8fd6"
  "lucide-static@1.87.0 lucide-static-1.87.0.tgz 6f3b4261f3471489ad24d24e742cae04c0f1826ff1e7542fc6845f76f9d57c35"
)
# Output file, fontsource file prefix, weight, and optionally its own comma-separated subsets.
# Subsets merged per weight, where the family has them. The PDF documents embed Inter and refuse
# characters it lacks, so it takes every subset the package has.
TEXT_FONTS=(
  "Onest-Regular.ttf onest 400"
  "Onest-Medium.ttf onest 500"
  "Onest-SemiBold.ttf onest 600"
  "Onest-Bold.ttf onest 700"
  "PlayfairDisplay-Regular.ttf playfair-display 400"
  "PlayfairDisplay-SemiBold.ttf playfair-display 600"
  "HankenGrotesk-Regular.ttf hanken-grotesk 400"
  "HankenGrotesk-Medium.ttf hanken-grotesk 500"
  "HankenGrotesk-SemiBold.ttf hanken-grotesk 600"
  "Inter/Inter-Regular.ttf inter 400 latin,latin-ext,cyrillic,cyrillic-ext,greek,greek-ext,vietnamese"
  "Inter/Inter-SemiBold.ttf inter 600 latin,latin-ext,cyrillic,cyrillic-ext,greek,greek-ext,vietnamese"
)
SUBSETS=(latin latin-ext cyrillic)
# Icon code points the application draws, with the Lucide icon each must be. Every code point the
# App's sources use must be listed here (CTest source_check_icon_codepoints).
ICON_CODEPOINTS=("e06c check" "e15f skip-back" "e160 skip-forward" "e0f9 info" "e1b2 x" "e048 arrow-left" "e06d chevron-down" "e070 chevron-up" "e07f circle-pause"
  "e083 circle-stop"
  "e082 circle-help" "e0a9 cpu" "e461 circle-user" "e0cc file-text" "e0d7 folder" "e117 message-square" "e118 mic"
  "e151 search" "e154 settings" "e178 sun" "e19e upload" "e19f user" "e1b4 zap" "e21c panel-left-close"
  "e21d panel-left-open" "e412 sparkles" "e55a audio-lines" "e193 triangle-exclamation-point" "e11d monitor" "e11e moon"
  "e09e copy" "e19c unlink" "e34e apple" "e06f chevron-right" "e049 arrow-right" "e077 circle-alert" "e087 clock" "e088 cloud"
  "e0b2 download" "e0b7 ellipsis-vertical" "e0b9 external-link" "e0ba eye" "e0bb eye-off" "e0f7 inbox" "e102 link"
  "e10e log-out" "e10f mail" "e119 mic-off" "e11c minus" "e12e pause" "e13c play" "e13d plus" "e145 refresh-cw"
  "e155 share" "e156 share-2" "e163 smartphone" "e167 square" "e176 star" "e17e tablet" "e18d trash" "e18e trash-2"
  "e1ac volume-x" "e1ad watch" "e1cd laptop" "e1f5 history" "e296 hourglass" "e342 user-cog" "e382 ear"
  "e3a2 monitor-smartphone" "e445 memory-stick" "e575 message-square-text"
  "e062 briefcase" "e05f book-open" "e2f1 stethoscope" "e1c2 lightbulb" "e0f2 heart" "e579 user-search" "e2d3 flower"
  "e09b compass" "e5c0 handshake" "e191 trending-up" "e1a4 users" "e10b lock" "e2d7 heart-handshake" "e212 scale" "e0e0 gavel"
  "e4ae presentation" "e180 target" "e0d1 flag" "e286 rocket" "e234 graduation-cap" "e096 coffee" "e3e1 church"
  "e29c puzzle" "e357 wand-2" "e29a sliders-horizontal" "e0eb grip-vertical" "e1f9 pencil" "e0e8 globe"
  "e063 calendar" "e042 arrow-down" "e071 chevrons-down" "e455 arrow-down-to-line"
  "e04e at-sign" "e1a2 user-plus" "e1af wifi-off"
  "e12d paperclip" "e0f6 image" "e157 sheet" "e259 pin" "e2b6 pin-off")

STAMP="fonts $VERSION $( (printf '%s\n' "${PACKAGES[@]}" "${TEXT_FONTS[@]}" "${SUBSETS[@]}") | sha256sum | cut -c1-16)"
STAMP_FILE="$PREFIX/rozi-fonts.stamp"

if [ -f "$STAMP_FILE" ] && [ "$(cat "$STAMP_FILE")" = "$STAMP" ]; then
  exit 0
fi

log() { printf '[20-fonts] %s\n' "$*" >&2; }

if ! "$PYTHON" -c 'import fontTools, brotli' 2>/dev/null; then
  log "$PYTHON lacks fontTools or brotli (Debian packages python3-fonttools, python3-brotli)"
  exit 1
fi

mkdir -p "$DEPS"
WORK="$(mktemp -d "$DEPS/.fonts-build.XXXXXX")"
trap 'rm -rf "$WORK"' EXIT
OUT="$WORK/out"
mkdir -p "$OUT/licences" "$OUT/Inter"

for entry in "${PACKAGES[@]}"; do
  read -r spec tarball sum <<<"$entry"
  log "fetching $spec"
  (cd "$WORK" && npm pack "$spec" --ignore-scripts --silent >/dev/null)
  if ! echo "$sum  $WORK/$tarball" | sha256sum --check --status; then
    log "$tarball does not have the expected checksum"
    exit 1
  fi
  name="${tarball%.tgz}"
  mkdir -p "$WORK/$name"
  tar -xzf "$WORK/$tarball" -C "$WORK/$name"
done

merge_args=()
for entry in "${TEXT_FONTS[@]}"; do
  read -r file prefix weight own_subsets <<<"$entry"
  pkg="$(ls -d "$WORK"/fontsource-"$prefix"-[0-9]*/package)"
  subsets=("${SUBSETS[@]}")
  [ -n "${own_subsets:-}" ] && IFS=, read -r -a subsets <<<"$own_subsets"
  parts=()
  for subset in "${subsets[@]}"; do
    f="$pkg/files/$prefix-$subset-$weight-normal.woff2"
    [ -f "$f" ] && parts+=("$f")
  done
  if [ "${#parts[@]}" -eq 0 ]; then
    log "no subsets of $prefix at weight $weight"
    exit 1
  fi
  merge_args+=("$OUT/$file" "${parts[@]}" ";")
done

# Each group: output file, its woff2 parts, ";". Decompresses to TrueType and merges the parts.
"$PYTHON" - "${merge_args[@]}" <<'PY'
import os, sys, tempfile
from fontTools.ttLib import TTFont
from fontTools.merge import Merger

args = sys.argv[1:]
while args:
    end = args.index(";")
    out, parts, args = args[0], args[1:end], args[end + 1:]
    with tempfile.TemporaryDirectory() as tmp:
        plain = []
        for i, part in enumerate(parts):
            font = TTFont(part)
            font.flavor = None
            path = os.path.join(tmp, f"{i}.ttf")
            font.save(path)
            plain.append(path)
        merged = Merger().merge(plain) if len(plain) > 1 else TTFont(plain[0])
        merged.save(out)
PY

lucide="$WORK/lucide-static-1.87.0/package"
for entry in "${ICON_CODEPOINTS[@]}"; do
  read -r code icon <<<"$entry"
  "$PYTHON" - "$lucide/font/codepoints.json" "$code" "$icon" <<'PY' || { log "U+$code is not the $icon icon"; exit 1; }
import json, sys
# A code point can carry several names (aliases such as "pause-circle"); any of them counts.
names = {k for k, v in json.load(open(sys.argv[1])).items() if v == int(sys.argv[2], 16)}
sys.exit(0 if sys.argv[3] in names else 1)
PY
done
cp "$lucide/font/lucide.ttf" "$OUT/lucide.ttf"

cp "$WORK"/fontsource-onest-*/package/LICENSE "$OUT/licences/Onest-OFL.txt"
cp "$WORK"/fontsource-playfair-display-*/package/LICENSE "$OUT/licences/PlayfairDisplay-OFL.txt"
cp "$WORK"/fontsource-hanken-grotesk-*/package/LICENSE "$OUT/licences/HankenGrotesk-OFL.txt"
cp "$WORK"/fontsource-inter-*/package/LICENSE "$OUT/licences/Inter-OFL.txt"
cp "$lucide/LICENSE" "$OUT/licences/Lucide-ISC.txt"

echo "$STAMP" > "$OUT/rozi-fonts.stamp"
rm -rf "$PREFIX"
mv "$OUT" "$PREFIX"
log "installed into $PREFIX"
