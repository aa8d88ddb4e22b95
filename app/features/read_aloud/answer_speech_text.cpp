#include "features/read_aloud/answer_speech_text.h"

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

QString trimmed(const QString &text) {
    qsizetype begin = 0, end = text.size();
    while (begin < end && isTrimWhitespace(text.at(begin).unicode())) ++begin;
    while (end > begin && isTrimWhitespace(text.at(end - 1).unicode())) --end;
    return text.mid(begin, end - begin);
}

bool isDigits(const QString &text) {
    if (text.isEmpty()) return false;
    for (QChar c : text)
        if (c < u'0' || c > u'9') return false;
    return true;
}

bool isGroupSeparator(QChar c) { return c == u'.' || c == u',' || c == u' ' || c == QChar(0x00A0) || c == QChar(0x202F); }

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

const QRegularExpression &groupingPattern() {
    static const QRegularExpression re = pattern(QStringLiteral("^[1-9][0-9]{0,2}(?:[., \\x{00a0}\\x{202f}][0-9]{3})+\\z"));
    return re;
}

bool isGrouped(const QString &number) { return groupingPattern().match(number).hasMatch(); }

std::optional<QString> ungrouped(const QString &number, const QString &language) {
    static const QRegularExpression indian = pattern(QStringLiteral("^[0-9]{1,2}(?:,[0-9]{2})*,[0-9]{3}\\z"));
    if (isDigits(number)) return number;
    if (isGrouped(number) || (language == QLatin1String("hi") && indian.match(number).hasMatch())) {
        QString out;
        for (QChar c : number)
            if (!isGroupSeparator(c)) out += c;
        return out;
    }
    return std::nullopt;
}

QString rewriteNumber(const QString &number, const QString &language) {
    static const QRegularExpression spanishThousands = pattern(QStringLiteral("^[1-9][0-9]{0,2},[0-9]{3}\\z"));
    std::optional<QChar> separator;
    if (language == QLatin1String("hi")) {
        if (number.contains(u'.')) separator = u'.';
    } else if (number.contains(u',') && number.contains(u'.')) {
        separator = number.lastIndexOf(u',') > number.lastIndexOf(u'.') ? QChar(u',') : QChar(u'.');
    } else if (number.split(u',').size() > 2 && isGrouped(number)) {
        separator.reset();
    } else if (language == QLatin1String("es") && spanishThousands.match(number).hasMatch()) {
        return QString(number).remove(u',');
    } else if (number.contains(u',')) {
        separator = u',';
    } else if (number.contains(u'.')) {
        if (!isGrouped(number)) separator = u'.';
    }
    if (!separator) return ungrouped(number, language).value_or(number);
    const QStringList parts = number.split(*separator);
    if (parts.size() != 2 || !isDigits(parts.at(1))) return number;
    const std::optional<QString> whole = ungrouped(parts.at(0), language);
    if (!whole) return number;
    QStringList digits;
    for (QChar c : parts.at(1)) digits << QString(c);
    return *whole + u' ' + decimalWord(language) + u' ' + digits.join(u' ');
}

bool endsSentence(char32_t c) { return c == U'.' || c == U'!' || c == U'?' || c == U'\u2026'; }
bool isClauseMark(char32_t c) { return c == U',' || c == U';' || c == U':'; }

}  // namespace

QString speakableText(const QString &text) {
    static const QRegularExpression footnoteDefinition =
        pattern(kLineStart + s() + QStringLiteral("*\\[\\^[^\\]]+\\]:") + kAnyInLine + QStringLiteral("*") + kLineEnd);
    static const QRegularExpression citations =
        pattern(QStringLiteral("\\[\\^[^\\]]+\\]|\\[[0-9]+(?:[,") + space() + QStringLiteral("–-]+[0-9]+)*\\]|【[^】]*】"));
    static const QRegularExpression linkInParentheses =
        pattern(s() + QStringLiteral("*\\(https?://[^") + space() + QStringLiteral(")]+\\)"));
    static const QRegularExpression address = pattern(QStringLiteral("https?://") + notS() + QStringLiteral("+"));
    static const QRegularExpression marker = pattern(kLineStart + QStringLiteral("[ \\t]*(?:[•>][ \\t]*|[0-9]+\\.[ \\t]+)"));
    static const QRegularExpression rule = pattern(kLineStart + s() + QStringLiteral("*---") + s() + QStringLiteral("*") + kLineEnd);
    static const QRegularExpression blankRun = pattern(QStringLiteral("\\n{3,}"));

    QString out = text;
    out.remove(footnoteDefinition);
    out.remove(citations);
    out = chatMarkdownToPlainText(out);
    out.remove(linkInParentheses);
    out.remove(address);
    out.remove(marker);
    out.remove(rule);
    out.replace(blankRun, QStringLiteral("\n\n"));
    return trimmed(out);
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
        line = trimmed(line.replace(spaces, QStringLiteral(" ")));
        if (line.isEmpty()) continue;
        const QChar last = line.back();
        if (last != u'.' && last != u'!' && last != u'?' && last != QChar(0x2026) && last != u':') line += u'.';
        lines << line;
    }
    return lines.join(u'\n');
}

QString normalizeOrvaneNumberSeparators(const QString &text, const QString &language) {
    if (language != QLatin1String("fr") && language != QLatin1String("es") && language != QLatin1String("hi")) return text;
    static const QRegularExpression minus = pattern(QStringLiteral("(^|[") + space() +
                                                    QStringLiteral("(\\[{\"'«“‘])[-−](?=[0-9]|\\p{Sc}[0-9])"));
    static const QRegularExpression number = pattern(QStringLiteral("[0-9]+(?:[., \\x{00a0}\\x{202f}][0-9]+)*"));
    QString out = text;
    for (QChar &c : out)
        if (c.unicode() >= 0x0966 && c.unicode() <= 0x096F) c = QChar(u'0' + (c.unicode() - 0x0966));
    out.replace(minus, QStringLiteral("\\1") + minusWord(language) + u' ');

    QString rewritten;
    qsizetype at = 0;
    for (auto it = number.globalMatch(out); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        rewritten += out.mid(at, match.capturedStart() - at);
        rewritten += rewriteNumber(match.captured(), language);
        at = match.capturedEnd();
    }
    rewritten += out.mid(at);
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
