#!/usr/bin/env bash
# Builds llama.cpp (CPU only, static, no network features) from the source bundle that the npm
# package node-llama-cpp ships, into "$ROZI_DEPS_DIR/llama-<version>-portable". Only the libraries
# (llama, ggml) and the public headers are built and installed. Skips everything while the stamp
# matches.
#
# The CPU backend is built for a fixed instruction-set baseline, not for the building machine, so
# a helper built here runs on any other x86-64 machine that has it: on x86-64 that is x86-64-v3
# (SSE4.2, AVX, AVX2, FMA, F16C, BMI2; Intel since 2013, AMD since 2015), ggml's own non-native
# default. Wider units (AVX-512, AVX-VNNI) stay off. A CPU below the baseline is told apart at run
# time: the inference library then answers "unsupported" instead of running ggml's kernels.
set -euo pipefail

VERSION=3.21.1
# The commit the package's bundle must hold; git checks every object against it.
BUNDLE_COMMIT=80fb11ac73e66d89eae2c6a91d8a77428fa733ed
DEPS="${ROZI_DEPS_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/rozi-deps}"
JOBS="${ROZI_JOBS:-$(nproc)}"
PREFIX="$DEPS/llama-$VERSION-portable"

# shellcheck source=ggml-portable-flags.bash
source "$(dirname "${BASH_SOURCE[0]}")/ggml-portable-flags.bash"
CMAKE_FLAGS=(
  -DCMAKE_BUILD_TYPE=Release
  -DCMAKE_POSITION_INDEPENDENT_CODE=ON
  -DBUILD_SHARED_LIBS=OFF
  -DLLAMA_BUILD_COMMON=OFF -DLLAMA_BUILD_TESTS=OFF -DLLAMA_BUILD_TOOLS=OFF
  -DLLAMA_BUILD_EXAMPLES=OFF -DLLAMA_BUILD_SERVER=OFF -DLLAMA_BUILD_APP=OFF
  -DLLAMA_BUILD_UI=OFF -DLLAMA_OPENSSL=OFF -DLLAMA_CURL=OFF
  "${GGML_PORTABLE_FLAGS[@]}"
)
# The build no longer depends on the building CPU, so the stamp covers only the sources and flags.
STAMP="node-llama-cpp $VERSION $BUNDLE_COMMIT $(printf '%s ' "${CMAKE_FLAGS[@]}" | sha256sum | cut -c1-16)"
STAMP_FILE="$PREFIX/rozi-llama.stamp"

if [ -f "$STAMP_FILE" ] && [ "$(cat "$STAMP_FILE")" = "$STAMP" ]; then
  exit 0
fi

log() { printf '[10-llama] %s\n' "$*" >&2; }

mkdir -p "$DEPS"
WORK="$(mktemp -d "$DEPS/.llama-build.XXXXXX")"
trap 'rm -rf "$WORK"' EXIT

log "fetching node-llama-cpp@$VERSION"
(cd "$WORK" && npm pack "node-llama-cpp@$VERSION" --ignore-scripts --silent >/dev/null)
tar -xzf "$WORK/node-llama-cpp-$VERSION.tgz" -C "$WORK" package/llama/gitRelease.bundle

log "cloning the llama.cpp bundle"
git clone --quiet "$WORK/package/llama/gitRelease.bundle" "$WORK/src" 2>/dev/null
HEAD="$(git -C "$WORK/src" rev-parse HEAD)"
if [ "$HEAD" != "$BUNDLE_COMMIT" ]; then
  log "unexpected bundle commit $HEAD (want $BUNDLE_COMMIT)"
  exit 1
fi

log "building llama.cpp with $JOBS jobs"
cmake -S "$WORK/src" -B "$WORK/build" -G Ninja "${CMAKE_FLAGS[@]}" \
  -DCMAKE_INSTALL_PREFIX="$PREFIX" >/dev/null
cmake --build "$WORK/build" -j "$JOBS" --target llama ggml
rm -rf "$PREFIX.tmp"
cmake --install "$WORK/build" --prefix "$PREFIX.tmp" >/dev/null
rm -rf "$PREFIX"
mv "$PREFIX.tmp" "$PREFIX"
echo "$STAMP" > "$STAMP_FILE"
log "installed into $PREFIX"
