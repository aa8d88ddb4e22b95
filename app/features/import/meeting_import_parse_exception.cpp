#include "features/import/meeting_import_parse_exception.h"

#include "core/text/text_whitespace.h"

#include "runtime/whitespace_sets.h"

#include <QRegularExpression>
#include <QTimeZone>

#include <algorithm>
#include <vector>

namespace {

// Days from 1970-01-01 to the given proleptic Gregorian date (astronomical years, month 1–12).
qint64 daysFromCivil(qint64 y, qint64 m, qint64 d) {
    y -= m <= 2 ? 1 : 0;
    const qint64 era = (y >= 0 ? y : y - 399) / 400;
    const qint64 yoe = y - era * 400;
    const qint64 doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const qint64 doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

qint64 floorDiv(qint64 a, qint64 b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0); }

const QRegularExpression &dateGrammar() {
    static const QRegularExpression re(QStringLiteral(
        "\\A([+-]?\\d{4,6})-?(\\d\\d)-?(\\d\\d)(?:[ T](\\d\\d)(?::?(\\d\\d)(?::?(\\d\\d)(?:[.,](\\d+))?)?)?"
        "( ?[zZ]| ?([-+])(\\d\\d)(?::?(\\d\\d))?)?)?\\z"));
    return re;
}

// Tags of media, embedding, scripting and styling elements, HTML comments, and (kept as matched)
// an angle-bracket link destination, which must not be read as a tag.
const QRegularExpression &rawHtml() {
    static const QString space = QStringLiteral("[") + characterClassBody(isPatternWhitespace) + QStringLiteral("]");
    static const QRegularExpression re(
        QStringLiteral("(\\]\\([ \\t]*<[A-Za-z0-9_./-]+>(?=[ \\t)]))|<!--[\\s\\S]*?-->|</?(?:img|image|source|video|audio|iframe|"
                       "embed|object|picture|svg|use|link|track|script|style)(?=") +
            space + QStringLiteral("|[/>])(?:[^<>\"']|\"[^\"]*\"|'[^']*')*+>"),
        QRegularExpression::CaseInsensitiveOption);
    return re;
}

}  // namespace

std::optional<QDateTime> parseMeetingImportDateUtc(const std::optional<QString> &text) {
    if (!text) return std::nullopt;
    const QRegularExpressionMatch m = dateGrammar().match(*text);
    if (!m.hasMatch()) return std::nullopt;
    auto number = [&m](int group) { return m.capturedView(group).isEmpty() ? 0LL : m.capturedView(group).toLongLong(); };
    const qint64 year = number(1);
    const qint64 monthIndex = year * 12 + number(2) - 1;  // months roll over into years
    const qint64 days = daysFromCivil(floorDiv(monthIndex, 12), monthIndex - floorDiv(monthIndex, 12) * 12 + 1, 1) + number(3) - 1;
    qint64 ms = ((number(4) * 60 + number(5)) * 60 + number(6)) * 1000;
    // Only the first six fraction digits count; the instant keeps milliseconds.
    const QString fraction = m.captured(7).left(6).leftJustified(6, u'0');
    if (m.capturedLength(7) > 0) ms += fraction.toLongLong() / 1000;
    if (m.capturedLength(9) > 0) {
        const qint64 offsetMinutes = number(10) * 60 + number(11);
        ms -= (m.capturedView(9) == u"-" ? -offsetMinutes : offsetMinutes) * 60 * 1000;
    }
    return QDateTime::fromMSecsSinceEpoch(days * 86'400'000 + ms, Qt::UTC);
}

namespace meeting_import_text {

std::optional<qsizetype> closingDelimiter(const QString &text, qsizetype index, QChar open, QChar close) {
    int depth = 1;
    std::optional<QChar> quoteEnd;
    for (qsizetype i = index + 1; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == u'\\') {
            ++i;
            continue;
        }
        if (quoteEnd) {
            if (c == *quoteEnd) quoteEnd.reset();
            continue;
        }
        if (open == u'(' && depth == 1) {
            if (c == u'<') {
                quoteEnd = u'>';
                continue;
            }
            if ((c == u'"' || c == u'\'') && i > 0 && (text[i - 1] == u' ' || text[i - 1] == u'\t')) {
                quoteEnd = c;
                continue;
            }
        }
        if (c == open) {
            ++depth;
        } else if (c == close) {
            if (depth == 1) return i;
            --depth;
        }
    }
    return std::nullopt;
}

namespace {

// The closing delimiters of one text, found in one pass, so that finding them for every image
// costs no scan of the rest of the text each time (a text full of unclosed "![" or "![](" would
// otherwise take time growing with the square of its length). The answers are those of
// closingDelimiter for a `[` or `(` that is not itself escaped.
class Delimiters {
public:
    explicit Delimiters(const QString &text) : text_(text) {
        const qsizetype n = text.size();
        std::vector<qsizetype> squares, parens;
        std::vector<bool> escaped(std::size_t(n), false);
        for (qsizetype i = 0; i < n; ++i) {
            const QChar c = text[i];
            if (c == u'\\') {
                if (i + 1 < n) escaped[std::size_t(i + 1)] = true;
                ++i;  // a backslash hides the next character from every scan
                continue;
            }
            if (c == u'[' || c == u']') {
                square_.push_back({i, -1});
                if (c == u'[') squares.push_back(qsizetype(square_.size()) - 1);
                else if (!squares.empty()) {
                    square_[std::size_t(squares.back())].match = i;
                    squares.pop_back();
                }
            }
            const bool quote = (c == u'"' || c == u'\'') && i > 0 && (text[i - 1] == u' ' || text[i - 1] == u'\t');
            if (c == u'(' || c == u')' || c == u'<' || quote) {
                paren_.push_back({i, -1});
                if (c == u'(') parens.push_back(qsizetype(paren_.size()) - 1);
                else if (c == u')' && !parens.empty()) {
                    paren_[std::size_t(parens.back())].match = i;
                    parens.pop_back();
                }
            }
        }
        // Each quote's end: the next unescaped '>', '"' or '\'' after it.
        qsizetype nextGt = -1, nextDouble = -1, nextSingle = -1;
        std::size_t e = paren_.size();
        for (qsizetype i = n - 1; i >= 0; --i) {
            while (e > 0 && paren_[e - 1].at > i) --e;
            if (e > 0 && paren_[e - 1].at == i) {
                const QChar c = text[i];
                if (c == u'<') paren_[e - 1].match = nextGt;
                else if (c == u'"') paren_[e - 1].match = nextDouble;
                else if (c == u'\'') paren_[e - 1].match = nextSingle;
            }
            if (escaped[std::size_t(i)]) continue;
            const QChar c = text[i];
            if (c == u'>') nextGt = i;
            else if (c == u'"') nextDouble = i;
            else if (c == u'\'') nextSingle = i;
        }
    }

    std::optional<qsizetype> closingSquare(qsizetype index) const {
        const auto it = find(square_, index);
        if (it == square_.end() || it->at != index || it->match < 0) return std::nullopt;
        return it->match;
    }

    // At the first level a '<' or a quote after a space or tab hides everything up to its end;
    // an inner '(' is skipped with everything up to its own ')'.
    std::optional<qsizetype> closingParen(qsizetype index) const {
        auto it = find(paren_, index + 1);
        while (it != paren_.end()) {
            const QChar c = text_[it->at];
            if (c == u')') return it->at;
            if (it->match < 0) return std::nullopt;
            it = find(paren_, it->match + 1);
        }
        return std::nullopt;
    }

private:
    struct Mark {
        qsizetype at;
        qsizetype match;  // the closing position, or -1
    };
    static std::vector<Mark>::const_iterator find(const std::vector<Mark> &marks, qsizetype from) {
        return std::lower_bound(marks.begin(), marks.end(), from, [](const Mark &m, qsizetype at) { return m.at < at; });
    }
    const QString &text_;
    std::vector<Mark> square_;
    std::vector<Mark> paren_;
};

}  // namespace

QString stripImages(const QString &text) {
    const Delimiters delimiters(text);
    QString out;
    out.reserve(text.size());
    qsizetype pos = 0;
    while (true) {
        const qsizetype at = text.indexOf(QStringLiteral("!["), pos);
        if (at < 0) break;
        qsizetype slashes = 0;
        while (at - slashes - 1 >= 0 && text[at - slashes - 1] == u'\\') ++slashes;
        const std::optional<qsizetype> altEnd = slashes % 2 == 0 ? delimiters.closingSquare(at + 1) : std::nullopt;
        if (!altEnd) {
            out += QStringView(text).mid(pos, at + 2 - pos);
            pos = at + 2;
            continue;
        }
        out += QStringView(text).mid(pos, at - pos);
        pos = *altEnd + 1;
        if (pos < text.size() && (text[pos] == u'(' || text[pos] == u'[')) {
            const std::optional<qsizetype> end = text[pos] == u'(' ? delimiters.closingParen(pos) : delimiters.closingSquare(pos);
            if (end) pos = *end + 1;
        }
    }
    out += QStringView(text).mid(pos);
    return out;
}

}  // namespace meeting_import_text

QString sanitizeMeetingImportMarkdown(const QString &text) {
    QString current = text;
    // Every pass that changes the text makes it shorter, so the passes end.
    while (true) {
        QString next;
        next.reserve(current.size());
        qsizetype last = 0;
        QRegularExpressionMatchIterator it = rawHtml().globalMatch(current);
        while (it.hasNext()) {
            const QRegularExpressionMatch m = it.next();
            next += QStringView(current).mid(last, m.capturedStart() - last);
            if (m.capturedStart(1) >= 0) next += m.capturedView(1);
            last = m.capturedEnd();
        }
        next += QStringView(current).mid(last);
        next = meeting_import_text::stripImages(next);
        if (next == current) break;
        current = std::move(next);
    }
    return trimWhitespace(current);
}
