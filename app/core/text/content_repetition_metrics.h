#pragma once

#include <QString>
#include <QStringList>

#include <set>
#include <vector>

// How repetitive a generated Markdown document is: each line's content words compared with those
// of the earlier lines of its section (at most 300 lines per document).
struct ContentRepetitionMetrics {
    static constexpr int kMaxComparedLines = 300;
    static constexpr int kMinContentWords = 3;
    static constexpr double kDuplicateThreshold = 0.85;
    static constexpr double kNearDuplicateThreshold = 0.6;

    int duplicateLines = 0;
    int nearDuplicateLines = 0;
    int comparedLines = 0;
    bool truncated = false;

    static ContentRepetitionMetrics measure(const QString &text);

    // The steps, exposed for their own tests.
    static std::vector<QStringList> splitIntoSections(const QString &text);
    static std::set<QString> contentWordSet(const QString &line);
    static double jaccard(const std::set<QString> &a, const std::set<QString> &b);
    static QString stem(const QString &word);
};
