#!/usr/bin/env bash
# Remakes the PDF fixtures with mutool (Debian package mupdf-tools): pages.pdf has a text page,
# a blank page, a half-covered image page and a page of invisible text; locked.pdf is pages.pdf
# encrypted with a user password; truncated.pdf is its first 300 bytes.
set -euo pipefail
cd "$(dirname "$0")"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 - "$work" <<'PY'
import struct, sys, zlib
out = sys.argv[1]
raw = b''.join(b'\x00' + bytes([90]) * 16 for _ in range(16))
def chunk(t, d): return struct.pack('>I', len(d)) + t + d + struct.pack('>I', zlib.crc32(t + d) & 0xffffffff)
open(out + '/gray.png', 'wb').write(b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', 16, 16, 8, 0, 0, 0, 0))
                                    + chunk(b'IDAT', zlib.compress(raw)) + chunk(b'IEND', b''))
pages = [
    '%%MediaBox 0 0 612 792\n%%Font F1 Helvetica\nBT /F1 12 Tf 72 720 Td (Quarterly report for the northern region) Tj'
    ' 0 -16 Td (Revenue grew by twelve percent over the year.) Tj ET\n',
    '%%MediaBox 0 0 612 792\n',
    '%%MediaBox 0 0 612 792\n%%Font F1 Helvetica\n%%Image Im0 gray.png\nq 306 0 0 792 0 0 cm /Im0 Do Q\n'
    'BT /F1 12 Tf 350 720 Td (A caption beside a large photograph here) Tj ET\n',
    '%%MediaBox 0 0 612 792\n%%Font F1 Helvetica\nBT /F1 12 Tf 3 Tr 72 720 Td (Scanned text layer with an exam-) Tj'
    ' 0 -16 Td (ple of a joined word and more words) Tj ET\n',
]
for i, text in enumerate(pages, 1):
    open('%s/p%d.txt' % (out, i), 'w').write(text)
PY
(cd "$work" && mutool create -o pages.pdf p1.txt p2.txt p3.txt p4.txt && mutool clean -E aes-256 -U 123 pages.pdf locked.pdf)
cp "$work/pages.pdf" "$work/locked.pdf" .
head -c 300 pages.pdf > truncated.pdf
