/*
 * Cuts the queued text from the front into passages; a caller appends, drains until nothing comes
 * back, and takes the rest at the end.
 */
#include "unit_text_builder.h"

#include "table_rows.h"

#include <stdexcept>

PassageBatch UnitTextBuilder::take(qsizetype n) {
    QString text = pending_.left(n);
    pending_.remove(0, n);
    QString locator = parts_ == 0 ? locator_ : locator_ + QStringLiteral(" (cont.)");
    ++parts_;
    return PassageBatch({ExtractedPassage{std::move(text), std::move(locator)}});
}

std::optional<PassageBatch> UnitTextBuilder::drainOne() {
    if (pending_.size() < kMaxBatchCodeUnits) return std::nullopt;
    return take(safeTextCut(pending_, kMaxBatchCodeUnits, true));
}

std::optional<PassageBatch> UnitTextBuilder::takeRest() {
    // Exactly the limit passes here, although drainOne() would have cut it too.
    if (pending_.size() > kMaxBatchCodeUnits) throw std::logic_error("Drain full batches before taking the rest");
    if (pending_.isEmpty()) return std::nullopt;
    return take(pending_.size());
}
