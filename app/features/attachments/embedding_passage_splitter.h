#pragma once

#include "features/attachments/embedding_profile.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <vector>

#include <qcoro/qcorotask.h>

// One piece of a chunk as embedded: `text` includes any overlap, which lies before `start`;
// `start` and `end` are UTF-16 offsets of the piece's own span (end exclusive).
struct EmbeddingPassagePiece {
    QString text;
    qsizetype start = 0;
    qsizetype end = 0;
    bool operator==(const EmbeddingPassagePiece &) const = default;
};

enum class PassageFitFailure { unfitTitle, invalidCount, cancelled };

class PassageFitException : public std::runtime_error {
public:
    explicit PassageFitException(PassageFitFailure failure);
    PassageFitFailure failure() const { return failure_; }

private:
    PassageFitFailure failure_;
};

// Cuts a chunk too long for the model's context into pieces that fit behind the document title,
// at whitespace where it can, each repeating up to the last five words of the piece before.
// Tokens are counted by the caller (the loaded model), one count per candidate piece.
class EmbeddingPassageSplitter {
public:
    static constexpr int64_t kMaxTokens = 512;
    static constexpr int kOverlapWords = 5;
    using CountTokens = std::function<QCoro::Task<int64_t>(QString input)>;

    static QCoro::Task<std::vector<EmbeddingPassagePiece>> fit(QString text, QString title, EmbeddingProfile profile,
                                                               CountTokens countTokens, std::function<bool()> isCurrent);
};
