/*
 * Reports start-up events to a sink, as crash-report events or as structured logs. record() looks
 * up the event's wire name, level and route, adds the common fields and starts runSafely, whose
 * task nobody awaits. The Sentry sink then turns the data map into tags, context or log
 * attributes. Exceptions are stopped twice: in record() while the report is prepared, and in
 * runSafely while it is sent.
 */
#include "startup_health_telemetry.h"

#include "runtime/json_variant.h"

#include "platform_init.h"

#include "crash_reports/crash_report_client.h"

#include <exception>

namespace {

using JsonVariant::isInteger;

// The parameters are taken by value because the coroutine can outlive both record() and the
// telemetry object; its own shared_ptr keeps the sink alive until the send ends.
QCoro::Task<void> runSafely(std::shared_ptr<StartupHealthTelemetrySink> sink, StartupHealthEventInfo info,
                            QString message, QVariantMap data) {
    try {
        if (info.captureAsEvent) co_await sink->captureMessage(message, data, info.level);
        else co_await sink->logMessage(message, data, info.level);
    } catch (...) {
        // Start-up health reporting never disturbs its caller.
    }
}

nlohmann::ordered_json contextOf(const QVariantMap &data) {
    // Starts as an explicit object so that an empty map gives {} instead of null.
    nlohmann::ordered_json context = nlohmann::ordered_json::object();
    for (auto it = data.cbegin(); it != data.cend(); ++it) {
        const QVariant &v = it.value();
        nlohmann::ordered_json value;
        // Unlike tags, the context keeps JSON types: 3 stays a number and true a boolean. Types
        // not handled here fall back to valueText.
        if (!v.isValid() || v.isNull()) value = nullptr;
        else if (isInteger(v)) value = v.toLongLong();
        else if (v.typeId() == QMetaType::Bool) value = v.toBool();
        else if (v.typeId() == QMetaType::Double) value = v.toDouble();
        else value = StartupHealthTelemetry::valueText(v).toStdString();
        context[it.key().toStdString()] = value;
    }
    return context;
}

}  // namespace

StartupHealthEventInfo startupHealthEventInfo(StartupHealthEvent event) {
    switch (event) {
    case StartupHealthEvent::NavigatorWaitTimeout: return {"navigator_wait_timeout", CrashLevel::Warning, true};
    case StartupHealthEvent::ResumeNavigated: return {"resume_navigated", CrashLevel::Info, false};
    case StartupHealthEvent::StrandedAfterResume: return {"stranded_after_resume", CrashLevel::Error, true};
    }
    // Reached only by a value outside the enumeration. The switch has no default, so compilers can
    // warn when a new event lacks a case.
    return {"unknown", CrashLevel::Info, false};
}

QString StartupHealthTelemetry::valueText(const QVariant &value) {
    if (!value.isValid() || value.isNull()) return QStringLiteral("null");
    if (value.typeId() == QMetaType::Bool) return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    // Types that QVariant cannot convert to a string, such as a nested map, come out as empty
    // text.
    return value.toString();
}

// A null sink selects the Sentry one, so record() can pass sink_ on without checking it.
StartupHealthTelemetry::StartupHealthTelemetry(std::shared_ptr<StartupHealthTelemetrySink> sink)
    : sink_(sink ? std::move(sink) : std::make_shared<SentryStartupHealthTelemetrySink>()) {}

void StartupHealthTelemetry::record(StartupHealthEvent event, std::optional<QString> uid, QVariantMap data) {
    try {
        const StartupHealthEventInfo info = startupHealthEventInfo(event);
        // insert() replaces entries of the same name, so "uid" and "platform" passed in by the
        // caller are overwritten. A missing uid is kept as an invalid QVariant, which is shown as
        // "null".
        data.insert("uid", uid ? QVariant(*uid) : QVariant());
        data.insert("platform", PlatformInit::operatingSystem());
        // The returned task is dropped on purpose; a QCoro coroutine starts immediately and
        // carries on after its task object is gone. ResumeNavigated, for example, is sent as
        // "startup_health.resume_navigated".
        runSafely(sink_, info, QStringLiteral("startup_health.") + info.wireName, std::move(data));
    } catch (...) {
        // Nothing escapes to the recording code.
    }
}

QCoro::Task<void> SentryStartupHealthTelemetrySink::captureMessage(QString message, QVariantMap data,
                                                                   CrashLevel level) {
    // The editor is a named local: a capturing temporary inside the awaited expression is not
    // destroyed reliably by this compiler's coroutine lowering.
    CrashReportClient::ScopeEditor edit = [data](CrashScope &scope) {
        scope.setTag("feature", "startup_health");
        for (auto it = data.cbegin(); it != data.cend(); ++it)
            scope.setTag("startup_health." + it.key(), StartupHealthTelemetry::valueText(it.value()));
        // The user is set only for a real uid; otherwise the scope would get an empty user id. The
        // "startup_health.uid" tag is written either way.
        const QVariant uid = data.value("uid");
        if (uid.isValid() && !uid.isNull()) scope.setUser(uid.toString());
        scope.setContext("startup.health", contextOf(data));
    };
    QCoro::Task<QString> report = CrashReportClient::instance().captureMessage(message, level, std::move(edit));
    co_await report;
}

QCoro::Task<void> SentryStartupHealthTelemetrySink::logMessage(QString message, QVariantMap data, CrashLevel level) {
    std::map<QString, CrashLogAttribute> attributes;
    attributes["feature"] = QStringLiteral("startup_health");
    for (auto it = data.cbegin(); it != data.cend(); ++it) {
        const QString key = "startup_health." + it.key();
        // Only integers keep their type here; a double or boolean goes out as text, unlike in
        // contextOf.
        if (isInteger(it.value())) attributes[key] = qint64(it.value().toLongLong());
        else attributes[key] = StartupHealthTelemetry::valueText(it.value());
    }
    CrashReportClient::instance().log(level == CrashLevel::Warning ? CrashLogLevel::Warn : CrashLogLevel::Info,
                                      message, std::move(attributes));
    co_return;
}
