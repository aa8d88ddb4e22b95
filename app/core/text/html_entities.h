#pragma once

#include <QString>

#include <cstddef>

namespace html_entities {

// One named character reference: its name with the trailing ";" where the standard has one
// ("amp;", and the legacy "amp" without it) and the characters it stands for.
struct HtmlEntity {
    const char *name;
    const char32_t *value;
};

// The HTML standard's named references, sorted by name (generated at build time).
extern const HtmlEntity kNamedEntities[];
extern const std::size_t kNamedEntityCount;

// Decodes named references and decimal and hexadecimal numeric references ("&#39;", "&#x27;");
// a "&" that starts no known reference stays as it is.
QString unescape(const QString &text);

}  // namespace html_entities
