// The session controller's pure rules of a start and its analytics: session types, the stored pause
// figure, storage errors, the timing ledger and the audio cache choice.
#include "features/live_session/session_controller_rules.h"

#include "core/config/platform_init.h"
#include "core/prompts/known_session_types.h"
#include "core/whisper_timing/whisper_timing_ledger.h"
#include "runtime/json_variant.h"
#include "runtime/logger.h"

// Small helpers that turn the raw input of a session start or its analytics into a fixed answer: a
// checked session type, a pause figure, a bucket or class name, a cache decision. They hold no
// state beyond the static list of types, built on first use. The timing ledger and the cache
// choice are linked: whether a ledger exists is one input of that choice, so the ledger has to be
// decided first.
const QStringList &SessionControllerRules::knownSessionTypes() {
    static const QStringList types = KnownSessionTypes::all();
    return types;
}

// Only a JSON integer counts: 1500 passes, while 1500.0, a quoted 1500, a missing key, malformed
// text and a negative figure give nullopt. Zero is a real value, distinct from nullopt.
std::optional<qint64> SessionControllerRules::pauseSnapshotTotalPausedMs(const QByteArray &snapshot) {
    const auto json = JsonVariant::parseText<nlohmann::json>(snapshot).value_or(nlohmann::json(nlohmann::json::value_t::discarded));
    if (json.is_discarded() || !json.is_object()) return std::nullopt;
    const auto it = json.find("total_paused_time");
    if (it == json.end() || !it->is_number_integer()) return std::nullopt;
    const qint64 value = it->get<qint64>();
    if (value < 0) return std::nullopt;
    return value;
}

bool SessionControllerRules::isStorageRelatedError(const QString &text) {
    const QString lower = text.toLower();
    return lower.contains(QLatin1String("storage")) || lower.contains(QLatin1String("space")) ||
           lower.contains(QLatin1String("disk")) || lower.contains(QLatin1String("errno 28")) ||
           lower.contains(QLatin1String("errno 112"));
}

QString SessionControllerRules::validatedSessionType(const QString &type) {
    const QString trimmed = type.trimmed();
    // The match is case-sensitive and on the whole trimmed text.
    if (knownSessionTypes().contains(trimmed)) return trimmed;
    logger().w(QStringLiteral("[SessionStart] Non-built-in sessionType '%1'; using %2").arg(trimmed, kDefaultSessionType));
    return QString::fromLatin1(kDefaultSessionType);
}

QString SessionControllerRules::roziSessionCompletionClass(const std::optional<QString> &stopReason) {
    const QString reason = stopReason.value_or(QString()).toLower();
    // The first match wins, so the order decides mixed reasons: "auto-pause limit" gives "limit",
    // not "app_lifecycle". The "user" test compares the whole text, so "user_request" ends as
    // "other".
    if (reason.isEmpty()) return QStringLiteral("user");
    if (reason.contains(QLatin1String("limit"))) return QStringLiteral("limit");
    for (const char *lifecycle : {"quit", "lifecycle", "inactive", "auto-pause"})
        if (reason.contains(QLatin1String(lifecycle))) return QStringLiteral("app_lifecycle");
    if (reason.contains(QLatin1String("recover"))) return QStringLiteral("recovery");
    if (reason == QLatin1String("watch_stop") || reason == QLatin1String("user")) return QStringLiteral("user");
    return QStringLiteral("other");
}

QString SessionControllerRules::roziSessionDurationBucket(std::chrono::milliseconds duration) {
    // Truncated to whole seconds and lower bounds are inclusive: 59,999 ms is "under_1m", 60,000
    // ms is "1_5m".
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(duration).count();
    if (seconds < 60) return QStringLiteral("under_1m");
    if (seconds < 300) return QStringLiteral("1_5m");
    if (seconds < 900) return QStringLiteral("5_15m");
    if (seconds < 1800) return QStringLiteral("15_30m");
    return QStringLiteral("30m_plus");
}

std::shared_ptr<WhisperTimingLedger> SessionControllerRules::createWhisperTimingLedgerForSession(bool recordingEnabled, bool keepAudioCacheForStt,
                                                                                           SpeechEngine *engine) {
    if (!engine || engine->kind() != SpeechEngineKind::whisper || !engine->booksWordTimings()) return nullptr;
    return std::make_shared<WhisperTimingLedger>(PlatformInit::isMacOS() && (recordingEnabled || keepAudioCacheForStt));
}

bool SessionControllerRules::shouldUseEphemeralAudioCache(bool useCloud, bool keepAudioCacheForStt, bool engineIsNemotron,
                                                     bool offlineDiarizationSupported, bool recordingEnabled, bool ledgerEnabled) {
    // A recording rules the ephemeral cache out. Without one, it still takes a local session and
    // either Nemotron or a timing ledger.
    if (!offlineDiarizationSupported || !keepAudioCacheForStt || recordingEnabled) return false;
    if (!engineIsNemotron && !ledgerEnabled) return false;
    return !useCloud;
}
