#pragma once

// Times each Nemotron model load the engine asks the host for and sends one structured record
// "{model}.model_load" with the figures, the machine and the host's own load timings. Never changes
// the outcome of the load.
#include <QString>
#include <QVariant>

#include <functional>
#include <map>
#include <variant>

#include <qcoro/qcorotask.h>

class NemotronModelLoadTelemetry {
public:
    using Attribute = std::variant<qint64, QString, bool>;
    using Attributes = std::map<QString, Attribute>;
    struct DeviceInfo {
        QString hardwareModel;
        QString osVersion;
    };

    // Replaceable hooks (tests); empty means the defaults (system facts; the crash-report log).
    static std::function<DeviceInfo()> deviceInfo;
    static std::function<void(const QString &message, const Attributes &attributes)> emitRecord;

    // Runs `load` and returns its result; for "nemotron" and "nemotron_multilingual" also records it.
    // A failure of `load` reaches the caller unchanged (recorded first, with the host error's details).
    static QCoro::Task<QVariant> measure(QString model, std::function<QCoro::Task<QVariant>()> load);

    // The host's load timings kept from an answer (or an error's details).
    static Attributes nativeAttributes(const QString &model, const QVariant &value);
};
