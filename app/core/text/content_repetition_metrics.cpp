#include "core/text/content_repetition_metrics.h"

#include <QRegularExpression>
#include <QSet>

#include <algorithm>

namespace {

const QSet<QString> &stopWords() {
    static const QSet<QString> words{
        "a",    "about", "after", "an",     "and",     "are",    "as",   "at",    "be",    "been",  "before", "being", "but",
        "by",   "can",   "could", "during", "for",     "from",   "he",   "her",   "his",   "i",     "if",     "in",    "into",
        "is",   "it",    "its",   "may",    "might",   "must",   "of",   "on",    "or",    "our",   "per",    "she",   "should",
        "than", "that",  "the",   "their",  "then",    "these",  "they", "this",  "those", "through", "to",   "under", "via",
        "was",  "we",    "were",  "will",   "with",    "without", "would", "you", "your"};
    return words;
}

QString undouble(const QString &stem) {
    if (stem.size() >= 2 && stem[stem.size() - 1] == stem[stem.size() - 2]) return stem.left(stem.size() - 1);
    return stem;
}

QString restoreSilentE(const QString &stem) {
    if (stem.endsWith(QLatin1String("at")) || stem.endsWith(QLatin1String("bl")) || stem.endsWith(QLatin1String("iz")))
        return stem + QLatin1Char('e');
    return stem;
}

}  // namespace

QString ContentRepetitionMetrics::stem(const QString &word) {
    const qsizetype n = word.size();
    if (n < 4) return word;
    if (word.endsWith(QLatin1String("ies")) && n >= 5) return word.left(n - 3) + QLatin1Char('y');
    if (word.endsWith(QLatin1String("ing")) && n >= 6) return restoreSilentE(undouble(word.left(n - 3)));
    if (word.endsWith(QLatin1String("ed")) && n >= 5) return restoreSilentE(undouble(word.left(n - 2)));
    if (word.endsWith(QLatin1String("es")) && n >= 5) return n >= 6 ? word.left(n - 2) : word.left(n - 1);
    if (word.endsWith(QLatin1Char('s')) && !word.endsWith(QLatin1String("ss")) && n >= 5) return word.left(n - 1);
    return word;
}

std::set<QString> ContentRepetitionMetrics::contentWordSet(const QString &line) {
    static const QRegularExpression markup(QStringLiteral("[*_~`]"));
    static const QRegularExpression punctuation(QStringLiteral("[^a-z0-9\\s]+"));
    static const QRegularExpression whitespace(QStringLiteral("\\s+"));
    QString text = line.toLower();
    text.remove(markup);
    text.replace(punctuation, QStringLiteral(" "));
    text.replace(whitespace, QStringLiteral(" "));
    text = text.trimmed();
    std::set<QString> out;
    if (text.isEmpty()) return out;
    for (const QString &word : text.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        if (stopWords().contains(word)) continue;
        const QString s = stem(word);
        if (!s.isEmpty()) out.insert(s);
    }
    return out;
}

double ContentRepetitionMetrics::jaccard(const std::set<QString> &a, const std::set<QString> &b) {
    if (a.empty() || b.empty()) return 0.0;
    const auto &small = a.size() <= b.size() ? a : b;
    const auto &large = a.size() <= b.size() ? b : a;
    std::size_t shared = 0;
    for (const QString &w : small) shared += large.count(w);
    return double(shared) / double(a.size() + b.size() - shared);
}

std::vector<QStringList> ContentRepetitionMetrics::splitIntoSections(const QString &text) {
    QStringList lines = text.split(QLatin1Char('\n'));
    for (QString &l : lines) l = l.trimmed();
    const auto fences = std::count_if(lines.cbegin(), lines.cend(), [](const QString &l) { return l.startsWith(QLatin1String("```")); });
    const bool honourFences = fences % 2 == 0;
    std::vector<QStringList> sections;
    QStringList current;
    bool inFence = false;
    for (const QString &l : lines) {
        if (honourFences && l.startsWith(QLatin1String("```"))) {
            inFence = !inFence;
            continue;
        }
        if (inFence) continue;
        if (l.startsWith(QLatin1String("## "))) {
            if (!current.isEmpty()) sections.push_back(current);
            current.clear();
            continue;
        }
        if (l.startsWith(QLatin1Char('#')) || l.isEmpty()) continue;
        current << l;
    }
    if (!current.isEmpty()) sections.push_back(current);
    return sections;
}

ContentRepetitionMetrics ContentRepetitionMetrics::measure(const QString &text) {
    ContentRepetitionMetrics m;
    for (const QStringList &section : splitIntoSections(text)) {
        if (m.comparedLines >= kMaxComparedLines) {
            m.truncated = true;
            break;
        }
        std::vector<std::set<QString>> earlier;
        for (const QString &line : section) {
            if (m.comparedLines >= kMaxComparedLines) {
                m.truncated = true;
                break;
            }
            std::set<QString> words = contentWordSet(line);
            if (int(words.size()) < kMinContentWords) continue;
            double best = 0.0;
            for (const auto &e : earlier) {
                best = std::max(best, jaccard(words, e));
                if (best >= kDuplicateThreshold) break;
            }
            earlier.push_back(std::move(words));
            if (best >= kDuplicateThreshold) ++m.duplicateLines;
            else if (best >= kNearDuplicateThreshold) ++m.nearDuplicateLines;
            ++m.comparedLines;
        }
        if (m.truncated) break;
    }
    return m;
}
