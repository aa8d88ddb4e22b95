#!/usr/bin/env python3
"""Writes the HTML standard's named character references as a C++ table (from Python's
html.entities.html5), sorted by name, for the JSON repair's reference decoder."""
import html.entities
import sys


def cxx_string(text):
    return '"' + ''.join('\\U%08X' % ord(c) for c in text) + '"'


def main():
    out = sys.argv[1]
    names = sorted(html.entities.html5.items())
    lines = [
        '// Generated from Python\'s html.entities.html5; do not edit.',
        '#include "core/text/html_entities.h"',
        '',
        'namespace html_entities {',
        '',
        'const HtmlEntity kNamedEntities[] = {',
    ]
    for name, value in names:
        lines.append('    {%s, U%s},' % ('"' + name + '"', cxx_string(value)))
    lines += ['};', '', 'const std::size_t kNamedEntityCount = sizeof(kNamedEntities) / sizeof(kNamedEntities[0]);', '',
              '}  // namespace html_entities', '']
    with open(out, 'w', encoding='utf-8') as f:
        f.write('\n'.join(lines))


if __name__ == '__main__':
    main()
