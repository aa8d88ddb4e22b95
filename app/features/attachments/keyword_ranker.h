#pragma once

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

// The keyword statistics of one text: how many keyword tokens it has and how often each asked
// term occurs (terms that do not occur are absent).
struct TokenStats {
    qint64 length = 0;
    QHash<QString, qint64> frequencies;
    bool operator==(const TokenStats &) const = default;
};

// The token rules of the keyword index, as far as token statistics need them.
class KeywordRanker {
public:
    // Lower case, combining marks U+0300–U+036F dropped, common Latin letters with diacritics
    // mapped to their base letters.
    static QString foldForIndex(const QString &text);
    // foldForIndex, then split at every run of characters that are neither letters nor digits,
    // keeping tokens of two or more characters, in text order.
    static QStringList indexTokens(const QString &text);
    static TokenStats tokenStats(const QString &text, const QSet<QString> &terms);
};

// Computes token statistics for a list of texts.
class ChunkTokenizer {
public:
    virtual ~ChunkTokenizer() = default;
    virtual QCoro::Task<QList<TokenStats>> stats(QStringList texts, QStringList terms) = 0;
};

// Token statistics on the calling thread.
class LocalChunkTokenizer : public ChunkTokenizer {
public:
    static QList<TokenStats> compute(const QStringList &texts, const QStringList &terms);
    QCoro::Task<QList<TokenStats>> stats(QStringList texts, QStringList terms) override;
};
