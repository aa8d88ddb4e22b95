#pragma once

#include "models/whisper_request.h"
#include "utils/whisper_sample_provenance.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// The per-capture ledger of Whisper timing evidence. Created by the session controller with an
// enabled flag that never changes; owns one sample provenance.
class WhisperTimingLedger {
public:
    explicit WhisperTimingLedger(bool enabled) : enabled_(enabled) {}

    bool isEnabled() const { return enabled_; }
    WhisperSampleProvenance &provenance() { return provenance_; }
    const WhisperSampleProvenance &provenance() const { return provenance_; }

    // Marks the ledger invalid; only the first reason counts; nothing once frozen.
    void invalidate(const QString &reason);
    bool acceptsTimedEvidence() const;
    // Records `spans` (adding up to `frames`) as a stretch without timed text; see the ledger's rules.
    bool settleTimingGap(const QList<WhisperSampleSpan> &spans, qint64 frames, const QString &text);
    void freeze() { frozen_ = true; }

    const std::optional<QString> &invalidReason() const { return invalidReason_; }
    const QList<WhisperSampleSpan> &gaps() const { return gaps_; }
    const QStringList &texts() const { return texts_; }

private:
    bool enabled_;
    bool frozen_ = false;
    std::optional<QString> invalidReason_;
    WhisperSampleProvenance provenance_;
    qint64 settledEnd_ = 0;
    QList<WhisperSampleSpan> gaps_;
    QStringList texts_;
};
