/*
 * Folds memory reports into a running peak and minimum, and writes a throttled log beside them.
 * Progress reports and the final result update the same extremes, which summary can read at any
 * time. Nothing resets them or the line count, so each transcription needs its own object.
 */
#include "full_file_memory_telemetry.h"

#include "runtime/variant_checks.h"

#include <algorithm>
#include <stdexcept>

namespace {

using ChannelValues::isWholeNumber;

// A progress figure: an integer from 0 to the limit, else absent.
std::optional<qint64> progressFigure(const QVariantMap &report, const char *key) {
    const QVariant v = report.value(key);
    if (!isWholeNumber(v)) return std::nullopt;
    const qint64 n = v.toLongLong();
    if (n < 0 || n > FullFileMemoryTelemetry::kMaxFigureMb) return std::nullopt;
    return n;
}

// A result figure: an integer from 0 to the limit, or absent; anything else is an error (the
// summary rounds the figures, which must not overflow).
std::optional<qint64> resultFigure(const QVariantMap &result, const char *key) {
    const QVariant v = result.value(key);
    if (ChannelValues::isAbsent(v)) return std::nullopt;
    if (!isWholeNumber(v)) throw std::invalid_argument(key);
    const qint64 n = v.toLongLong();
    // The unsigned reading is compared as well, which refuses a number too large for the signed
    // type. The negative test comes first, so the cast of n keeps its value.
    if (n < 0 || n > FullFileMemoryTelemetry::kMaxFigureMb || v.toULongLong() > quint64(n))
        throw std::invalid_argument(key);
    return n;
}

// Halves go up: 1234 gives 1230 and 1235 gives 1240. This holds for values from 0, which the
// figure readers ensure.
qint64 roundToTens(qint64 value) { return (value + 5) / 10 * 10; }

}  // namespace

FullFileMemoryTelemetry::FullFileMemoryTelemetry(std::function<void(const QString &)> log) : log_(std::move(log)) {}

bool FullFileMemoryTelemetry::isValidPhase(const QString &phase) {
    return phase == "load" || phase == "asr" || phase == "diarizer";
}

void FullFileMemoryTelemetry::observe(const QString &phase, std::optional<qint64> footprint,
                                      std::optional<qint64> available) {
    // The strict comparison keeps the earlier phase when a later one only equals the peak. The
    // phase moves with the footprint alone; a new minimum leaves it as it is.
    if (footprint && (!peakFootprintMb_ || *footprint > *peakFootprintMb_)) {
        peakFootprintMb_ = footprint;
        peakPhase_ = phase;
    }
    if (available && (!minAvailableMb_ || *available < *minAvailableMb_)) minAvailableMb_ = available;
}

void FullFileMemoryTelemetry::recordProgress(const QVariantMap &report) {
    try {
        const QVariant phaseValue = report.value("memoryPhase");
        if (!ChannelValues::isText(phaseValue)) return;
        const QString phase = phaseValue.toString();
        if (!isValidPhase(phase)) return;
        const std::optional<qint64> footprint = progressFigure(report, "footprintMb");
        const std::optional<qint64> available = progressFigure(report, "availableMb");
        if (!footprint && !available) return;
        // Comes before the log limits, so reports that write no line still count towards the
        // extremes.
        observe(phase, footprint, available);
        // Growth is measured from the last logged footprint, not the last seen: after a line at
        // 400, 430 is silent and 450 is logged, so slow growth still shows. A line logged without
        // a footprint clears this base, and the next footprint then counts as growth.
        const bool grew = footprint && (!lastLoggedFootprintMb_ || *footprint >= *lastLoggedFootprintMb_ + kSignificantGrowthMb);
        if (loggedLines_ >= kMaxLoggedLines || !(phase != lastLoggedPhase_ || grew)) return;
        ++loggedLines_;
        lastLoggedPhase_ = phase;
        lastLoggedFootprintMb_ = footprint;
        QString line = "[FinalizeMem] phase=" + phase;
        if (footprint) line += " footprintMb=" + QString::number(*footprint);
        if (available) line += " availableMb=" + QString::number(*available);
        if (log_) log_(line);
    } catch (...) {
        // A malformed report changes nothing.
    }
}

void FullFileMemoryTelemetry::recordResult(const QVariantMap &result) {
    try {
        const QVariant phaseValue = result.value("peakPhase");
        std::optional<QString> phase;
        if (!ChannelValues::isAbsent(phaseValue)) {
            if (!ChannelValues::isText(phaseValue)) return;
            phase = phaseValue.toString();
        }
        // Both figures are read before anything changes, so one bad figure discards the whole
        // result.
        const std::optional<qint64> peak = resultFigure(result, "peakFootprintMb");
        const std::optional<qint64> minimum = resultFigure(result, "minAvailableMb");
        // Without a known phase the peak is dropped, since peakPhase_ must name the phase of
        // peakFootprintMb_. The minimum is tied to no phase and is still merged.
        if (phase && isValidPhase(*phase)) {
            observe(*phase, peak, minimum);
        } else if (minimum) {
            minAvailableMb_ = minAvailableMb_ ? std::min(*minAvailableMb_, *minimum) : *minimum;
        }
    } catch (...) {
        // A value of the wrong kind ends the step without a change.
    }
}

QVariantMap FullFileMemoryTelemetry::summary() const {
    QVariantMap out;
    // A figure never seen is left out rather than given as zero. Rounding happens only here; the
    // stored values stay exact.
    if (peakFootprintMb_) out.insert("fullFilePeakFootprintMb", roundToTens(*peakFootprintMb_));
    if (minAvailableMb_) out.insert("fullFileMinAvailableMb", roundToTens(*minAvailableMb_));
    if (peakPhase_) out.insert("fullFilePeakPhase", *peakPhase_);
    return out;
}
