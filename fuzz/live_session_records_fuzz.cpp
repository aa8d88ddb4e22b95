// The live session services' readers of stored bytes: the first byte chooses the reader, the rest
// is its input.
// - 0: the previous launch's in-flight start marker (a preference text), reported as abandoned or
//   refused as invalid; either way the marker is gone afterwards and nothing throws.
// - otherwise: health data (JSON) for the event kind the byte names; the cleaned data may only hold
//   keys of the input, plain values, and never a list or a map.
#include "support/quiet_qt.h"

#include "runtime/preferences_store.h"
#include "core/session/session_start_progress.h"
#include "core/session/session_health_telemetry.h"
#include "runtime/json_variant.h"

#include <QTemporaryDir>

#include <cstdlib>

namespace {

struct NoSink final : SessionHealthTelemetrySink {
    void addBreadcrumb(const QString &, const Json &, CrashLevel) override {}
    void captureMessage(const QString &, const Json &, CrashLevel) override {}
    void logMessage(const QString &, const Json &, CrashLevel) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    rozi_fuzz::quietQt();
    if (size == 0) return 0;
    static QTemporaryDir folder;
    static PreferencesStore prefs(folder.filePath(QStringLiteral("preferences.json")));
    PreferencesStore::setInstance(&prefs);
    SessionHealthTelemetry::setSink(std::make_shared<NoSink>());
    const QByteArray input(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));

    if (data[0] == 0) {
        SessionStartProgress &progress = SessionStartProgress::instance();
        prefs.setString(SessionStartProgress::kInFlightKey, QString::fromUtf8(input));
        progress.restartForTests();
        progress.reportAbandonedFromPreviousLaunch();
        if (prefs.contains(SessionStartProgress::kInFlightKey)) std::abort();
        return 0;
    }
    const auto kind = SessionHealthEventKind(data[0] % 26);
    const auto parsed = JsonVariant::parseText(input.toStdString());
    if (!parsed) return 0;
    const nlohmann::ordered_json &json = *parsed;
    const auto cleaned = SessionHealthTelemetry::sanitizeData(kind, json);
    if (!cleaned.is_object()) std::abort();
    for (const auto &[key, value] : cleaned.items()) {
        if (!json.is_object() || !json.contains(key)) std::abort();
        if (value.is_array() || value.is_object()) std::abort();
    }
    SessionHealthTelemetry::record(kind, json);
    return 0;
}
