#include "keyword_ranker.h"

QString KeywordRanker::foldForIndex(const QString &text) {
    const QString decomposed = text.toLower().normalized(QString::NormalizationForm_D);
    QString out;
    out.reserve(decomposed.size());
    for (QChar c : decomposed) {
        const char16_t u = c.unicode();
        if (u >= 0x0300 && u <= 0x036F) continue;
        switch (u) {
        case 0x00DF: out += QStringLiteral("ss"); break;  // ß
        case 0x0153: out += QStringLiteral("oe"); break;  // œ
        case 0x00E6: out += QStringLiteral("ae"); break;  // æ
        case 0x00F8: out += QLatin1Char('o'); break;      // ø
        case 0x0111: out += QLatin1Char('d'); break;      // đ
        case 0x0142: out += QLatin1Char('l'); break;      // ł
        case 0x00F0: out += QLatin1Char('d'); break;      // ð
        case 0x00FE: out += QStringLiteral("th"); break;  // þ
        case 0x0131: out += QLatin1Char('i'); break;      // ı
        default: out += c;
        }
    }
    return out;
}

QStringList KeywordRanker::indexTokens(const QString &text) {
    const QString folded = foldForIndex(text);
    QStringList out;
    QString current;
    auto flush = [&] {
        if (current.size() >= 2) out.append(current);
        current.clear();
    };
    for (qsizetype i = 0; i < folded.size(); ++i) {
        char32_t cp = folded.at(i).unicode();
        qsizetype width = 1;
        if (folded.at(i).isHighSurrogate() && i + 1 < folded.size() && folded.at(i + 1).isLowSurrogate()) {
            cp = QChar::surrogateToUcs4(folded.at(i), folded.at(i + 1));
            width = 2;
        }
        if (QChar::isLetterOrNumber(cp)) {
            current += folded.mid(i, width);
        } else {
            flush();
        }
        i += width - 1;
    }
    flush();
    return out;
}

TokenStats KeywordRanker::tokenStats(const QString &text, const QSet<QString> &terms) {
    TokenStats stats;
    const QStringList tokens = indexTokens(text);
    stats.length = tokens.size();
    for (const QString &token : tokens)
        if (terms.contains(token)) ++stats.frequencies[token];
    return stats;
}

QList<TokenStats> LocalChunkTokenizer::compute(const QStringList &texts, const QStringList &terms) {
    const QSet<QString> set(terms.begin(), terms.end());
    QList<TokenStats> out;
    out.reserve(texts.size());
    for (const QString &text : texts) out.append(KeywordRanker::tokenStats(text, set));
    return out;
}

QCoro::Task<QList<TokenStats>> LocalChunkTokenizer::stats(QStringList texts, QStringList terms) {
    co_return compute(texts, terms);
}
