#pragma once

// The message catalogue: one table per locale, read by typed accessors
// (`table.noTopicsYet()`, `table.sessions(3)`), and the lookup from a locale to its table.

#include "l10n/app_localizations_generated.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <stdexcept>

// A locale as language and region codes (region may be empty).
struct LocaleId {
    QString language;
    QString region;
    bool operator==(const LocaleId &) const = default;
    // "en", "en_GB"
    QString name() const { return region.isEmpty() ? language : language + u'_' + region; }
};

// Thrown by lookupAppLocalizations for a locale without a table.
class UnsupportedLocaleError : public std::runtime_error {
public:
    explicit UnsupportedLocaleError(const QString &message) : std::runtime_error(message.toStdString()) { }
};

// Reads a locale name ("iw_IL", "zh-Hant-TW", "en_GB.UTF-8", "sr_Latn_RS") as language and region,
// both canonical: deprecated language and region subtags replaced by their preferred values
// (iw → he, in → id, mo → ro, BU → MM, …), language lower case, region upper case. Script parts
// are skipped; the region is the first later part of two letters or three digits.
LocaleId canonicalLocale(QStringView name);
LocaleId canonicalLocale(const LocaleId &locale);

// The table for a locale: the regional tables en_GB, pt_BR, pt_PT, zh_HK and zh_TW, else the table
// of the language. Throws UnsupportedLocaleError for a language outside the catalogue.
AppLocalizations lookupAppLocalizations(const LocaleId &locale);

// Whether the locale's language has a table (the region plays no part).
bool isSupportedLocale(const LocaleId &locale);

// The 46 languages with a table, in alphabetical order.
const QStringList &catalogueLanguages();

// The CLDR plural category ("zero", "one", "two", "few", "many", "other") of an integer count in a
// locale ("en", "ru", "en_GB").
QStringView pluralCategory(const QString &localeName, qint64 count);
