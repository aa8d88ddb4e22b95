#include "features/read_aloud/answer_speech_text.h"

#include "core/text/text_whitespace.h"

#include "core/text/chat_share_text.h"
#include "runtime/whitespace_sets.h"

#include <QRegularExpression>
#include <QStringList>

namespace answer_speech {
namespace {

// The patterns were written for an engine whose `\s` is the pattern-whitespace set and whose `.`
// and line anchors know four line terminators; both are spelled out here.
const QString &space() {
    static const QString set = characterClassBody(isPatternWhitespace);
    return set;
}
QString s() { return QStringLiteral("[") + space() + QStringLiteral("]"); }
QString notS() { return QStringLiteral("[^") + space() + QStringLiteral("]"); }
const QString kLineStart = QStringLiteral("(?:^|(?<=[\\n\\r\\x{2028}\\x{2029}]))");
const QString kLineEnd = QStringLiteral("(?=[\\n\\r\\x{2028}\\x{2029}]|\\z)");
const QString kAnyInLine = QStringLiteral("[^\\n\\r\\x{2028}\\x{2029}]");

QRegularExpression pattern(const QString &text) {
    QRegularExpression re(text);
    Q_ASSERT(re.isValid());
    return re;
}

bool isGroupSeparator(QChar c) { return c == u'.' || c == u',' || c == u' ' || c == QChar(0x00A0) || c == QChar(0x202F); }

bool isAsciiDigit(QChar c) { return c >= u'0' && c <= u'9'; }

// What may stand right before a spoken minus: pattern whitespace, an opening bracket or a quote.
bool opensNumber(QChar c) {
    static const QString openers = QStringLiteral("([{\"'«“‘");
    return isPatternWhitespace(c.unicode()) || openers.contains(c);
}

// A digit at `at`, or a currency symbol (one code point) followed by a digit.
bool digitOrCurrencyDigitAt(const QString &text, qsizetype at) {
    if (at >= text.size()) return false;
    if (isAsciiDigit(text.at(at))) return true;
    char32_t code = text.at(at).unicode();
    qsizetype next = at + 1;
    if (text.at(at).isHighSurrogate() && next < text.size() && text.at(next).isLowSurrogate()) {
        code = QChar::surrogateToUcs4(text.at(at), text.at(next));
        ++next;
    }
    return QChar::category(code) == QChar::Symbol_Currency && next < text.size() && isAsciiDigit(text.at(next));
}

QString minusWord(const QString &language) {
    if (language == QLatin1String("fr")) return QStringLiteral("moins");
    if (language == QLatin1String("es")) return QStringLiteral("menos");
    return QStringLiteral("ऋण");
}

QString decimalWord(const QString &language) {
    if (language == QLatin1String("fr")) return QStringLiteral("virgule");
    if (language == QLatin1String("es")) return QStringLiteral("coma");
    return QStringLiteral("दशमलव");
}

// A number as its digit groups and the separators between them (each from [., \x{a0}\x{202f}]).
struct Groups {
    std::vector<QStringView> digits;
    std::vector<QChar> separators;
};

Groups groupsOf(QStringView number) {
    Groups out;
    qsizetype start = 0;
    for (qsizetype i = 0; i <= number.size(); ++i) {
        if (i == number.size() || !(number.at(i) >= u'0' && number.at(i) <= u'9')) {
            out.digits.push_back(number.mid(start, i - start));
            if (i < number.size()) out.separators.push_back(number.at(i));
            start = i + 1;
        }
    }
    return out;
}

bool allDigits(QStringView text) {
    if (text.isEmpty()) return false;
    for (QChar c : text)
        if (c < u'0' || c > u'9') return false;
    return true;
}

// ^[1-9][0-9]{0,2}(?:[., \x{a0}\x{202f}][0-9]{3})+$
bool isGrouped(QStringView number) {
    const Groups g = groupsOf(number);
    if (g.digits.size() < 2 || g.digits[0].isEmpty() || g.digits[0].size() > 3 || g.digits[0].at(0) == u'0') return false;
    for (size_t k = 0; k < g.separators.size(); ++k)
        if (!isGroupSeparator(g.separators[k])) return false;
    for (size_t k = 1; k < g.digits.size(); ++k)
        if (g.digits[k].size() != 3) return false;
    return true;
}

// ^[0-9]{1,2}(?:,[0-9]{2})*,[0-9]{3}$
bool isIndianGrouped(QStringView number) {
    const Groups g = groupsOf(number);
    if (g.digits.size() < 2 || g.digits[0].isEmpty() || g.digits[0].size() > 2 || g.digits.back().size() != 3) return false;
    for (QChar c : g.separators)
        if (c != u',') return false;
    for (size_t k = 1; k + 1 < g.digits.size(); ++k)
        if (g.digits[k].size() != 2) return false;
    return true;
}

// ^[1-9][0-9]{0,2},[0-9]{3}$
bool isSpanishThousands(QStringView number) {
    const Groups g = groupsOf(number);
    return g.digits.size() == 2 && g.separators[0] == u',' && !g.digits[0].isEmpty() && g.digits[0].size() <= 3 &&
           g.digits[0].at(0) != u'0' && g.digits[1].size() == 3;
}

std::optional<QString> ungrouped(QStringView number, const QString &language) {
    if (allDigits(number)) return number.toString();
    if (isGrouped(number) || (language == QLatin1String("hi") && isIndianGrouped(number))) {
        QString out;
        out.reserve(number.size());
        for (QChar c : number)
            if (!isGroupSeparator(c)) out += c;
        return out;
    }
    return std::nullopt;
}

QString rewriteNumber(QStringView number, const QString &language) {
    if (allDigits(number)) return number.toString();  // nothing to ungroup or spell
    const bool hasComma = number.contains(u',');
    const bool hasStop = number.contains(u'.');
    std::optional<QChar> separator;
    if (language == QLatin1String("hi")) {
        if (hasStop) separator = u'.';
    } else if (hasComma && hasStop) {
        separator = number.lastIndexOf(u',') > number.lastIndexOf(u'.') ? QChar(u',') : QChar(u'.');
    } else if (number.count(u',') >= 2 && isGrouped(number)) {
        separator.reset();
    } else if (language == QLatin1String("es") && isSpanishThousands(number)) {
        QString out = number.toString();
        return out.remove(u',');
    } else if (hasComma) {
        separator = u',';
    } else if (hasStop) {
        if (!isGrouped(number)) separator = u'.';
    }
    if (!separator) return ungrouped(number, language).value_or(number.toString());
    const qsizetype at = number.indexOf(*separator);
    if (number.count(*separator) != 1) return number.toString();
    const QStringView whole = number.left(at);
    const QStringView fraction = number.mid(at + 1);
    if (!allDigits(fraction)) return number.toString();
    const std::optional<QString> wholeDigits = ungrouped(whole, language);
    if (!wholeDigits) return number.toString();
    QString out = *wholeDigits + u' ' + decimalWord(language);
    for (QChar c : fraction) {
        out += u' ';
        out += c;
    }
    return out;
}

bool endsSentence(char32_t c) { return c == U'.' || c == U'!' || c == U'?' || c == U'\u2026'; }
bool isClauseMark(char32_t c) { return c == U',' || c == U';' || c == U':'; }

// Whether `text` holds a line break other than the line feed (or a character some engine might
// count as one). Without one, the line-anchored patterns take their faster multi-line form.
bool onlyLineFeeds(const QString &text) {
    for (QChar c : text) {
        const char16_t u = c.unicode();
        if (u == u'\r' || u == 0x0B || u == 0x0C || u == 0x85 || u == 0x2028 || u == 0x2029) return false;
    }
    return true;
}

// Removes every match of `bracketed` ("(https://…)") with the pattern whitespace before it.
QString withoutParenthesisedAddresses(const QString &text) {
    static const QRegularExpression bracketed = pattern(QStringLiteral("\\(https?://[^") + space() + QStringLiteral(")]+\\)"));
    QString out;
    out.reserve(text.size());
    qsizetype at = 0;
    for (auto it = bracketed.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        qsizetype start = match.capturedStart();
        while (start > at && isPatternWhitespace(text.at(start - 1).unicode())) --start;
        out += QStringView(text).mid(at, start - at);
        at = match.capturedEnd();
    }
    out += QStringView(text).mid(at);
    return out;
}

}  // namespace

QString speakableText(const QString &text) {
    static const QRegularExpression footnoteDefinition =
        pattern(kLineStart + s() + QStringLiteral("*\\[\\^[^\\]]+\\]:") + kAnyInLine + QStringLiteral("*") + kLineEnd);
    static const QRegularExpression footnoteDefinitionLf =
        pattern(QStringLiteral("(?m)^") + s() + QStringLiteral("*\\[\\^[^\\]]+\\]:[^\\n]*$"));
    static const QRegularExpression citations =
        pattern(QStringLiteral("\\[\\^[^\\]]+\\]|\\[[0-9]+(?:[,") + space() + QStringLiteral("–-]+[0-9]+)*\\]|【[^】]*】"));
    static const QRegularExpression address = pattern(QStringLiteral("https?://") + notS() + QStringLiteral("+"));
    static const QRegularExpression marker = pattern(kLineStart + QStringLiteral("[ \\t]*(?:[•>][ \\t]*|[0-9]+\\.[ \\t]+)"));
    static const QRegularExpression markerLf = pattern(QStringLiteral("(?m)^[ \\t]*(?:[•>][ \\t]*|[0-9]+\\.[ \\t]+)"));
    static const QRegularExpression rule = pattern(kLineStart + s() + QStringLiteral("*---") + s() + QStringLiteral("*") + kLineEnd);
    static const QRegularExpression ruleLf = pattern(QStringLiteral("(?m)^") + s() + QStringLiteral("*---") + s() + QStringLiteral("*$"));
    static const QRegularExpression blankRun = pattern(QStringLiteral("\\n{3,}"));

    QString out = text;
    if (out.contains(QStringLiteral("[^"))) out.remove(onlyLineFeeds(out) ? footnoteDefinitionLf : footnoteDefinition);
    if (out.contains(u'[') || out.contains(QChar(0x3010))) out.remove(citations);
    out = chatMarkdownToPlainText(out);
    if (out.contains(QStringLiteral("http"))) {
        out = withoutParenthesisedAddresses(out);
        out.remove(address);
    }
    const bool lineFeeds = onlyLineFeeds(out);
    out.remove(lineFeeds ? markerLf : marker);
    if (out.contains(QStringLiteral("---"))) out.remove(lineFeeds ? ruleLf : rule);
    if (out.contains(QStringLiteral("\n\n\n"))) out.replace(blankRun, QStringLiteral("\n\n"));
    return trimWhitespace(out);
}

QString speakableTodos(const QVariantList &todos) {
    static const QRegularExpression spaces = pattern(s() + QStringLiteral("+"));
    QStringList lines;
    for (const QVariant &entry : todos) {
        const QVariantMap todo = entry.toMap();
        const QVariant completed = todo.value(QStringLiteral("completed"));
        if (completed.typeId() == QMetaType::Bool && completed.toBool()) continue;
        const QVariant value = todo.value(QStringLiteral("text"));
        QString line = value.isValid() && !value.isNull() ? value.toString() : QString();
        line = trimWhitespace(line.replace(spaces, QStringLiteral(" ")));
        if (line.isEmpty()) continue;
        const QChar last = line.back();
        if (last != u'.' && last != u'!' && last != u'?' && last != QChar(0x2026) && last != u':') line += u'.';
        lines << line;
    }
    return lines.join(u'\n');
}

QString normalizeOrvaneNumberSeparators(const QString &text, const QString &language) {
    if (language != QLatin1String("fr") && language != QLatin1String("es") && language != QLatin1String("hi")) return text;
    QString out = text;
    for (QChar &c : out)
        if (c.unicode() >= 0x0966 && c.unicode() <= 0x096F) c = QChar(u'0' + (c.unicode() - 0x0966));

    // The minus pattern (^|[\s(\[{"'«“‘])[-−](?=[0-9]|\p{Sc}[0-9]), scanned by hand: a long answer
    // has many numbers and few signs.
    const QString word = minusWord(language) + u' ';
    QString signed_;
    signed_.reserve(out.size());
    qsizetype copied = 0;
    for (qsizetype i = 0; i < out.size(); ++i) {
        const QChar c = out.at(i);
        if ((c == u'-' || c == QChar(0x2212)) && (i == 0 || opensNumber(out.at(i - 1))) && digitOrCurrencyDigitAt(out, i + 1)) {
            signed_ += QStringView(out).mid(copied, i - copied);
            signed_ += word;
            copied = i + 1;
        }
    }
    signed_ += QStringView(out).mid(copied);

    // The number pattern [0-9]+(?:[., \x{a0}\x{202f}][0-9]+)*, also by hand.
    QString rewritten;
    rewritten.reserve(signed_.size());
    const qsizetype n = signed_.size();
    qsizetype i = 0;
    while (i < n) {
        if (!isAsciiDigit(signed_.at(i))) {
            qsizetype next = i + 1;
            while (next < n && !isAsciiDigit(signed_.at(next))) ++next;
            rewritten += QStringView(signed_).mid(i, next - i);
            i = next;
            continue;
        }
        qsizetype j = i;
        while (j < n && isAsciiDigit(signed_.at(j))) ++j;
        while (j + 1 < n && isGroupSeparator(signed_.at(j)) && isAsciiDigit(signed_.at(j + 1))) {
            ++j;
            while (j < n && isAsciiDigit(signed_.at(j))) ++j;
        }
        rewritten += rewriteNumber(QStringView(signed_).mid(i, j - i), language);
        i = j;
    }
    return rewritten;
}

std::vector<std::vector<char32_t>> answerSpeechChunks(const std::vector<char32_t> &cp) {
    std::vector<std::vector<char32_t>> chunks;
    const size_t n = cp.size();
    size_t i = 0;
    while (i < n) {
        while (i < n && cp[i] == U' ') ++i;
        if (i >= n) break;
        size_t j = n;
        for (size_t k = i; k < n; ++k) {
            if (endsSentence(cp[k]) && (k + 1 == n || cp[k + 1] == U' ')) {
                j = k + 1;
                break;
            }
        }
        while (i < j) {
            size_t a = std::min(i + size_t(kChunkLimit), j);
            if (a < j) {
                std::optional<size_t> cut;
                for (size_t k = a; k-- > i;)
                    if (isClauseMark(cp[k])) {
                        cut = k + 1;
                        break;
                    }
                if (!cut && cp[a] == U' ') cut = a;
                if (!cut)
                    for (size_t k = a; k-- > i;)
                        if (cp[k] == U' ') {
                            cut = k + 1;
                            break;
                        }
                if (!cut) throw AnswerSpeechFormatError("Word exceeds acoustic chunk limit");
                a = *cut;
            }
            size_t end = a;
            while (end > i && cp[end - 1] == U' ') --end;
            if (end > i) chunks.emplace_back(cp.begin() + i, cp.begin() + end);
            i = a;
            while (i < j && cp[i] == U' ') ++i;
        }
    }
    return chunks;
}

}  // namespace answer_speech
