#include "transcription_gate_watchdog.h"

#include "runtime/clock.h"
#include "runtime/logger.h"

#include <QStringList>

bool shouldReportTranscriptionGateStuck(bool alreadyReported, bool transcribing, const QDateTime &now,
                                        const std::optional<QDateTime> &since) {
    return transcribing && since && !alreadyReported && since->msecsTo(now) >= 90'000;
}

TranscriptionGateWatchdog::TranscriptionGateWatchdog(Snapshot snapshot, std::function<bool()> isActive, Report report,
                                                     QObject *parent)
    : QObject(parent), snapshot_(std::move(snapshot)), isActive_(std::move(isActive)), report_(std::move(report)) {
    if (!report_) {
        report_ = [](const QString &message, const TranscriptionGateStuckException &error) { logger().e(message, LogError(error)); };
    }
}

void TranscriptionGateWatchdog::start() {
    stop();
    timer_ = Clock::instance().createTimer(this);
    connect(timer_, &ClockTimer::timeout, this, &TranscriptionGateWatchdog::check);
    timer_->start(std::chrono::seconds(30));
}

void TranscriptionGateWatchdog::stop() {
    if (!timer_) return;
    timer_->stop();
    timer_->deleteLater();
    timer_ = nullptr;
}

void TranscriptionGateWatchdog::onTranscribingChanged(bool value) {
    if (value == gateSet_) return;
    if (value) {
        gateSetSince_ = Clock::instance().now();
        reported_ = false;
    } else {
        gateSetSince_.reset();
    }
    gateSet_ = value;
}

void TranscriptionGateWatchdog::check() {
    if (!isActive_ || !isActive_()) return;
    const QDateTime now = Clock::instance().now();
    if (!shouldReportTranscriptionGateStuck(reported_, gateSet_, now, gateSetSince_)) return;
    reported_ = true;
    const qint64 elapsed = gateSetSince_->msecsTo(now) / 1000;
    QStringList parts;
    for (const auto &[key, value] : snapshot_ ? snapshot_() : std::vector<std::pair<QString, QString>>{}) {
        parts << key + QLatin1Char('=') + value;
    }
    report_(QStringLiteral("Transcription gate stuck"),
            TranscriptionGateStuckException(QString::number(elapsed) + QStringLiteral("s, ") + parts.join(QStringLiteral(", "))));
}
