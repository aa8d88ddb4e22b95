#!/usr/bin/env bash
# Unpacks the documents that the extraction tests and benchmark read (PDF forms and manuals, Word,
# PowerPoint and Excel examples) from Debian packages into "$ROZI_DEPS_DIR/extraction-corpus-<version>":
# each package is fetched with `apt-get download` and unpacked with `dpkg -x`, nothing is installed.
# Skips everything while the stamp matches.
set -euo pipefail

# Bump when the output changes.
VERSION=1
DEPS="${ROZI_DEPS_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/rozi-deps}"
PREFIX="$DEPS/extraction-corpus-$VERSION"
PACKAGES=(cups-filters ghostscript-doc r-cran-gdata r-cran-officer libtasn1-doc shared-mime-info)

STAMP="extraction-corpus $VERSION ${PACKAGES[*]}"
STAMP_FILE="$PREFIX/rozi-corpus.stamp"
if [ -f "$STAMP_FILE" ] && [ "$(cat "$STAMP_FILE")" = "$STAMP" ]; then
  exit 0
fi

log() { printf '[30-extraction-corpus] %s\n' "$*" >&2; }

mkdir -p "$DEPS"
WORK="$(mktemp -d "$DEPS/.corpus-build.XXXXXX")"
trap 'rm -rf "$WORK"' EXIT
mkdir -p "$WORK/debs" "$WORK/out"
(
  cd "$WORK/debs"
  # apt-get download runs as the unprivileged _apt user where it can: let it write here.
  chmod 0777 .
  apt-get download -q "${PACKAGES[@]}"
)
for deb in "$WORK"/debs/*.deb; do
  log "unpacking $(basename "$deb")"
  dpkg -x "$deb" "$WORK/out"
done
echo "$STAMP" > "$WORK/out/rozi-corpus.stamp"
rm -rf "$PREFIX"
mv "$WORK/out" "$PREFIX"
log "corpus in $PREFIX"
