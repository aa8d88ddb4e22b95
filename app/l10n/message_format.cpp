// Formatting of catalogue messages: argument insertion, plural and select parts.
#include "l10n/catalogue_table.h"

#include <unicode/locid.h>
#include <unicode/plurrule.h>
#include <unicode/unistr.h>

#include <map>
#include <memory>
#include <mutex>

namespace {

// The two arrays run in parallel: args[i] is the value for params[i]. Both are borrowed and must
// outlive the formatting call.
struct Context {
    const MessageParam *params;
    const MessageArg *args;
    std::size_t count;

    // Writes *kind only on a match, so the caller has to initialise it.
    const MessageArg *find(QStringView name, MessageParam::Kind *kind) const {
        for (std::size_t i = 0; i < count; ++i) {
            if (QStringView(params[i].name) == name) {
                *kind = params[i].kind;
                return &args[i];
            }
        }
        return nullptr;
    }
};

bool isNameChar(QChar c) { return c.isLetterOrNumber() || c == u'_'; }

void skipSpaces(QStringView p, qsizetype &pos) {
    while (pos < p.size() && p[pos].isSpace()) ++pos;
}

// Accepts '=' so that an exact plural key such as "=0" reads as one word. The result is empty when
// no word character follows the spaces.
QStringView readWord(QStringView p, qsizetype &pos) {
    skipSpaces(p, pos);
    const qsizetype start = pos;
    while (pos < p.size() && (isNameChar(p[pos]) || p[pos] == u'=')) ++pos;
    return p.mid(start, pos - start);
}

// Moves `pos` from just after an opening brace to just after its matching closing brace.
void skipBody(QStringView p, qsizetype &pos) {
    // Starts at one because the caller has already passed the opening brace. In "a {n} b} c" the
    // inner pair raises and lowers the depth, and the scan stops just after the second closing
    // brace. Unclosed text ends it at the end of the pattern.
    int depth = 1;
    while (pos < p.size() && depth > 0) {
        if (p[pos] == u'{') ++depth;
        else if (p[pos] == u'}') --depth;
        ++pos;
    }
}

QString argText(const MessageArg &arg) {
    if (const auto *n = std::get_if<qint64>(&arg.value)) return QString::number(*n);
    return *std::get<const QString *>(arg.value);
}

// Declared ahead because formatRange and formatChoice call each other for nested parts.
void formatRange(QStringView p, qsizetype &pos, bool nested, const Context &ctx, const QString &locale, QString &out);

// Reads the cases of a plural or select part (pos just after the kind's comma) and formats the chosen one.
void formatChoice(QStringView p, qsizetype &pos, bool plural, const MessageArg *arg, const Context &ctx,
                  const QString &locale, QString &out) {
    // The scan records only where each body starts. Formatting waits until the choice is made, so
    // rejected cases produce no output.
    struct Case {
        QStringView key;
        qsizetype bodyStart;
    };
    Case cases[16];
    int n = 0;
    for (;;) {
        skipSpaces(p, pos);
        if (pos >= p.size()) return;
        // Case bodies are skipped whole, so a closing brace met here ends the entire plural or
        // select part.
        if (p[pos] == u'}') {
            ++pos;
            break;
        }
        QStringView key = readWord(p, pos);
        skipSpaces(p, pos);
        if (pos >= p.size() || p[pos] != u'{') return;  // the generator rejects such patterns
        ++pos;
        // Later cases are passed over without being recorded, so "other" must be among the first
        // sixteen to serve as the fallback.
        if (n < 16) cases[n++] = {key, pos};
        skipBody(p, pos);
    }
    auto pick = [&](QStringView key) -> const Case * {
        for (int i = 0; i < n; ++i)
            if (cases[i].key == key) return &cases[i];
        return nullptr;
    };
    const Case *chosen = nullptr;
    if (arg) {
        // An exact key wins over a category: with count 1, "=1" is tried first, then "one", then
        // the locale's category. The middle step lets a "one" case apply even in a language whose
        // rules put 1 under "other".
        if (plural) {
            const qint64 count = std::holds_alternative<qint64>(arg->value) ? std::get<qint64>(arg->value) : 0;
            const QString exact = QLatin1Char('=') + QString::number(count);
            chosen = pick(exact);
            if (!chosen && count == 1) chosen = pick(u"one");
            if (!chosen) chosen = pick(pluralCategory(locale, count));
        } else {
            // A qualified value is tried whole and then by its last segment: "Status.active"
            // matches a case "active" if no case has the full text.
            const QString text = argText(*arg);
            chosen = pick(text);
            if (!chosen) {
                const qsizetype dot = text.lastIndexOf(u'.');
                if (dot >= 0) chosen = pick(QStringView(text).mid(dot + 1));
            }
        }
    }
    // Also reached when the argument is unknown. Without an "other" case the part yields no text,
    // though pos has already moved past it.
    if (!chosen) chosen = pick(u"other");
    if (!chosen) return;
    // Works on a copy, so the caller's pos stays behind the whole part instead of returning to the
    // chosen body.
    qsizetype bodyPos = chosen->bodyStart;
    formatRange(p, bodyPos, true, ctx, locale, out);
}

void formatRange(QStringView p, qsizetype &pos, bool nested, const Context &ctx, const QString &locale, QString &out) {
    while (pos < p.size()) {
        const QChar c = p[pos];
        if (c == u'}') {
            // Inside a case body this brace ends the body; at the top level it is ordinary text.
            if (nested) {
                ++pos;
                return;
            }
            out += c;
            ++pos;
            continue;
        }
        if (c != u'{') {
            qsizetype end = pos;
            while (end < p.size() && p[end] != u'{' && p[end] != u'}') ++end;
            out += p.mid(pos, end - pos);
            pos = end;
            continue;
        }
        // With n = 3 in English, "{n, plural, =0{none} other{{n} items}}" finds no "=3", takes the
        // category "other" and formats its body to "3 items".
        ++pos;
        const QStringView name = readWord(p, pos);
        skipSpaces(p, pos);
        MessageParam::Kind kind = MessageParam::String;
        const MessageArg *arg = ctx.find(name, &kind);
        // A plain placeholder; a name that matches no parameter inserts nothing.
        if (pos < p.size() && p[pos] == u'}') {
            ++pos;
            if (arg) out += argText(*arg);
            continue;
        }
        if (pos < p.size() && p[pos] == u',') ++pos;
        const QStringView type = readWord(p, pos);
        skipSpaces(p, pos);
        if (pos < p.size() && p[pos] == u',') ++pos;
        // Any kind other than "plural" is handled as a select.
        formatChoice(p, pos, type == u"plural", arg, ctx, locale, out);
    }
}

bool isEnglish(const QString &locale) { return locale == u"en" || locale.startsWith(u"en_"); }

}  // namespace

QStringView pluralCategory(const QString &localeName, qint64 count) {
    // English is settled here without taking the lock or consulting ICU.
    if (isEnglish(localeName)) return count == 1 ? QStringView(u"one") : QStringView(u"other");
    static std::mutex mutex;
    static std::map<QString, std::unique_ptr<icu::PluralRules>> cache;
    static const QStringView kCategories[] = {u"zero", u"one", u"two", u"few", u"many", u"other"};
    // The cache is shared by all threads, and the lock is held through both the lookup and the use
    // of the rules.
    std::lock_guard lock(mutex);
    auto it = cache.find(localeName);
    if (it == cache.end()) {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::PluralRules> rules(
            icu::PluralRules::forLocale(icu::Locale(localeName.toLatin1().constData()), status));
        // A failure is cached as a null entry, so the locale isn't tried again and each later
        // count gets "other".
        if (U_FAILURE(status)) rules.reset();
        it = cache.emplace(localeName, std::move(rules)).first;
    }
    if (!it->second) return u"other";
    const icu::UnicodeString keyword = it->second->select(static_cast<int32_t>(count));
    // Returns the matching literal, not the ICU keyword: the view doesn't own its text, and the
    // keyword is destroyed on return.
    for (QStringView category : kCategories) {
        if (keyword == icu::UnicodeString(reinterpret_cast<const UChar *>(category.utf16()), int32_t(category.size())))
            return category;
    }
    return u"other";
}

QString formatCatalogueMessage(QStringView pattern, const QString &localeName, const MessageParam *params,
                               const MessageArg *args, std::size_t count) {
    QString out;
    out.reserve(pattern.size() + 16);
    qsizetype pos = 0;
    formatRange(pattern, pos, false, Context{params, args, count}, localeName, out);
    return out;
}
