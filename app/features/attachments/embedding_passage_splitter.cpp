/*
 * Splits text into passages whose model input stays within the token limit. The whole text is
 * tried first; otherwise a greedy loop takes the longest remaining stretch, shrinks it until it
 * fits, then tries to prepend words from the previous piece. Every measurement goes through one
 * helper that awaits the caller's counter and throws when the request is no longer current, so
 * cancellation ends the split with an exception and no partial result.
 */
#include "features/attachments/embedding_passage_splitter.h"

#include <QRegularExpression>

namespace {

const char *failureName(PassageFitFailure f) {
    switch (f) {
    case PassageFitFailure::unfitTitle: return "unfitTitle";
    case PassageFitFailure::invalidCount: return "invalidCount";
    case PassageFitFailure::cancelled: return "cancelled";
    }
    return "";
}

bool isWhitespace(const QString &s) {
    static const QRegularExpression space(QStringLiteral("^\\s$"), QRegularExpression::UseUnicodePropertiesOption);
    return space.match(s).hasMatch();
}

}  // namespace

PassageFitException::PassageFitException(PassageFitFailure failure)
    : std::runtime_error(std::string("Passage fit failed: ") + failureName(failure)), failure_(failure) {}

namespace {

QCoro::Task<bool> fits(QString s, QString title, EmbeddingProfile profile,
                       EmbeddingPassageSplitter::CountTokens count, std::function<bool()> isCurrent) {
    if (isCurrent && !isCurrent()) throw PassageFitException(PassageFitFailure::cancelled);
    QCoro::Task<int64_t> counting = count(profile.documentInput(title, s));
    const int64_t n = co_await std::move(counting);
    // Asked again because the request may have ended while the count was suspended.
    if (isCurrent && !isCurrent()) throw PassageFitException(PassageFitFailure::cancelled);
    // A count below one is treated as a failed counter, not as a short text that fits.
    if (n < 1) throw PassageFitException(PassageFitFailure::invalidCount);
    co_return n <= EmbeddingPassageSplitter::kMaxTokens;
}

}  // namespace

QCoro::Task<std::vector<EmbeddingPassagePiece>> EmbeddingPassageSplitter::fit(QString text, QString title, EmbeddingProfile profile,
                                                                              CountTokens countTokens, std::function<bool()> isCurrent) {
    std::vector<EmbeddingPassagePiece> pieces;
    {
        QCoro::Task<bool> whole = fits(text, title, profile, countTokens, isCurrent);
        if (co_await std::move(whole)) {
            pieces.push_back({text, 0, text.size()});
            co_return pieces;
        }
    }
    // Code-point boundaries in UTF-16 units: no cut falls inside a surrogate pair.
    std::vector<qsizetype> b{0};
    for (qsizetype i = 0; i < text.size();) {
        const qsizetype step = text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate() ? 2 : 1;
        i += step;
        b.push_back(i);
    }
    // From here i and e index into b, not into the text: n is the number of code points and b[n]
    // equals text.size().
    const qsizetype n = qsizetype(b.size()) - 1;
    static const QRegularExpression word(QStringLiteral("\\S+\\s*"), QRegularExpression::UseUnicodePropertiesOption);
    qsizetype i = 0;
    while (i < n) {
        qsizetype e = n;
        for (;;) {
            QCoro::Task<bool> trying = fits(text.mid(b[i], b[e] - b[i]), title, profile, countTokens, isCurrent);
            if (co_await std::move(trying)) break;
            // A single code point that does not fit beside the title leaves nothing to shorten.
            if (e == i + 1) throw PassageFitException(PassageFitFailure::unfitTitle);
            const qsizetype h = (e - i) / 2;
            const qsizetype mid = i + h;
            qsizetype cut = mid;
            // Looks back from the midpoint for whitespace to cut after, over about the last
            // quarter of the half. With i = 0 and e = 100, h is 50 and c runs from 50 down to 38;
            // if none is found the cut stays at 50, possibly inside a word. Either way e shrinks
            // but stays above i, so the loop ends.
            for (qsizetype c = mid; c > i + (3 * h) / 4; --c) {
                if (isWhitespace(text.mid(b[c - 1], b[c] - b[c - 1]))) {
                    cut = c;
                    break;
                }
            }
            e = cut;
        }
        qsizetype p = b[i];
        if (!pieces.empty()) {
            const EmbeddingPassagePiece &prev = pieces.back();
            // Only the previous piece's own span is read, so overlaps do not accumulate from piece
            // to piece.
            const QString span = text.mid(prev.start, prev.end - prev.start);
            std::vector<qsizetype> offsets;
            for (auto it = word.globalMatch(span); it.hasNext();) offsets.push_back(it.next().capturedStart());
            if (offsets.size() >= 2) {
                // With eight words k is 3 and the last five are repeated; with three words k is 0
                // and the whole span is.
                const qsizetype k = std::max<qsizetype>(qsizetype(offsets.size()) - kOverlapWords, 0);
                const qsizetype from = prev.start + offsets[size_t(k)];
                QCoro::Task<bool> overlapping = fits(text.mid(from, b[e] - from), title, profile, countTokens, isCurrent);
                // The overlap is optional: if it pushes the input over the limit, the piece starts
                // at its own span.
                if (co_await std::move(overlapping)) p = from;
            }
        }
        const QString pieceText = text.mid(p, b[e] - p);
        QCoro::Task<bool> final = fits(pieceText, title, profile, countTokens, isCurrent);
        // This exact text has already fitted once, so a different answer now means the counter is
        // inconsistent.
        if (!co_await std::move(final)) throw PassageFitException(PassageFitFailure::invalidCount);
        pieces.push_back({pieceText, b[i], b[e]});
        i = e;
    }
    // Reached with no pieces only for empty text, whose input was already too long with the title
    // alone.
    if (pieces.empty()) throw PassageFitException(PassageFitFailure::unfitTitle);
    co_return pieces;
}
