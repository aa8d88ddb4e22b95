#!/usr/bin/env bash
# Collects the Google and Apple marks of the sign-in method chip from the npm package simple-icons
# (CC0) into "$ROZI_DEPS_DIR/brand-marks-<version>": "google-icon-logo.svg" in Google's brand colour,
# "apple-logo.svg" in black for the light theme and "apple-logo-dark.svg" in white for the dark one,
# with the package's licence and disclaimer. The App embeds them under :/Rozi/assets/images.
# Skips everything while the stamp matches.
set -euo pipefail

# Bump when the output changes; app/CMakeLists.txt names the same version.
VERSION=1
DEPS="${ROZI_DEPS_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/rozi-deps}"
PREFIX="$DEPS/brand-marks-$VERSION"
PACKAGE="simple-icons@16.37.0"
TARBALL="simple-icons-16.37.0.tgz"
SUM="cd9faf0e6faa8a8fdd15e9632ab4c86fcae4b986fe552b87673149847f2f671d"
# Output file, icon of the package, fill colour.
MARKS=(
  "google-icon-logo.svg google #4285F4"
  "apple-logo.svg apple #000000"
  "apple-logo-dark.svg apple #FFFFFF"
)

STAMP="brand-marks $VERSION $( (printf '%s\n' "$PACKAGE" "$SUM" "${MARKS[@]}") | sha256sum | cut -c1-16)"
STAMP_FILE="$PREFIX/rozi-brand-marks.stamp"
if [ -f "$STAMP_FILE" ] && [ "$(cat "$STAMP_FILE")" = "$STAMP" ]; then
  exit 0
fi

log() { printf '[45-brand-marks] %s\n' "$*" >&2; }
# shellcheck source=npm-package.bash
source "$(dirname "${BASH_SOURCE[0]}")/npm-package.bash"

mkdir -p "$DEPS"
WORK="$(mktemp -d "$DEPS/.brand-marks-build.XXXXXX")"
trap 'rm -rf "$WORK"' EXIT
OUT="$WORK/out"
mkdir -p "$OUT/licences"

fetch_checked_npm_package "$WORK" "$PACKAGE" "$TARBALL" "$SUM"
for entry in "${MARKS[@]}"; do
  read -r file icon fill <<<"$entry"
  src="$WORK/package/icons/$icon.svg"
  [ -f "$src" ] || { log "no icon $icon"; exit 1; }
  # One path per icon; the package leaves its fill to the page.
  [ "$(grep -o '<path ' "$src" | wc -l)" = 1 ] || { log "$icon.svg is not a single path"; exit 1; }
  sed "s|<path |<path fill=\"$fill\" |" "$src" > "$OUT/$file"
done
cp "$WORK/package/LICENSE.md" "$OUT/licences/simple-icons-CC0.txt"
cp "$WORK/package/DISCLAIMER.md" "$OUT/licences/simple-icons-DISCLAIMER.txt"

install_stamped_folder "$OUT" "$PREFIX" "$STAMP" "rozi-brand-marks.stamp"
