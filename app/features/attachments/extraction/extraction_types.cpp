#include "extraction_types.h"

PassageBatch::PassageBatch(QList<ExtractedPassage> passages) : passages_(std::move(passages)) {
    qint64 total = 0;
    for (const ExtractedPassage &p : passages_) total += p.text.size();
    if (total > kMaxBatchCodeUnits) throw std::invalid_argument("Extraction batch exceeds 64 K code units");
}

ExtractionException::ExtractionException(AttachmentFailureReason reason, bool fatal)
    : std::runtime_error("extraction failed: " + attachmentFailureReasonName(reason).toStdString() +
                         (fatal ? " (fatal)" : "")),
      reason_(reason),
      fatal_(fatal) {}
