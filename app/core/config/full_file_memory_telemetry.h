#pragma once

#include <QString>
#include <QVariantMap>

#include <functional>
#include <optional>

// Follows the memory footprint of one whole-file transcription (phases "load", "asr",
// "diarizer"): keeps the peak footprint with its phase and the lowest available memory, writes at
// most 20 progress lines, and yields a rounded summary. Malformed reports are ignored.
class FullFileMemoryTelemetry {
public:
    static constexpr int kMaxLoggedLines = 20;
    static constexpr qint64 kSignificantGrowthMb = 50;
    static constexpr qint64 kMaxFigureMb = 1'000'000;

    explicit FullFileMemoryTelemetry(std::function<void(const QString &line)> log);

    // One progress report: memoryPhase, footprintMb, availableMb.
    void recordProgress(const QVariantMap &report);
    // The engine's final result: peakPhase, peakFootprintMb, minAvailableMb.
    void recordResult(const QVariantMap &result);
    // fullFilePeakFootprintMb, fullFileMinAvailableMb (both rounded to tens), fullFilePeakPhase.
    QVariantMap summary() const;

    std::optional<qint64> peakFootprintMb() const { return peakFootprintMb_; }
    std::optional<QString> peakPhase() const { return peakPhase_; }
    std::optional<qint64> minAvailableMb() const { return minAvailableMb_; }
    int loggedLines() const { return loggedLines_; }

    static bool isValidPhase(const QString &phase);

private:
    void observe(const QString &phase, std::optional<qint64> footprint, std::optional<qint64> available);

    std::function<void(const QString &)> log_;
    std::optional<qint64> peakFootprintMb_;
    std::optional<QString> peakPhase_;
    std::optional<qint64> minAvailableMb_;
    std::optional<QString> lastLoggedPhase_;
    std::optional<qint64> lastLoggedFootprintMb_;
    int loggedLines_ = 0;
};

enum class InterruptionPhase { Began, Ended };

// An on-device speech engine's notice that audio was interrupted or resumed; receivers drop
// notices whose generation is no longer current.
struct InterruptionEvent {
    InterruptionPhase phase = InterruptionPhase::Began;
    int generation = 0;
    bool operator==(const InterruptionEvent &) const = default;
};
