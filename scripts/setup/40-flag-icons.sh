#!/usr/bin/env bash
# Collects the language flag icons from the npm package flag-icons (MIT) into
# "$ROZI_DEPS_DIR/language-icons-<version>": one square flag per base language code, named
# "<base>.svg" through the language → country table below, with the package's licence. The App
# embeds them under :/Rozi/assets/images/language-icons. Skips everything while the stamp matches.
set -euo pipefail

# Bump when the output changes; app/CMakeLists.txt names the same version.
VERSION=1
DEPS="${ROZI_DEPS_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/rozi-deps}"
PREFIX="$DEPS/language-icons-$VERSION"
PACKAGE="flag-icons@7.6.0"
TARBALL="flag-icons-7.6.0.tgz"
SUM="99d6feb80562dcaa83700ef184094d7c7b6587cc216b3fab1546cb1643e611a9"
# Base language code → flag (country or region) it is shown with.
FLAGS=(
  af:za ar:sa bg:bg bn:bd ca:es-ct cs:cz da:dk de:de el:gr en:us es:es et:ee fa:ir fi:fi fr:fr
  he:il hi:in hr:hr hu:hu id:id it:it ja:jp ko:kr lt:lt mk:mk ml:in ms:my my:mm nl:nl no:no pl:pl
  pt:pt ro:ro ru:ru si:lk sk:sk sl:si sr:rs sv:se ta:in th:th tl:ph tr:tr uk:ua vi:vn zh:cn
)

STAMP="language-icons $VERSION $( (printf '%s\n' "$PACKAGE" "$SUM" "${FLAGS[@]}") | sha256sum | cut -c1-16)"
STAMP_FILE="$PREFIX/rozi-language-icons.stamp"
if [ -f "$STAMP_FILE" ] && [ "$(cat "$STAMP_FILE")" = "$STAMP" ]; then
  exit 0
fi

log() { printf '[40-flag-icons] %s\n' "$*" >&2; }
# shellcheck source=npm-package.bash
source "$(dirname "${BASH_SOURCE[0]}")/npm-package.bash"

mkdir -p "$DEPS"
WORK="$(mktemp -d "$DEPS/.language-icons-build.XXXXXX")"
trap 'rm -rf "$WORK"' EXIT
OUT="$WORK/out"
mkdir -p "$OUT/licences"

fetch_checked_npm_package "$WORK" "$PACKAGE" "$TARBALL" "$SUM"
for entry in "${FLAGS[@]}"; do
  base="${entry%%:*}"
  country="${entry#*:}"
  src="$WORK/package/flags/1x1/$country.svg"
  [ -f "$src" ] || { log "no flag $country for $base"; exit 1; }
  cp "$src" "$OUT/$base.svg"
done
cp "$WORK/package/LICENSE" "$OUT/licences/flag-icons-MIT.txt"

install_stamped_folder "$OUT" "$PREFIX" "$STAMP" "rozi-language-icons.stamp"
