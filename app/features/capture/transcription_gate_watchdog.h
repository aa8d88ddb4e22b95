#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

class ClockTimer;

class TranscriptionGateStuckException : public std::runtime_error {
public:
    explicit TranscriptionGateStuckException(const QString &message)
        : std::runtime_error(("TranscriptionGateStuck: " + message).toStdString()), message_(message) {}
    const QString &message() const { return message_; }

private:
    QString message_;
};

// Whether a set gate has been held long enough (90 s) to report, once per stretch.
bool shouldReportTranscriptionGateStuck(bool alreadyReported, bool transcribing, const QDateTime &now,
                                        const std::optional<QDateTime> &since);

// Reports, once per stretch, a transcribing gate that stays set for 90 s while capture is active.
// Checks every 30 s on the Clock. It repairs nothing.
class TranscriptionGateWatchdog : public QObject {
    Q_OBJECT
public:
    using Snapshot = std::function<std::vector<std::pair<QString, QString>>()>;
    using Report = std::function<void(const QString &message, const TranscriptionGateStuckException &error)>;

    TranscriptionGateWatchdog(Snapshot snapshot, std::function<bool()> isActive, Report report = {}, QObject *parent = nullptr);

    void start();
    void stop();
    void onTranscribingChanged(bool value);
    void check();

private:
    Snapshot snapshot_;
    std::function<bool()> isActive_;
    Report report_;
    ClockTimer *timer_ = nullptr;
    bool gateSet_ = false;
    std::optional<QDateTime> gateSetSince_;
    bool reported_ = false;
};
