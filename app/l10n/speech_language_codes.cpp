/*
 * Translates meeting-language codes for each speech engine and answers support and recommendation
 * questions from fixed sets. The Nemotron functions first pass the code through
 * canonicalNemotronLocale, so they accept underscores and mixed case. The Whisper functions
 * compare the code exactly as given. Nothing is kept between calls except constant tables built on
 * first use.
 */
#include "l10n/speech_language_codes.h"

#include <QHash>
#include <QSet>
#include <QStringList>

namespace speech_language_codes {
namespace {

// An entry here doesn't imply support: "ca" maps to "ca-ES", which nemotronSupported lacks.
const QHash<QString, QString> &nemotronDefaultRegions() {
    static const QHash<QString, QString> table = {
        {"ar", "ar-SA"}, {"bg", "bg-BG"}, {"ca", "ca-ES"}, {"cs", "cs-CZ"}, {"da", "da-DK"}, {"de", "de-DE"},
        {"en", "en-US"}, {"es", "es-ES"}, {"et", "et-EE"}, {"fi", "fi-FI"}, {"fr", "fr-FR"}, {"hi", "hi-IN"},
        {"hr", "hr-HR"}, {"hu", "hu-HU"}, {"it", "it-IT"}, {"ja", "ja-JP"}, {"ko", "ko-KR"}, {"nl", "nl-NL"},
        {"no", "nb-NO"}, {"pl", "pl-PL"}, {"pt", "pt-BR"}, {"ro", "ro-RO"}, {"ru", "ru-RU"}, {"sk", "sk-SK"},
        {"sr", "sr-RS"}, {"sv", "sv-SE"}, {"tl", "tl-PH"}, {"tr", "tr-TR"}, {"uk", "uk-UA"}, {"vi", "vi-VN"},
        {"zh", "zh-CN"},
    };
    return table;
}

const QSet<QString> &nemotronSupported() {
    static const QSet<QString> set = {
        "ar-SA", "bg-BG", "cs-CZ", "da-DK", "de-DE", "en-GB", "en-US", "es-ES", "et-EE", "fi-FI",
        "fr-FR", "hi-IN", "hr-HR", "hu-HU", "it-IT", "ja-JP", "ko-KR", "nb-NO", "nl-NL", "pl-PL",
        "pt-BR", "pt-PT", "ro-RO", "ru-RU", "sk-SK", "sv-SE", "tr-TR", "uk-UA", "vi-VN", "zh-CN",
    };
    return set;
}

QString canonicalNemotronLocale(const QString &code) {
    QString s = code.trimmed();
    s.replace(u'_', u'-');
    if (s.isEmpty()) return {};
    const QStringList parts = s.split(u'-', Qt::SkipEmptyParts);
    // Text made only of separators, such as "-", gets past the check above but leaves no parts.
    if (parts.isEmpty()) return {};
    const QString language = parts.first().toLower();
    // A bare language without a default region comes back in lower case.
    if (parts.size() == 1) return nemotronDefaultRegions().value(language, language);
    QStringList out{language};
    for (qsizetype i = 1; i < parts.size(); ++i) {
        const QString &p = parts[i];
        // Length decides the casing: two characters are upper-cased as a region, four get a
        // leading capital as a script, and others stay as they are. "ZH_hant_tw" becomes
        // "zh-Hant-TW".
        if (p.size() == 2) out << p.toUpper();
        else if (p.size() == 4) out << p.left(1).toUpper() + p.mid(1).toLower();
        else out << p;
    }
    return out.join(u'-');
}

}  // namespace

QString whisperLanguageCode(const QString &code) { return code == u"zh-HK" ? QStringLiteral("zh") : code; }

// The match is exact: "pt-BR" and "pt-PT" are listed, bare "pt" is not.
bool shouldUsePromptForLanguage(const QString &code) {
    static const QSet<QString> set = {"th", "hi", "zh-HK", "zh-TW", "zh", "ja", "ko", "ar", "af", "pt-BR", "pt-PT"};
    return set.contains(code);
}

bool isWhisperLargeRecommendedForLanguage(const QString &code) {
    static const QSet<QString> set = {"zh", "hr", "cs", "da", "fi", "hu", "no", "pl", "ro", "sv", "sk",
                                      "af", "ca", "el", "he", "id", "ms", "sl", "sr", "tl", "th", "zh-HK"};
    return set.contains(code);
}

bool isWhisperRecommendedOnMobile(const QString &code) {
    static const QSet<QString> set = {"af", "zh-HK", "ca", "el", "he", "id", "ms", "sr", "sl", "tl"};
    return set.contains(code);
}

QString openAiLanguageCode(const QString &code) {
    QString c = code;
    c.replace(u'_', u'-');
    // Must come before the cut at the dash, which would reduce it to "zh", as happens to "zh-TW".
    if (c == u"zh-HK") return QStringLiteral("yue");
    if (c == u"pt-BR" || c == u"pt-PT") return QStringLiteral("pt");
    const qsizetype dash = c.indexOf(u'-');
    return dash < 0 ? c : c.left(dash);
}

// A region already given is kept: "en_gb" becomes "en-GB", while "en" becomes "en-US".
QString nemotronLanguageCode(const QString &code) {
    const QString canonical = canonicalNemotronLocale(code);
    if (canonical.isEmpty()) return {};
    return nemotronDefaultRegions().value(canonical, canonical);
}

// Bare codes are judged by their default region, so "en" passes as "en-US". An empty code gives
// false.
bool isNemotronLanguageSupported(const QString &code) {
    return nemotronSupported().contains(canonicalNemotronLocale(code));
}

}  // namespace speech_language_codes
