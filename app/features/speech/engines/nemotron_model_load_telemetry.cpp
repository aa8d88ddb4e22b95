/*
 * Wraps a model load in a stopwatch and sends one log record about it, whether the load succeeds
 * or throws. Control runs from measure through nativeAttributes, which filters the host's answer
 * or error details, to record, which adds machine facts and hands the result to the hook or the
 * crash-report log. The two static hooks are process-wide state and are read at the moment of
 * recording, so a hook set while a load is running still applies to it.
 */
#include "nemotron_model_load_telemetry.h"

#include "crash_reports/crash_report_client.h"
#include "runtime/method_channel.h"
#include "runtime/variant_checks.h"
#include "core/config/platform_init.h"

#include <QElapsedTimer>
#include <QSysInfo>

#include <cmath>
#include <exception>

std::function<NemotronModelLoadTelemetry::DeviceInfo()> NemotronModelLoadTelemetry::deviceInfo;
std::function<void(const QString &, const NemotronModelLoadTelemetry::Attributes &)> NemotronModelLoadTelemetry::emitRecord;

namespace {

constexpr qint64 kMaxSafeInteger = 9'007'199'254'740'992;  // 2^53

bool wholeInRange(const QVariant &v, qint64 &out) {
    // The type check comes first because toLongLong would also convert numeric text. On false,
    // `out` may already hold the rejected number, so callers must go by the return value.
    if (!ChannelValues::isWholeNumber(v)) return false;
    out = v.toLongLong();
    return out >= 0 && out <= kMaxSafeInteger;
}

void record(const QString &model, qint64 elapsedMs, const NemotronModelLoadTelemetry::Attributes &native) {
    try {
        NemotronModelLoadTelemetry::DeviceInfo info{QStringLiteral("unknown"), QStringLiteral("unknown")};
        try {
            if (NemotronModelLoadTelemetry::deviceInfo) {
                info = NemotronModelLoadTelemetry::deviceInfo();
            } else {
                // Field order matters here: the CPU architecture fills hardwareModel and the
                // system's product name fills osVersion.
                info = {QSysInfo::currentCpuArchitecture(), QSysInfo::prettyProductName()};
            }
        } catch (...) {
            // A throwing hook costs only the machine facts; the timings are still sent.
            info = {QStringLiteral("unknown"), QStringLiteral("unknown")};
        }
        NemotronModelLoadTelemetry::Attributes attributes{
            {model + QStringLiteral(".load_ms"), std::max<qint64>(0, elapsedMs)},
            {model + QStringLiteral(".chunk_ms"), qint64(1120)},
            {model + QStringLiteral(".os_version"), info.osVersion},
            {model + QStringLiteral(".hardware_model"), info.hardwareModel}};
        for (const auto &[k, v] : native) attributes[k] = v;
        const QString message = model + QStringLiteral(".model_load");
        if (NemotronModelLoadTelemetry::emitRecord) {
            NemotronModelLoadTelemetry::emitRecord(message, attributes);
        } else {
            std::map<QString, CrashLogAttribute> out;
            for (const auto &[k, v] : attributes) {
                // Each alternative of Attribute needs its own branch: an unhandled one would reach
                // std::get<QString>, throw, and lose the whole record in the outer catch.
                if (std::holds_alternative<qint64>(v)) out[k] = std::get<qint64>(v);
                else if (std::holds_alternative<bool>(v)) out[k] = std::get<bool>(v);
                else out[k] = std::get<QString>(v);
            }
            CrashReportClient::instance().log(CrashLogLevel::Info, message, std::move(out));
        }
    } catch (...) {
        // Recording never changes the load.
    }
}

}  // namespace

NemotronModelLoadTelemetry::Attributes NemotronModelLoadTelemetry::nativeAttributes(const QString &model, const QVariant &value) {
    Attributes out;
    if (!PlatformInit::isMacOS() || !ChannelValues::isMap(value)) return out;
    const QVariantMap map = value.toMap();
    for (const auto &[key, name] : {std::pair{"lifecycleQueueWaitMs", ".lifecycle_queue_wait_ms"},
                                    std::pair{"asrLoadMs", ".asr_load_ms"},
                                    std::pair{"streamingDiarizerLoadMs", ".streaming_diarizer_load_ms"}}) {
        qint64 n = 0;
        // For "nemotron", an asrLoadMs of 840 becomes "nemotron.asr_load_ms" = 840, while -1 adds
        // no attribute rather than a misleading 0.
        if (wholeInRange(map.value(QString::fromLatin1(key)), n)) out[model + QString::fromLatin1(name)] = n;
    }
    const QVariant reused = map.value(QStringLiteral("reusedManager"));
    if (ChannelValues::isFlag(reused)) out[model + QStringLiteral(".reused_manager")] = reused.toBool();
    const QVariant encoder = map.value(QStringLiteral("encoder"));
    // Only these two encoder names pass, so arbitrary host text never enters the record.
    if (model == QLatin1String("nemotron_multilingual") && ChannelValues::isText(encoder) &&
        (encoder.toString() == QLatin1String("legacy") || encoder.toString() == QLatin1String("v2"))) {
        out[model + QStringLiteral(".encoder")] = encoder.toString();
    }
    return out;
}

QCoro::Task<QVariant> NemotronModelLoadTelemetry::measure(QString model, std::function<QCoro::Task<QVariant>()> load) {
    // Other platforms and models take the direct await below, with no timing and no record.
    const bool recorded = PlatformInit::isMacOS() &&
                          (model == QLatin1String("nemotron") || model == QLatin1String("nemotron_multilingual"));
    if (!recorded) co_return co_await load();
    QElapsedTimer timer;
    // Started before load() is called, so work done ahead of its first suspension counts too.
    timer.start();
    std::exception_ptr failure;
    QVariant result;
    QVariant details;
    try {
        QCoro::Task<QVariant> running = load();
        result = co_await std::move(running);
    } catch (const PlatformException &e) {
        // The exception is kept rather than rethrown here, so success and failure share the one
        // record call below and the caller still gets the same exception. Other exception types
        // carry no details, which leaves the record without host timings.
        failure = std::current_exception();
        details = e.details();
    } catch (...) {
        failure = std::current_exception();
    }
    record(model, timer.elapsed(), nativeAttributes(model, failure ? details : result));
    if (failure) std::rethrow_exception(failure);
    co_return result;
}
