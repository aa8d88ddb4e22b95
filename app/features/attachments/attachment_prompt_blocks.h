#pragma once

#include "features/attachments/attachment_store.h"
#include "features/attachments/context_attachment.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

// The stored vector that matched a retrieved passage, checked against the chunk's current text.
struct RetrievedEvidence {
    AttachmentVectorCandidate candidate;
};

// One passage chosen for a prompt.
struct RetrievedPassage {
    QString attachmentId;
    QString displayName;
    QString locator;
    ChunkSource source = ChunkSource::text;
    QString text;  // untrimmed
    std::optional<RetrievedEvidence> evidence;  // none: not found by the vector search
};

namespace reference_instructions {
// Chat, topic chat, recap and minutes.
QString reference();
// Live suggestions.
QString suggestion();
// Company context for chat, recap and minutes, and for live suggestions.
QString company();
QString companySuggestion();
}  // namespace reference_instructions

// Assembles a prompt's reference-documents block passage by passage, refusing any passage that
// would take the whole block over its token budget (estimated by AttachmentChunker).
class ReferenceDocumentsBlockBuilder {
public:
    // A budget ≤ 0 accepts nothing. With fitFirstPassage, a first passage too long to fit whole is
    // cut to its longest prefix that fits.
    ReferenceDocumentsBlockBuilder(qint64 budget, QString instructions, bool fitFirstPassage);

    // Appends the passage when the block still fits; a refusal leaves the builder unchanged.
    bool add(const RetrievedPassage &passage);
    // The same, when `admit` also agrees; it is asked only about a passage that fits, so a dear
    // check (a repeat test by digest) is made for no passage the budget would refuse anyway.
    bool add(const RetrievedPassage &passage, const std::function<bool()> &admit);
    // Whether a minimal further passage would still fit.
    bool canAcceptMore() const;
    // "\n\n" [instructions "\n"] "<reference_documents>\n" passages "\n</reference_documents>"; empty
    // when no passage was added.
    QString build() const;

    // The <passage> element of `passage` showing `text`.
    static QString render(const RetrievedPassage &passage, const QString &text);
    // The longest prefix of `text` that `fits` (never ending inside a surrogate pair), or none.
    static std::optional<QString> fitText(const QString &text, const std::function<bool(const QString &)> &fits);
    // & < > " ' as XML entities.
    static QString escape(const QString &text);

private:
    QString wrapped(const QStringList &parts) const;
    bool fitsWith(qint64 elementWeight) const;

    qint64 budget_;
    QString instructions_;
    bool fitFirstPassage_;
    QStringList parts_;
    // The estimate's weight is additive over the block's pieces: the frame around the passages,
    // and the passages with their separating newlines, so a probe needs no rendering of the whole.
    qint64 frameWeight_ = 0;
    qint64 partsWeight_ = 0;
    qint64 probeWeight_ = 0;  // the smallest passage canAcceptMore asks about
};

// The block of the passages in their order, with the reference instructions, the first passage cut
// to fit.
QString renderReferenceDocumentsBlock(const QList<RetrievedPassage> &passages, qint64 budget);
