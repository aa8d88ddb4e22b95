#pragma once

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

// The keyword statistics of one text: how many keyword tokens it has and how often each asked
// term occurs (terms that do not occur are absent).
struct TokenStats {
    qint64 length = 0;
    QHash<QString, qint64> frequencies;
    bool operator==(const TokenStats &) const = default;
};

class ChunkTokenizer;

// One passage of a keyword corpus: its chunk (attachment id, ordinal), its position in the
// caller's stream and its text.
struct KeywordDocument {
    std::pair<QString, qint64> key;
    qint64 sequence = 0;
    QString text;
};

// A scored passage: its key and sequence number as the page source gave them, and a BM25 score > 0.
struct KeywordResult {
    std::pair<QString, qint64> key;
    qint64 sequence = 0;
    double score = 0;
};

// One reading of a keyword corpus, a page at a time; none ends it. Destroying it cancels it.
class KeywordPages {
public:
    virtual ~KeywordPages() = default;
    virtual QCoro::Task<std::optional<QList<KeywordDocument>>> next() = 0;
};
// Opens a fresh reading; every reading yields the same documents in the same order.
using OpenKeywordPages = std::function<std::unique_ptr<KeywordPages>()>;

// The keyword half of retrieval: folding, tokens, query-term choice and streamed BM25.
class KeywordRanker {
public:
    // Per code point: simple lower case, combining marks U+0300–U+036F dropped, and the 45 letters
    // of the folding table replaced (ä → a, ß → ss, œ → oe, …). Nothing else is normalised.
    static QString foldForIndex(const QString &text);
    // The Unicode simple lower-case mapping of one code point (İ → i, which QChar leaves alone).
    static char32_t simpleLower(char32_t cp) { return cp == 0x0130 ? U'i' : QChar::toLower(cp); }
    // foldForIndex, then split at every run of characters that are neither letters nor digits,
    // keeping tokens of two or more characters, in text order.
    static QStringList indexTokens(const QString &text);
    static TokenStats tokenStats(const QString &text, const QSet<QString> &terms);

    struct TermOptions {
        std::optional<qint64> documentCount;
        std::optional<QHash<QString, qint64>> documentFrequencies;
        bool dropUbiquitousTerms = true;
        int maxTerms = 64;
    };
    // The informative distinct tokens of `text`, best first: tf × idf with corpus statistics, else
    // tf; ties by first occurrence. With N ≥ 20, a term in 90 % of the documents is ubiquitous.
    static QStringList queryTerms(const QString &text, TermOptions options);
    static QStringList queryTerms(const QString &text) { return queryTerms(text, TermOptions()); }

    struct Cursor {
        double score = 0;
        qint64 ordinal = 0;
    };
    struct StreamOptions {
        std::optional<Cursor> after;
        bool dropUbiquitousTerms = true;
        std::function<void(const QStringList &)> onTermsSelected;
        ChunkTokenizer *tokenizer = nullptr;  // none: LocalChunkTokenizer
        std::optional<QString> transcript;    // re-selects the terms against the corpus
    };
    // BM25 (k1 1.2, b 0.75) over two readings of the pages, keeping the best `limit` in a bounded
    // heap; best first, equal scores in stream order. With a cursor, only what comes after it.
    // Errors of the pages or the tokenizer reach the caller.
    static QCoro::Task<QList<KeywordResult>> scoreStreamed(OpenKeywordPages openPages, QStringList terms, int limit, StreamOptions options);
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
