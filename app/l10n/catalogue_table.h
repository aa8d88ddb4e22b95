#pragma once

// Internal layout of the generated message tables; only the catalogue's own sources include it.

#include <QString>
#include <QStringView>

#include <cstddef>
#include <variant>

// The static data of one locale: every plain text and every message pattern, English filled in
// wherever the locale gives no text of its own.
struct CatalogueTable {
    const QString *localeName;
    const QString *const *plain;
    const char16_t *const *messages;
};

struct MessageParam {
    enum Kind { Int, String, Object };
    const char16_t *name;
    Kind kind;
};

struct MessageLayout {
    unsigned short offset;
    unsigned short count;
};

// One argument of a message: a count or an already formatted text.
struct MessageArg {
    MessageArg(qint64 v) : value(v) { }
    MessageArg(const QString &v) : value(&v) { }
    std::variant<qint64, const QString *> value;
};

// Builds the text of `pattern` (literal text, {name}, plural and select parts) for the locale
// `localeName`, with `args` matching `params` by position.
QString formatCatalogueMessage(QStringView pattern, const QString &localeName, const MessageParam *params,
                               const MessageArg *args, std::size_t count);

// The CLDR plural category ("zero", "one", "two", "few", "many", "other") of an integer count.
QStringView pluralCategory(const QString &localeName, qint64 count);

// Index of a key in catalogue order, or -1.
int catalogueFindPlain(QStringView key);
int catalogueFindMessage(QStringView key);
const MessageParam *catalogueParams(std::size_t index, std::size_t *count);

extern const CatalogueTable kCatalogueEn;
extern const CatalogueTable *const kCatalogueLocales[];
extern const std::size_t kCatalogueLocaleCount;
