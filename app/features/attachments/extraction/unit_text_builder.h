#pragma once

#include "extraction_types.h"

#include <optional>

// Collects the text of one unit and cuts it into passages of at most 65,536 code units: the
// first carries the unit's locator, later ones the locator and " (cont.)".
class UnitTextBuilder {
public:
    explicit UnitTextBuilder(QString locator) : locator_(std::move(locator)) {}
    void append(const QString &text) { pending_ += text; }
    qsizetype pendingSize() const { return pending_.size(); }
    // The next full batch while at least 65,536 code units wait, cut after whitespace where it can.
    std::optional<PassageBatch> drainOne();
    // What is left (std::logic_error while full batches wait); none when nothing is left.
    std::optional<PassageBatch> takeRest();

private:
    PassageBatch take(qsizetype n);
    QString locator_;
    QString pending_;
    qint64 parts_ = 0;
};
