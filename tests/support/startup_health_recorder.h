#pragma once

// A start-up health sink that keeps what it is handed instead of sending it to the crash-report
// service: each report's name without the "startup_health." prefix, its uid ("uid" of the data,
// empty when none) and its data (with the "uid" and "platform" entries the telemetry adds).
#include "core/config/startup_health_telemetry.h"

#include <QString>
#include <QVariantMap>

#include <memory>
#include <vector>

namespace rozi::test {

class StartupHealthRecorder final : public StartupHealthTelemetrySink {
public:
    struct Report {
        QString name;
        QString uid;
        QVariantMap data;
        bool event = false;  // a crash-report event, else a structured log
    };

    QCoro::Task<void> captureMessage(QString message, QVariantMap data, CrashLevel) override {
        keep(message, std::move(data), true);
        co_return;
    }
    QCoro::Task<void> logMessage(QString message, QVariantMap data, CrashLevel) override {
        keep(message, std::move(data), false);
        co_return;
    }

    std::vector<Report> reports;

private:
    void keep(const QString &message, QVariantMap data, bool event) {
        static const QString prefix = QStringLiteral("startup_health.");
        const QString name = message.startsWith(prefix) ? message.mid(prefix.size()) : message;
        const QVariant uid = data.value(QStringLiteral("uid"));
        reports.push_back({name, uid.isNull() ? QString() : uid.toString(), std::move(data), event});
    }
};

}  // namespace rozi::test
