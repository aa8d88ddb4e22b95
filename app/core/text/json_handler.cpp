/*
 * Turns a model's free-form answer into an ordered JSON object, even when the JSON is fenced,
 * commented, damaged or cut short. `extractJsonDetailed` runs the stages from strict to loose: a
 * code block, the whole text, the balanced brace segments, then single fields found by regex. A
 * stage reports that it found nothing by giving an empty object, which makes the next one run. The
 * repair helpers work on raw text and `decode` judges the result, while the `normalizeDecoded…`
 * functions clean up values that have already been parsed. `extractJsonObject` is a separate,
 * quieter entry that gives nullopt in place of default fields. No state is kept between calls
 * apart from constant tables and compiled patterns.
 */
#include "core/text/json_handler.h"

#include <QRegularExpression>
#include <QStringList>

#include "core/text/html_entities.h"
#include "runtime/json_variant.h"
#include "runtime/logger.h"
#include "core/text/model_output_sanitizer.h"
#include "core/text/text_whitespace.h"

using Json = nlohmann::ordered_json;

namespace {

// Parses `text` and gives nullopt on failure. `error` is written only on failure, so after a
// successful parse it still holds whatever the caller had in it; callers that reuse one string for
// two attempts depend on knowing this.
std::optional<Json> decode(const QString &text, QString *error = nullptr) {
    JsonVariant::ParseFailure failure;
    std::optional<Json> parsed = JsonVariant::parseText(text.toStdString(), JsonVariant::kMaxParseDepth, error ? &failure : nullptr);
    if (!parsed && error) {
        // The parser quotes the token it stopped at ("; last read: '…'"), which can run through the
        // rest of the answer: the diagnostic keeps only where and why it stopped.
        std::string message = failure.message;
        // Cuts from the marker to the end, so the message keeps its reason and position but none
        // of the answer's own text.
        if (const auto quote = message.find("; last read:"); quote != std::string::npos) message.erase(quote);
        *error = failure.tooDeep ? QStringLiteral("FormatException: nested too deep") : QString::fromStdString(message);
    }
    return parsed;
}

// With `redact` set, the log gets a fixed word in place of the detail, because parser and
// exception messages can quote parts of the answer.
QString diagnostic(const QString &text, bool redact) { return redact ? QStringLiteral("FormatException") : text; }

QString str(const Json &v) { return QString::fromStdString(v.get<std::string>()); }

// Unicode properties widen `\s` beyond ASCII, so a no-break space between tokens also counts as
// whitespace in the patterns built here.
QRegularExpression re(const QString &pattern, QRegularExpression::PatternOptions extra = {}) {
    return QRegularExpression(pattern, QRegularExpression::UseUnicodePropertiesOption | extra);
}

// Replaces every match of `pattern` with `build(match)`.
QString replaceAll(const QString &text, const QRegularExpression &pattern, const std::function<QString(const QRegularExpressionMatch &)> &build) {
    QString out;
    qsizetype last = 0;
    auto it = pattern.globalMatch(text);
    bool any = false;
    while (it.hasNext()) {
        const auto m = it.next();
        any = true;
        // Copies the stretch between the previous match and this one, then the replacement.
        // Replacements go to `out` and are not scanned again, so a rule cannot match its own
        // output within one call.
        out += QStringView(text).mid(last, m.capturedStart() - last);
        out += build(m);
        last = m.capturedEnd();
    }
    if (!any) return text;
    out += QStringView(text).mid(last);
    return out;
}

// Pairs of a backslash name and its letter, built once on first use. The leading backslash is part
// of the search text, which keeps `\eta` from matching inside `\beta` or `\theta`. Case matters:
// `\delta` and `\Delta` are separate entries.
const std::vector<std::pair<QString, QString>> &greekTable() {
    static const std::vector<std::pair<QString, QString>> table = [] {
        // The three arrays are parallel: index i must mean the same letter in each. Both loops
        // below run to a fixed 24, so a change in length has to be made in all of these places.
        const char *names[] = {"alpha", "beta", "gamma", "delta", "epsilon", "zeta", "eta",     "theta", "iota", "kappa", "lambda", "mu",
                               "nu",    "xi",   "omicron", "pi",  "rho",     "sigma", "tau", "upsilon", "phi", "chi",  "psi",    "omega"};
        const char16_t small[] = {0x3B1, 0x3B2, 0x3B3, 0x3B4, 0x3B5, 0x3B6, 0x3B7, 0x3B8, 0x3B9, 0x3BA, 0x3BB, 0x3BC,
                                  0x3BD, 0x3BE, 0x3BF, 0x3C0, 0x3C1, 0x3C3, 0x3C4, 0x3C5, 0x3C6, 0x3C7, 0x3C8, 0x3C9};
        const char16_t capital[] = {0x391, 0x392, 0x393, 0x394, 0x395, 0x396, 0x397, 0x398, 0x399, 0x39A, 0x39B, 0x39C,
                                    0x39D, 0x39E, 0x39F, 0x3A0, 0x3A1, 0x3A3, 0x3A4, 0x3A5, 0x3A6, 0x3A7, 0x3A8, 0x3A9};
        std::vector<std::pair<QString, QString>> t;
        for (int i = 0; i < 24; ++i) t.emplace_back(QStringLiteral("\\") + QString::fromLatin1(names[i]), QString(QChar(small[i])));
        for (int i = 0; i < 24; ++i) {
            QString name = QString::fromLatin1(names[i]);
            name[0] = name[0].toUpper();
            t.emplace_back(QStringLiteral("\\") + name, QString(QChar(capital[i])));
        }
        return t;
    }();
    return table;
}

// Index of the string's closing quote from `quote` (escape-aware), or -1.
qsizetype closingQuote(const QString &text, qsizetype quote) {
    for (qsizetype i = quote + 1; i < text.size(); ++i) {
        // An escaped character can't close the string. In `"a\"b"` the quote at index 3 is jumped
        // over and the result is 5.
        if (text[i] == QLatin1Char('\\')) {
            ++i;
            continue;
        }
        if (text[i] == QLatin1Char('"')) return i;
    }
    return -1;
}

// Finds the `}` that matches the `{` at `start`, which must be the index of an opening brace for
// the depth count to work. Braces inside strings don't count: for `{"a":"}"}` the brace at 6 is
// ignored and 8 is returned. Gives nullopt when the text ends before the object closes.
std::optional<qsizetype> findBalancedSegmentEnd(const QString &text, qsizetype start) {
    int depth = 0;
    bool inString = false;
    for (qsizetype i = start; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == QLatin1Char('\\')) {
            ++i;
            continue;
        }
        if (c == QLatin1Char('"')) inString = !inString;
        if (inString) continue;
        if (c == QLatin1Char('{')) ++depth;
        else if (c == QLatin1Char('}') && --depth == 0) return i;
    }
    return std::nullopt;
}

// Takes the text between the brackets of a named list, which may span several lines, up to the
// first `]` after it. A missing key and a blank list both give an empty string. `key` goes into
// the pattern as it is, so it must hold no regex metacharacters.
QString extractArrayContent(const QString &text, const QString &key) {
    const auto m = re(QStringLiteral("\"") + key + QStringLiteral("\"\\s*:\\s*\\[(.*?)\\]"), QRegularExpression::DotMatchesEverythingOption).match(text);
    return m.hasMatch() ? trimWhitespace(m.captured(1)) : QString();
}

// Does the same for lists whose items are objects. It counts brackets outside strings, so an array
// nested in an item doesn't end the list early. An unclosed list gives an empty string, as a
// missing key does.
QString extractStructuredArrayContent(const QString &text, const QString &key) {
    const auto m = re(QStringLiteral("\"") + key + QStringLiteral("\"\\s*:\\s*\\[")).match(text);
    if (!m.hasMatch()) return {};
    // The pattern ends with `[`, so the last matched character is the list's opening bracket and
    // the count starts there at 1.
    const qsizetype open = m.capturedEnd() - 1;
    int depth = 0;
    bool inString = false;
    for (qsizetype i = open; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == QLatin1Char('\\')) {
            ++i;
            continue;
        }
        if (c == QLatin1Char('"')) inString = !inString;
        if (inString) continue;
        if (c == QLatin1Char('[')) ++depth;
        else if (c == QLatin1Char(']') && --depth == 0) return trimWhitespace(QStringView(text).mid(open + 1, i - open - 1));
    }
    return {};
}

// Collects only the quoted strings and passes over everything else, so `"a", 3, "", "b"` gives
// `["a","b"]`. A string that never closes ends the scan, but the entries before it are kept.
Json parseJsonArray(const QString &content) {
    Json out = Json::array();
    for (qsizetype i = 0; i < content.size(); ++i) {
        if (content[i] != QLatin1Char('"')) continue;
        const qsizetype end = closingQuote(content, i);
        if (end < 0) break;
        const QString body = content.mid(i + 1, end - i - 1);
        if (!body.isEmpty()) out.push_back(JsonHandler::decodeJsonString(body).toStdString());
        // Resumes after the closing quote; otherwise that quote would be taken as the start of the
        // next string.
        i = end;
    }
    return out;
}

// Puts quotes around bare keys first, then around bare values. `{a:1,b:2}` becomes `{"a":1,"b":2}`
// and then `{"a":"1","b":"2"}`, so numbers, booleans and null come out as strings. Values that
// start with a quote, brace or bracket are left as they are.
QString quoteKeysAndValues(QString text) {
    static const QRegularExpression keys = re(QStringLiteral("([{,])(\\s*)([^\"{\\s][^:]*?)(\\s*):"));
    // The first character of the value must not be whitespace. Without that, `\s*` could back off
    // and accept the space in `: "x"` as the start of a bare value, quoting a string twice.
    static const QRegularExpression values = re(QStringLiteral(":(\\s*)([^\"{\\[\\s][^,}]*?)(\\s*)([,}])"));
    text = replaceAll(text, keys, [](const QRegularExpressionMatch &m) {
        return m.captured(1) + m.captured(2) + QLatin1Char('"') + m.captured(3) + QLatin1Char('"') + m.captured(4) + QLatin1Char(':');
    });
    return replaceAll(text, values, [](const QRegularExpressionMatch &m) {
        return QStringLiteral(":") + m.captured(1) + QLatin1Char('"') + m.captured(2) + QLatin1Char('"') + m.captured(3) + m.captured(4);
    });
}

Json stringKeysOf(const Json &object) {
    Json out = Json::object();
    for (auto it = object.begin(); it != object.end(); ++it) out[it.key()] = it.value();
    return out;
}

// Tells real content from a set of untouched defaults: null, empty strings and empty containers
// don't count. Any number or boolean does, including 0 and false.
bool hasExtractedContent(const Json &object) {
    for (auto it = object.begin(); it != object.end(); ++it) {
        const Json &v = it.value();
        if (v.is_null()) continue;
        if (v.is_string() && v.get<std::string>().empty()) continue;
        if ((v.is_array() || v.is_object()) && v.empty()) continue;
        return true;
    }
    return false;
}

// Gives the regex stage every key up front, so its result has the same shape however few fields
// were found. The JSON type is ordered, so this is also the order of the keys in the result.
Json knownFields() {
    Json out = Json::object();
    out["title"] = "";
    out["summary"] = "";
    out["key_points"] = Json::array();
    out["action_items"] = Json::array();
    out["user_todos"] = Json::array();
    out["suggestions"] = Json::array();
    out["evaluations"] = Json::array();
    return out;
}

}  // namespace

// There is no default label, so a compiler can warn when a new enumerator lacks a name. A value
// outside the enum gives an empty string.
QString jsonExtractionMethodName(JsonExtractionMethod method) {
    switch (method) {
    case JsonExtractionMethod::CodeBlock: return QStringLiteral("codeBlock");
    case JsonExtractionMethod::Direct: return QStringLiteral("direct");
    case JsonExtractionMethod::Balanced: return QStringLiteral("balanced");
    case JsonExtractionMethod::RegexFallback: return QStringLiteral("regexFallback");
    case JsonExtractionMethod::Empty: return QStringLiteral("empty");
    }
    return {};
}

// Removes `//` comments up to the end of the line and keeps the newline. Slashes inside strings
// stay, so `{"u":"a//b"} // x` loses only its tail. Block comments are not handled.
QString JsonHandler::stripJsonComments(const QString &text) {
    if (!text.contains(QLatin1String("//"))) return text;
    QString out;
    out.reserve(text.size());
    bool inComment = false, escaped = false, inString = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        // Must come before the quote and escape checks: an apostrophe, quote or backslash within a
        // comment must not change the string state for the lines that follow.
        if (inComment) {
            if (c == QLatin1Char('\n')) {
                out.append(c);
                inComment = false;
            }
            continue;
        }
        if (escaped) {
            out.append(c);
            escaped = false;
            continue;
        }
        if (c == QLatin1Char('\\')) {
            out.append(c);
            escaped = true;
            continue;
        }
        if (c == QLatin1Char('"')) {
            inString = !inString;
            out.append(c);
            continue;
        }
        if (!inString && c == QLatin1Char('/') && i + 1 < text.size() && text[i + 1] == QLatin1Char('/')) {
            inComment = true;
            ++i;
            continue;
        }
        out.append(c);
    }
    return out;
}

QString JsonHandler::replaceLanguageNotation(QString text) {
    if (text.contains(QLatin1Char('\\')))
        for (const auto &[name, letter] : greekTable()) text.replace(name, letter);
    text = normalizeLatexSymbols(text);
    // Each escape gives one UTF-16 unit. A surrogate pair is two adjacent matches whose halves end
    // up side by side in the result and form one character again.
    static const QRegularExpression unicodeEscape(QStringLiteral("\\\\u([0-9a-fA-F]{4})"));
    if (text.contains(QLatin1String("\\u")))
        text = replaceAll(text, unicodeEscape, [](const QRegularExpressionMatch &m) {
            bool ok = false;
            const uint code = m.captured(1).toUInt(&ok, 16);
            return ok ? QString(QChar(char16_t(code))) : m.captured(0);
        });
    return html_entities::unescape(text);
}

// Drops a key that has no value at the end of an object, along with the comma before it:
// `{"a":1,"b"}` becomes `{"a":1}`. The comma is what starts the check, so a lone `{"b"}` is left
// alone. One call removes only the last such key of an object, since an earlier one is followed by
// a comma and not by `}`.
QString JsonHandler::removeDanglingKeys(const QString &text) {
    QString out;
    out.reserve(text.size());
    bool inString = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (inString) {
            out.append(c);
            // Copies an escape and its character together, so an escaped quote doesn't end the
            // string state.
            if (c == QLatin1Char('\\') && i + 1 < text.size()) out.append(text[++i]);
            else if (c == QLatin1Char('"')) inString = false;
            continue;
        }
        if (c == QLatin1Char('"')) {
            inString = true;
            out.append(c);
            continue;
        }
        if (c == QLatin1Char(',')) {
            qsizetype j = i + 1;
            while (j < text.size() && text[j].isSpace()) ++j;
            if (j < text.size() && text[j] == QLatin1Char('"')) {
                const qsizetype end = closingQuote(text, j);
                if (end >= 0) {
                    qsizetype k = end + 1;
                    while (k < text.size() && text[k].isSpace()) ++k;
                    if (k < text.size() && text[k] == QLatin1Char('}')) {
                        // The loop's own increment then lands on the brace. Spaces between the key
                        // and the brace are dropped as well.
                        i = k - 1;  // copying resumes at the brace
                        continue;
                    }
                }
            }
        }
        out.append(c);
    }
    return out;
}

// Adds a comma after a `}` or `]` when the next thing is the start of another value or key:
// `[{"a":1} {"b":2}]` becomes `[{"a":1}, {"b":2}]`. Where a comma already stands, the next
// character is that comma and nothing is added.
QString JsonHandler::insertMissingDelimiters(const QString &text) {
    QString out;
    out.reserve(text.size() + 8);
    bool inString = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        out.append(c);
        if (c == QLatin1Char('\\')) {
            if (i + 1 < text.size()) out.append(text[++i]);
            continue;
        }
        if (c == QLatin1Char('"')) {
            inString = !inString;
            continue;
        }
        if (inString || (c != QLatin1Char('}') && c != QLatin1Char(']'))) continue;
        qsizetype j = i + 1;
        while (j < text.size() && text[j].isSpace()) ++j;
        if (j < text.size() && (text[j] == QLatin1Char('{') || text[j] == QLatin1Char('"') || text[j] == QLatin1Char('[')))
            out.append(QLatin1Char(','));
    }
    return out;
}

// Repairs text in growing steps and stops as soon as it parses. The regex rules don't track
// strings, so text that is already valid has to return before they run. The final result isn't
// parsed here, so callers must still be ready for `decode` to fail on it.
QString JsonHandler::normalizeJsonString(QString text) {
    text = replaceLanguageNotation(text);
    if (decode(text)) return text;
    // Matches a comma before a closing bracket, as in `[1,2,]`, or one that is the very last
    // character of the text.
    static const QRegularExpression trailingComma = re(QStringLiteral(",(\\s*[}\\]]|\\z)"));
    text = replaceAll(text, trailingComma, [](const QRegularExpressionMatch &m) { return m.captured(1); });
    // Several passes are needed because each one exposes the next key: `{"a":1,"b","c"}` becomes
    // `{"a":1,"b"}` and then `{"a":1}`. The limit is three, and an unchanged text ends the loop
    // sooner.
    for (int pass = 0; pass < 3; ++pass) {
        const QString next = removeDanglingKeys(text);
        if (next == text) break;
        text = next;
    }
    if (decode(text)) return text;
    text = quoteKeysAndValues(text);
    // Removes a stray brace between a list and the next key. `{"a":["x"] {"b":"y"}` becomes
    // `{"a":["x"] "b":"y"}`, which still lacks a comma; `insertMissingDelimiters` supplies it, so
    // that call has to come after this one.
    static const QRegularExpression braceAfterList =
        re(QStringLiteral("(\\]\\s*)\\{(?=\"[^\"\\s]+\"\\s*:)"), QRegularExpression::MultilineOption);
    text = replaceAll(text, braceAfterList, [](const QRegularExpressionMatch &m) { return m.captured(1); });
    return insertMissingDelimiters(text);
}

// Two quick repairs for objects that run together: `} {"` gets a comma, and `] {"` becomes `],"`
// with the brace dropped.
std::optional<QString> JsonHandler::normalizeMalformedJson(const QString &text) {
    static const QRegularExpression between = re(QStringLiteral("}\\s*{\""));
    static const QRegularExpression afterList = re(QStringLiteral("(\\])\\s*\\{\""));
    QString out = replaceAll(text, between, [](const QRegularExpressionMatch &) { return QStringLiteral("},{\""); });
    out = replaceAll(out, afterList, [](const QRegularExpressionMatch &m) { return m.captured(1) + QStringLiteral(",\""); });
    // Nullopt means that nothing changed, so the caller doesn't queue the same text twice.
    if (out == text) return std::nullopt;
    return out;
}

std::optional<QString> JsonHandler::extractFirstJsonObject(const QString &text) {
    const qsizetype start = text.indexOf(QLatin1Char('{'));
    if (start < 0) return std::nullopt;
    const auto end = findBalancedSegmentEnd(text, start);
    if (!end) return std::nullopt;
    return text.mid(start, *end - start + 1);
}

// Cleans strings at any depth by recursing together with `normalizeDecodedMap`. Numbers, booleans
// and null pass through unchanged.
Json JsonHandler::normalizeDecodedValue(const Json &value) {
    if (value.is_string()) return replaceLanguageNotation(str(value)).toStdString();
    if (value.is_array()) {
        Json out = Json::array();
        for (const Json &v : value) out.push_back(normalizeDecodedValue(v));
        return out;
    }
    if (value.is_object()) return normalizeDecodedMap(value);
    return value;
}

// Object keys are kept as they are; only values are cleaned. Nested objects come through here too,
// so the special handling of the two feedback lists applies at every level. If either key holds
// something other than an array, it is treated like any other value.
Json JsonHandler::normalizeDecodedMap(const Json &object) {
    Json out = Json::object();
    for (auto it = object.begin(); it != object.end(); ++it) {
        const Json &v = it.value();
        if (it.key() == "suggestions" && v.is_array())
            out[it.key()] = normalizeFeedbackItemList(v, {QStringLiteral("type"), QStringLiteral("message")}, {QStringLiteral("message")});
        else if (it.key() == "evaluations" && v.is_array())
            out[it.key()] = normalizeFeedbackItemList(v, {QStringLiteral("suggestion_index"), QStringLiteral("criteria")}, {});
        else
            out[it.key()] = normalizeDecodedValue(v);
    }
    return out;
}

// Keeps the objects that have at least one of `requiredKeys`; not all of them are needed. A loose
// string is taken as a continuation of the last kept item, so `[{"message":"A"}, "B"]` becomes one
// item whose message is A, a blank line, then B. Items of other types are dropped.
Json JsonHandler::normalizeFeedbackItemList(const Json &list, const QStringList &requiredKeys, const QStringList &appendableTextKeys) {
    Json out = Json::array();
    for (const Json &item : list) {
        if (item.is_object()) {
            Json entry = normalizeDecodedMap(item);
            bool keep = false;
            for (const QString &k : requiredKeys) keep = keep || entry.contains(k.toStdString());
            if (keep) out.push_back(std::move(entry));
        } else if (item.is_string()) {
            const QString text = trimWhitespace(replaceLanguageNotation(str(item)));
            // A string that comes before the first kept object has nothing to attach to and is
            // dropped; `out.back()` also needs a non-empty array.
            if (text.isEmpty() || out.empty()) continue;
            Json &last = out.back();
            for (const QString &key : appendableTextKeys) {
                const std::string k = key.toStdString();
                // The `contains` test must come first, because `last[k]` on a missing key would
                // insert a null. Only the first key that holds a string receives the text. With no
                // appendable keys, as for evaluations, loose strings vanish.
                if (!last.contains(k) || !last[k].is_string()) continue;
                const QString current = str(last[k]);
                last[k] = (trimWhitespace(current).isEmpty() ? text : QString(trimRightWhitespace(current) + QStringLiteral("\n\n") + text)).toStdString();
                break;
            }
        }
    }
    return out;
}

// Tries the text as given and then its repaired form, and accepts only an object. Both forms are
// built before the loop starts, so the cost of the repair is paid even when the first one parses.
std::optional<Json> JsonHandler::decodeWithNormalization(const QString &text) {
    QStringList tried;
    for (const QString &raw : {text, normalizeJsonString(text)}) {
        const QString candidate = trimWhitespace(raw);
        if (candidate.isEmpty() || tried.contains(candidate)) continue;
        tried << candidate;
        if (auto value = decode(candidate); value && value->is_object()) return normalizeDecodedMap(*value);
    }
    return std::nullopt;
}

// Tries up to four texts: the trimmed input, its repaired form, and the first balanced object in
// each. For `Answer: {"a":1} done` the whole text doesn't parse, but the inner `{"a":1}` does.
// Exceptions also end in nullopt, and nothing is logged here.
std::optional<Json> JsonHandler::extractJsonObject(const QString &text) {
    try {
        const QString trimmed = trimWhitespace(text);
        if (trimmed.isEmpty()) return std::nullopt;
        QStringList candidates{trimmed};
        if (auto repaired = normalizeMalformedJson(trimmed)) candidates << *repaired;
        // `n` is fixed before the loop because the body appends to the same list; the objects
        // added are not searched again. Access is by index since appending may move the list's
        // storage.
        for (qsizetype i = 0, n = candidates.size(); i < n; ++i)
            if (auto inner = extractFirstJsonObject(candidates[i]); inner && !candidates.contains(*inner)) candidates << *inner;
        for (const QString &candidate : candidates)
            if (auto object = decodeWithNormalization(candidate)) return object;
    } catch (const std::exception &) {
    }
    return std::nullopt;
}

// Reads one fenced block, preferring one marked `json`. An empty object stands for every kind of
// failure, so a block holding just `{}` looks the same to the caller as no block.
Json JsonHandler::extractFromCodeBlock(const QString &text, bool redactDiagnostics) {
    try {
        static const QRegularExpression fenced = re(QStringLiteral("```json\\s*([\\s\\S]*?)\\s*```"));
        static const QRegularExpression anyFence = re(QStringLiteral("```\\s*([\\s\\S]*?)\\s*```"));
        auto m = fenced.match(text);
        if (!m.hasMatch()) m = anyFence.match(text);
        if (!m.hasMatch()) return Json::object();
        const QString body = trimWhitespace(m.captured(1));
        // The second pattern doesn't consume a language tag, so a block marked with some other
        // language starts with that word and is turned away here.
        if (!body.startsWith(QLatin1Char('{')) || !body.endsWith(QLatin1Char('}'))) return Json::object();
        logger().d(QStringLiteral("Found JSON in code block, length: %1").arg(body.size()));
        QString error;
        if (auto v = decode(normalizeJsonString(stripJsonComments(body)), &error); v && v->is_object()) return normalizeDecodedMap(*v);
        // `error` is filled only when parsing failed. A repaired text that parsed to something
        // other than an object leaves it empty and logs nothing at this point.
        if (!error.isEmpty()) logger().w(QStringLiteral("JSON decode failed after normalization: ") + diagnostic(error, redactDiagnostics));
        // Falls back to the untouched body, in case the repairs themselves spoiled it.
        if (auto v = decode(body, &error)) {
            if (v->is_object()) return normalizeDecodedMap(*v);
            // Parsing succeeded, so `decode` wrote no message; this one replaces any text left
            // from the first attempt.
            error = QStringLiteral("Expected JSON object payload");
        }
        logger().w(QStringLiteral("Code block extraction failed: ") + diagnostic(error, redactDiagnostics));
    } catch (const std::exception &e) {
        logger().w(QStringLiteral("Code block extraction failed: ") + diagnostic(QString::fromUtf8(e.what()), redactDiagnostics));
    }
    return Json::object();
}

// Walks the top-level brace segments and returns the first that parses as an object, either
// directly or after repair. In `{x} {"title":"T"}` the first segment fails and the search goes on
// from index 3.
Json JsonHandler::extractBalancedJson(const QString &text, bool redactDiagnostics) {
    try {
        qsizetype start = text.indexOf(QLatin1Char('{'));
        while (start >= 0) {
            const auto end = findBalancedSegmentEnd(text, start);
            // If this brace never closes, the search ends, and later braces are not tried as new
            // starting points.
            if (!end) return Json::object();
            const QString segment = stripJsonComments(text.mid(start, *end - start + 1));
            if (auto v = decode(segment); v && v->is_object()) return normalizeDecodedMap(*v);
            if (auto v = decode(normalizeJsonString(segment)); v && v->is_object()) return normalizeDecodedMap(*v);
            // Continues after the whole failed segment, so objects nested inside it are not tried
            // on their own.
            start = text.indexOf(QLatin1Char('{'), *end + 1);
        }
    } catch (const std::exception &e) {
        logger().w(QStringLiteral("Balanced JSON extraction failed: ") + diagnostic(QString::fromUtf8(e.what()), redactDiagnostics));
    }
    return Json::object();
}

// Expects the raw text between the quotes, with its escapes still in place. Wrapping it in quotes
// lets the JSON parser do the decoding.
QString JsonHandler::decodeJsonString(const QString &body) {
    if (auto v = decode(QStringLiteral("\"") + body + QStringLiteral("\"")); v && v->is_string()) return str(*v);
    QString out = body;
    out.replace(QStringLiteral("\\\""), QStringLiteral("\""));
    out.replace(QStringLiteral("\\\\"), QStringLiteral("\\"));
    out.replace(QStringLiteral("\\/"), QStringLiteral("/"));
    out.replace(QStringLiteral("\\b"), QString(QChar(0x08)));
    out.replace(QStringLiteral("\\f"), QString(QChar(0x0C)));
    out.replace(QStringLiteral("\\n"), QStringLiteral("\n"));
    out.replace(QStringLiteral("\\r"), QStringLiteral("\r"));
    out.replace(QStringLiteral("\\t"), QStringLiteral("\t"));
    return out;
}

// Reads a list's content, without its outer brackets, item by item, so one broken object costs
// only itself. An object or string that never closes ends the scan with the earlier items kept.
Json JsonHandler::parseStructuredObjectArray(const QString &content, const std::optional<QString> &primaryTextKey) {
    Json out = Json::array();
    for (qsizetype i = 0; i < content.size(); ++i) {
        const QChar c = content[i];
        if (c == QLatin1Char('{')) {
            const auto end = findBalancedSegmentEnd(content, i);
            if (!end) break;
            if (auto object = decodeWithNormalization(content.mid(i, *end - i + 1))) out.push_back(*object);
            // Jumps past the object so that the strings inside it aren't taken for loose text
            // between items.
            i = *end;
        } else if (c == QLatin1Char('"')) {
            const qsizetype end = closingQuote(content, i);
            if (end < 0) break;
            const QString body = trimWhitespace(decodeJsonString(content.mid(i + 1, end - i - 1)));
            // Loose text joins the last recovered object, after a blank line, if that object has a
            // string under `primaryTextKey`. Without a key or an earlier object the text is
            // dropped.
            if (!body.isEmpty() && primaryTextKey && !out.empty()) {
                Json &last = out.back();
                const std::string k = primaryTextKey->toStdString();
                if (last.is_object() && last.contains(k) && last[k].is_string()) {
                    const QString current = str(last[k]);
                    last[k] = (trimWhitespace(current).isEmpty() ? body : QString(trimRightWhitespace(current) + QStringLiteral("\n\n") + body)).toStdString();
                }
            }
            i = end;
        }
    }
    return out;
}

// Works through three levels and stops at the first that gives items: the whole list as JSON, each
// flat object on its own, then any quoted strings. Plain strings become objects with a `text`
// member, so each entry of the result is an object.
Json JsonHandler::parseUserTodoArray(const QString &content, bool redactDiagnostics) {
    Json out = Json::array();
    if (content.isEmpty()) return out;
    QString error;
    if (auto whole = decode(QStringLiteral("[") + content + QStringLiteral("]"), &error); whole && whole->is_array()) {
        for (const Json &item : *whole) {
            if (item.is_object()) out.push_back(stringKeysOf(item));
            else if (item.is_string()) out.push_back(Json{{"text", item}});
            else {
                logger().w(QStringLiteral("Unexpected item type in user_todos array: ") + QString::fromLatin1(item.type_name()));
                // An empty object holds the place, so the result has as many entries as the parsed
                // list.
                out.push_back(Json::object());
            }
        }
        return out;
    }
    if (!error.isEmpty()) logger().w(QStringLiteral("Failed to parse user_todos as a whole JSON array: ") + diagnostic(error, redactDiagnostics));
    // Matches only objects with no braces inside, so a nested object is found by its innermost
    // part.
    static const QRegularExpression objectPattern = re(QStringLiteral("\\{[^{}]*?\\}"));
    static const QRegularExpression idPattern = re(QStringLiteral("\"id\"\\s*:\\s*\"([^\"]*)\""));
    static const QRegularExpression textPattern = re(QStringLiteral("\"text\"\\s*:\\s*\"([^\"]*)\""));
    static const QRegularExpression duePattern = re(QStringLiteral("\"dueDate\"\\s*:\\s*\"([^\"]*)\""));
    auto it = objectPattern.globalMatch(content);
    while (it.hasNext()) {
        const QString objectText = it.next().captured(0);
        QString objectError;
        // Quoting bare parts lets `{id: 1}` parse as `{"id": "1"}`; the id is then a string and
        // not a number.
        if (auto v = decode(quoteKeysAndValues(objectText), &objectError); v && v->is_object()) {
            out.push_back(stringKeysOf(*v));
            continue;
        }
        logger().w(QStringLiteral("Failed to decode individual todo object: ") + diagnostic(objectError, redactDiagnostics));
        Json todo = Json::object();
        bool any = false;
        for (const auto &[key, pattern] : {std::pair{"id", &idPattern}, std::pair{"text", &textPattern}, std::pair{"dueDate", &duePattern}}) {
            const auto m = pattern->match(objectText);
            const QString value = m.hasMatch() ? decodeJsonString(m.captured(1)) : QString();
            any = any || !value.isEmpty();
            todo[key] = value.toStdString();
        }
        if (any) out.push_back(std::move(todo));
    }
    if (!out.empty()) return out;
    static const QRegularExpression quoted = re(QStringLiteral("\"([^\"]*)\""));
    auto q = quoted.globalMatch(content);
    while (q.hasNext()) {
        const QString value = q.next().captured(1);
        if (!value.isEmpty()) out.push_back(Json{{"text", value.toStdString()}});
    }
    return out;
}

// Starts from the full set of defaults and overwrites just the fields it can find, so a missing
// field keeps its empty value. If something throws midway, the fields already filled are still
// returned.
Json JsonHandler::extractFieldsViaRegex(QString text, bool redactDiagnostics) {
    logger().i(QStringLiteral("Attempting direct field extraction via regex"));
    Json out = knownFields();
    try {
        text = replaceLanguageNotation(text);
        // No closing quote is required, so a title cut off by the end of the answer, such as
        // `"title":"Hel`, still gives `Hel`.
        static const QRegularExpression title = re(QStringLiteral("\"title\"\\s*:\\s*\"([^\"]*(?:\\\\.[^\"]*)*)"));
        static const QRegularExpression summary = re(QStringLiteral("\"summary\"\\s*:\\s*\"([^\"]*(?:\\\\.[^\"]*)*)"));
        if (const auto m = title.match(text); m.hasMatch() && m.hasCaptured(1)) out["title"] = decodeJsonString(m.captured(1)).toStdString();
        if (const auto m = summary.match(text); m.hasMatch() && m.hasCaptured(1)) out["summary"] = decodeJsonString(m.captured(1)).toStdString();
        for (const char *key : {"key_points", "action_items"})
            if (const QString content = extractArrayContent(text, QString::fromLatin1(key)); !content.isEmpty()) out[key] = parseJsonArray(content);
        if (const QString content = extractArrayContent(text, QStringLiteral("user_todos")); !content.isEmpty())
            out["user_todos"] = parseUserTodoArray(content, redactDiagnostics);
        if (const QString content = extractStructuredArrayContent(text, QStringLiteral("suggestions")); !content.isEmpty())
            out["suggestions"] = parseStructuredObjectArray(content, QStringLiteral("message"));
        if (const QString content = extractStructuredArrayContent(text, QStringLiteral("evaluations")); !content.isEmpty())
            out["evaluations"] = parseStructuredObjectArray(content, std::nullopt);
    } catch (const std::exception &e) {
        logger().w(QStringLiteral("Regex field extraction encountered errors: ") + diagnostic(QString::fromUtf8(e.what()), redactDiagnostics));
    }
    // This last pass also applies the required-key filter to the suggestions and evaluations
    // collected above.
    return normalizeDecodedMap(out);
}

// The result names the stage that succeeded. Its last member is false for the code block, direct
// and balanced stages, and true when the fields came from the regex stage or from the defaults.
JsonExtractionResult JsonHandler::extractJsonDetailed(const QString &text, bool redactDiagnostics) {
    try {
        logger().i(QStringLiteral("Attempting to extract and normalize JSON from response"));
        if (text.contains(QLatin1String("```"))) {
            Json object = extractFromCodeBlock(text, redactDiagnostics);
            if (!object.empty()) {
                logger().d(QStringLiteral("Successfully extracted JSON from code block"));
                return {std::move(object), JsonExtractionMethod::CodeBlock, false};
            }
        }
        QString error;
        if (auto direct = decode(stripJsonComments(text), &error); direct && direct->is_object()) {
            // A bare `{}` parses but carries nothing, so it falls through to the later stages
            // without a failure being logged.
            if (!direct->empty()) {
                logger().d(QStringLiteral("Successfully parsed complete JSON response directly"));
                return {std::move(*direct), JsonExtractionMethod::Direct, false};
            }
        } else {
            // No message means the text did parse but wasn't an object, for example a top-level
            // array.
            if (error.isEmpty()) error = QStringLiteral("Expected JSON object payload");
            QString shown = diagnostic(error, redactDiagnostics);
            if (shown.size() > 50) shown.truncate(50);
            logger().d(QStringLiteral("Direct JSON parsing failed: ") + shown);
        }
        Json balanced = extractBalancedJson(text, redactDiagnostics);
        if (!balanced.empty()) {
            logger().d(QStringLiteral("Successfully extracted JSON using balanced bracket parsing"));
            // A balanced object counts only if it has at least one of these keys. Something like
            // `{"note":1}` may be just a fragment of the answer, so the regex stage searches the
            // whole text instead.
            for (const char *key : {"title", "summary", "recap_markdown", "suggestions", "evaluations"})
                if (balanced.contains(key)) return {std::move(balanced), JsonExtractionMethod::Balanced, false};
            logger().d(QStringLiteral("Balanced parsing yielded partial object; falling back to regex extraction"));
        }
        logger().d(QStringLiteral("Attempting regex-based field extraction as last resort"));
        Json fields = extractFieldsViaRegex(text, redactDiagnostics);
        // The regex stage always returns its default keys, so testing for an empty object would
        // tell nothing here; the values have to be looked at.
        const JsonExtractionMethod method = hasExtractedContent(fields) ? JsonExtractionMethod::RegexFallback : JsonExtractionMethod::Empty;
        return {std::move(fields), method, true};
    } catch (const std::exception &e) {
        // The exception is attached only without redaction, as its message could carry text from
        // the answer.
        if (redactDiagnostics) logger().e(QStringLiteral("All JSON extraction methods failed"));
        else logger().e(QStringLiteral("All JSON extraction methods failed"), LogError(e));
    }
    // Reached only after an exception. It has five of the keys that `knownFields` sets, without
    // suggestions and evaluations.
    Json fallback = Json::object();
    fallback["title"] = "";
    fallback["summary"] = "";
    fallback["key_points"] = Json::array();
    fallback["action_items"] = Json::array();
    fallback["user_todos"] = Json::array();
    return {std::move(fallback), JsonExtractionMethod::Empty, true};
}
