/*
 * Turns a session-health event into a filtered JSON payload and hands it to a sink within per-kind
 * quotas. record drives the path: sanitizeData sends each field to a rule chosen by the event
 * kind, the kind and session generation are stamped on the result, a severity is picked, and then
 * a breadcrumb slot and a standalone slot are claimed independently. A standalone record leaves as
 * an error event or a log line, depending on the kind and its outcome. The generation, the quota
 * counters and the installed sink share one process-wide State, so beginSession has to run at each
 * session start or the old counts carry on.
 */
#include "core/session/session_health_telemetry.h"

#include "crash_reports/crash_report_client.h"
#include "runtime/clock.h"

#include <QRegularExpression>

#include <cmath>
#include <set>
#include <string>

namespace {

using Json = nlohmann::ordered_json;
using Kind = SessionHealthEventKind;
using Names = std::set<std::string>;

// Indexed by the enum's numeric value, so order and length must follow SessionHealthEventKind:
// startSettled has value 7 and finds "start_settled" at index 7. A kind inserted in the middle of
// the enum without its name here would shift the names of the kinds after it.
constexpr std::array<const char *, 26> kWireNames = {
    "mic_failover", "capture_stall_detected", "degrade_entry", "recovery_attempt", "recovery_outcome",
    "stt_recovery_timer", "stt_init_settled", "start_settled", "import_stt_settled", "speech_default_evaluated",
    "model_download", "nemotron_model_repair", "speech_default_switched", "fail_loudly", "audio_recovery_suspend",
    "audio_recovery_resume", "audio_recovery_abandon", "recording_only_floor", "finalize_started", "finalize_settled",
    "nemotron3_diarization", "chat_history_cleared", "recorder_pause_detected", "nemotron_source_discontinuity",
    "nemotron_send_stalled", "transcript_write_circuit_tripped"};

// Used by two rules that treat a miss differently: generalValue replaces an unlisted engine with
// "unknown", while lifecycleValue drops the field.
const Names kEngines{"whisper", "parakeet", "nemotron", "nemotron_multilingual", "cloud", "streaming", "unknown"};
const Names kStartSteps{"preamble", "stt_init", "capture_start", "reset", "platform_channels", "device_select",
                        "plugin_init", "mic_availability", "permission_status", "mic_permission_request",
                        "system_permission", "native_capture_start", "capture_wiring", "transcription_start",
                        "persistence", "calendar_context", "transcript_wiring"};
const Names kFinalizeStages{"audio_processing", "rediarization", "post_processing", "persist"};
const Names kUntrustReasons{"restart_without_clear", "restart_after_resume_seed", "resume_seeded_unknown_prefix",
                            "recovery_seeded", "pcm_stream_error", "chunk_after_teardown", "send_audio_dropped",
                            "terminal_streaming_failure", "force_cancelled", "drain_no_progress",
                            "stop_finalize_timeout", "resume_seeded", "cumulative_source_discontinuity",
                            "final_tail_discontinuity", "interruption_began"};
const Names kRediarizationModes{"token_merge", "full_file", "skipped_low_ram", "skipped", "none"};
const Names kDiarizationSelections{"useOffline", "useOfflineTextWithoutLabels", "keepStreamingNoOfflineLabels"};
const Names kAccelerations{"whisper_vulkan", "whisper_cpu_fallback", "whisper_coreml_metal", "whisper_cpu", "parakeet",
                           "nemotron", "cloud", "unknown"};
// sanitizeData tests these keys before the lifecycle and remaining-kind rules, so they pass even
// for a kind whose own list of allowed keys lacks them. Model-repair events are routed away
// earlier and drop them.
const Names kTimingKeys{"whisperAssetPreparationMs", "whisperLiveContextMs", "whisperSummaryContextMs",
                        "capturePluginMs", "captureRecoveryWaitMs", "capturePostCallWiringMs"};

// Membership has three effects beyond the choice of field rules: these kinds always ask for a
// standalone record, skip the standalone cap, and go out as log lines rather than error events.
bool isModelLifecycle(Kind kind) {
    return kind == Kind::nemotronModelRepair || kind == Kind::speechDefaultEvaluated || kind == Kind::modelDownload ||
           kind == Kind::speechDefaultSwitched;
}

// The type test comes first because get<std::string>() throws on a value that is not a string.
bool stringIn(const Json &value, const Names &set) {
    return value.is_string() && set.count(value.get<std::string>()) != 0;
}
// A missing key and a non-string value both give empty text, so callers can compare the result
// without checking the type.
std::string textOf(const Json &data, const char *key) {
    auto it = data.find(key);
    return it != data.end() && it->is_string() ? it->get<std::string>() : std::string();
}
// The upper bound is inclusive: with max 100, 100 passes and 100.5 fails. Fractions are accepted
// here, unlike in integerIn.
bool finiteNonNegative(const Json &value, std::optional<double> max = std::nullopt) {
    if (!value.is_number()) return false;
    const double d = value.get<double>();
    if (!std::isfinite(d) || d < 0) return false;
    return !max || d <= *max;
}
// Accepts JSON integers alone, so 3.0 is refused although it is whole. The range includes both
// ends.
bool integerIn(const Json &value, qint64 low, qint64 high) {
    // nlohmann::json stores unsigned integers apart from signed ones, and reading a huge one as
    // qint64 could wrap to a negative number. Comparing as quint64 avoids that; a low of zero or
    // less needs no test, since the value cannot be below it. The cast of high relies on callers
    // passing a non-negative limit.
    if (value.is_number_unsigned()) {
        const quint64 v = value.get<quint64>();
        return v <= quint64(high) && (low <= 0 || v >= quint64(low));
    }
    if (!value.is_number_integer()) return false;
    const qint64 v = value.get<qint64>();
    return v >= low && v <= high;
}
bool plainScalar(const Json &value) {
    return value.is_null() || value.is_boolean() || value.is_number() || value.is_string();
}

// Rule of the model-repair kind; nullopt drops the entry.
std::optional<Json> repairValue(const std::string &key, const Json &value, const std::string &action) {
    // An allow-list: a key missing here is dropped whatever its value, so a new field has to be
    // added here and given a rule below.
    static const Names allowed{"platform", "target", "source", "action", "reason", "foreground", "elapsedMs", "activeMs", "percent"};
    if (!allowed.count(key)) return std::nullopt;
    // The action decides which companions make sense. With action "failed", both reason and
    // percent can stay; with "skipped" only reason can, and with "cancelled" only percent. The
    // action is the raw one from the event, before its own check.
    if (key == "reason" && action != "failed" && action != "skipped") return std::nullopt;
    if (key == "percent" && action != "failed" && action != "cancelled") return std::nullopt;
    static const std::map<std::string, Names> closed{
        {"platform", {"ios", "macos", "windows"}},
        {"target", {"nemotron_english", "nemotron_multilingual"}},
        {"source", {"session_offer", "auto"}},
        {"action", {"shown", "tapped", "started", "paused", "resumed", "completed", "failed", "skipped", "cancelled"}},
        {"reason", {"disk", "network", "metered", "verify", "manager_busy", "attempt_cap", "unknown", "no_context"}}};
    // A key with a fixed vocabulary is settled here either way; an unlisted word drops the field
    // and is not replaced by "unknown".
    if (auto it = closed.find(key); it != closed.end()) return stringIn(value, it->second) ? std::optional<Json>(value) : std::nullopt;
    if (key == "foreground") return action == "shown" && value.is_boolean() ? std::optional<Json>(value) : std::nullopt;
    // Only elapsedMs, activeMs and percent get this far, and they need an action that ends the
    // repair. For example, elapsedMs 500 is kept with "completed" but dropped with "started" or
    // with an unlisted action.
    const bool ended = action == "completed" || action == "failed" || action == "skipped" || action == "cancelled";
    const std::optional<double> max = key == "percent" ? std::optional<double>(100) : std::nullopt;
    return ended && finiteNonNegative(value, max) ? std::optional<Json>(value) : std::nullopt;
}

// Rule of the other model-lifecycle kinds.
std::optional<Json> lifecycleValue(Kind kind, const std::string &key, const Json &value, const std::string &action,
                                   const std::string &platform) {
    // Holds just the three kinds routed here. The at() below throws for another kind, so a kind
    // added to isModelLifecycle needs an entry here or its own branch in sanitizeData, as model
    // repair has.
    static const std::map<Kind, Names> allowed{
        {Kind::speechDefaultEvaluated, {"platform", "target", "eligibility", "trigger", "hasGpu"}},
        {Kind::modelDownload, {"platform", "target", "trigger", "action", "reason", "elapsedMs", "activeMs", "pauseCount", "percent", "retry"}},
        {Kind::speechDefaultSwitched, {"platform", "target", "fromEngine", "toEngine", "deferredForSession"}}};
    if (!allowed.at(kind).count(key)) return std::nullopt;
    if (key == "reason" && action != "failed" && action != "skipped") return std::nullopt;
    if (key == "percent" && action != "cancelled" && action != "failed") return std::nullopt;
    static const std::map<std::string, Names> closed{
        {"platform", {"macos", "windows"}},
        {"target", {"nemotron_english", "nemotron_multilingual", "whisper_large", "none"}},
        {"eligibility", {"managed", "explicit_provider", "explicit_whisper_size", "already_on_target", "ineligible_device", "no_language"}},
        {"trigger", {"launch", "language_change", "settings_restart"}},
        {"action", {"queued", "started", "paused_session", "resumed", "completed", "cancelled", "failed", "skipped"}},
        {"reason", {"disk", "network", "verify", "manager_busy", "unknown"}},
        {"fromEngine", kEngines},
        {"toEngine", kEngines}};
    if (auto it = closed.find(key); it != closed.end()) return stringIn(value, it->second) ? std::optional<Json>(value) : std::nullopt;
    if (key == "hasGpu" || key == "retry" || key == "deferredForSession") {
        // hasGpu depends on the sibling platform field: true survives with platform "windows" and
        // is dropped with "macos" or with no platform. The other two flags just have to be
        // booleans.
        if (!value.is_boolean() || (key == "hasGpu" && platform != "windows")) return std::nullopt;
        return value;
    }
    // What remains is elapsedMs, activeMs, pauseCount and percent. Unlike in repairValue, the
    // durations are not tied to an action that ends the work, so a "started" download may carry
    // elapsedMs.
    const std::optional<double> max = key == "percent" ? std::optional<double>(100) : std::nullopt;
    return finiteNonNegative(value, max) ? std::optional<Json>(value) : std::nullopt;
}

// Closed rule for start events: a key not named here is dropped, because remainingKindValue
// returns this result directly and generalValue never sees it.
std::optional<Json> startSettledValue(const std::string &key, const Json &value) {
    static const QRegularExpression errorKind(QStringLiteral("^[A-Za-z0-9_]{1,64}$"));
    if (key == "startStep") return stringIn(value, kStartSteps) ? std::optional<Json>(value) : std::nullopt;
    // "none" is allowed for the slowest step but not for startStep, so it is tested apart from the
    // shared set.
    if (key == "slowestStep")
        return stringIn(value, kStartSteps) || value == Json("none") ? std::optional<Json>(value) : std::nullopt;
    if (key == "outcome") return stringIn(value, {"success", "failed", "abandoned"}) ? std::optional<Json>(value) : std::nullopt;
    if (key == "captureKind") return stringIn(value, {"device", "omi"}) ? std::optional<Json>(value) : std::nullopt;
    if (key == "elapsedMs" || key == "slowestStepMs" || key == "ageMs")
        return finiteNonNegative(value) ? std::optional<Json>(value) : std::nullopt;
    // The text is free but has to look like an identifier: "DeviceBusy_2" is kept, while a message
    // with spaces such as "no route" is dropped.
    if (key == "errorKind" && value.is_string() &&
        errorKind.match(QString::fromStdString(value.get<std::string>())).hasMatch())
        return value;
    return std::nullopt;
}

// The general key rules shared by the remaining kinds.
std::optional<Json> generalValue(Kind kind, const std::string &key, const Json &value) {
    // Claims the whole key prefix, so an unlisted key such as "micFailoverDevice" ends at the
    // nullopt below and does not reach the scalar fallback at the end of this function.
    if (key.rfind("micFailover", 0) == 0) {
        if (key == "micFailoverReason")
            return stringIn(value, {"halTimeout", "deviceMissing", "restartFailed", "startFailed", "noFrames"}) ? value : Json("unknown");
        // Device ids travel as decimal text and must fit 32 unsigned bits. "4294967295" is kept
        // and "4294967296" is dropped, although both have ten digits. The kept value stays a
        // string, so leading zeros survive.
        if (key == "micFailoverFrom" || key == "micFailoverTo") {
            if (!value.is_string()) return std::nullopt;
            const std::string s = value.get<std::string>();
            // The length limit has to come before std::stoull: ten digits always fit in 64 bits,
            // so the conversion below cannot throw for overflow, and the empty text it would
            // reject is already gone.
            if (s.empty() || s.size() > 10) return std::nullopt;
            for (char c : s)
                if (c < '0' || c > '9') return std::nullopt;
            return std::stoull(s) <= 4'294'967'295ULL ? std::optional<Json>(value) : std::nullopt;
        }
        return std::nullopt;
    }
    if (key == "missingComponent")
        return kind == Kind::sttInitSettled && stringIn(value, {"asr_missing", "streaming_diarizer_missing", "path_unavailable"})
                   ? std::optional<Json>(value) : std::nullopt;
    // Two ways of handling a bad value alternate in this function. Fields like this one become
    // "unknown" so the report still shows that the field was present; others return nullopt and
    // vanish.
    if (key == "sttEngine" || key == "engineId" || key == "requestedSttEngine" || key == "engine")
        return stringIn(value, kEngines) ? value : Json("unknown");
    if (key == "sttLanguageMode") return stringIn(value, {"auto", "fixed", "none", "unknown"}) ? value : Json("unknown");
    if (key == "sttLanguageMatch") return stringIn(value, {"match", "mismatch", "unknown"}) ? value : Json("unknown");
    if (key == "sttModel") return stringIn(value, {"base", "small", "large", "unknown"}) ? value : Json("unknown");
    if (key == "lastStage") return stringIn(value, kFinalizeStages) ? std::optional<Json>(value) : std::nullopt;
    if (key == "fullFilePeakFootprintMb" || key == "fullFileMinAvailableMb") {
        if (kind != Kind::finalizeSettled || !integerIn(value, 0, 1'000'000)) return std::nullopt;
        // Rounds to the nearest ten, halves upward: 1234 becomes 1230 and 1235 becomes 1240. The
        // range check above runs first, so the addition cannot overflow and the upper limit stays
        // at 1000000.
        return Json(((value.get<qint64>() + 5) / 10) * 10);
    }
    if (key == "fullFilePeakPhase")
        return kind == Kind::finalizeSettled && stringIn(value, {"load", "asr", "diarizer"}) ? std::optional<Json>(value) : std::nullopt;
    if (key == "coverageUntrustReason")
        return kind == Kind::finalizeSettled && stringIn(value, kUntrustReasons) ? std::optional<Json>(value) : std::nullopt;
    if (key == "coverageUntrustCount")
        return kind == Kind::finalizeSettled && integerIn(value, 0, 1000) ? std::optional<Json>(value) : std::nullopt;
    // The replacement here is "none", itself a listed mode, so a report of "none" can also mean
    // that an unlisted value came in.
    if (key == "rediarizationMode") return stringIn(value, kRediarizationModes) ? value : Json("none");
    if (key == "diarizationSelection") return stringIn(value, kDiarizationSelections) ? std::optional<Json>(value) : std::nullopt;
    if (key == "sttAccel") return stringIn(value, kAccelerations) ? value : Json("unknown");
    // A key without a rule above passes unchanged if its value is a scalar, strings included;
    // objects and arrays are dropped. A new field that needs a closed vocabulary must get its rule
    // before this line.
    return plainScalar(value) ? std::optional<Json>(value) : std::nullopt;
}

// Applies the rules that depend on the kind or on sibling fields, then leaves the rest to
// generalValue. The order matters, since an earlier branch settles a key before a later one sees
// it.
std::optional<Json> remainingKindValue(Kind kind, const std::string &key, const Json &value, const Json &data) {
    const std::string action = textOf(data, "action");
    const std::string platform = textOf(data, "platform");
    // These flags are tested before any kind-specific branch, so they survive only as booleans on
    // an sttInitSettled event whose platform is "macos" or "windows"; a start or import event
    // loses them.
    if (key == "managedDefault" || key == "englishGuard") {
        if (kind == Kind::sttInitSettled && value.is_boolean() && (platform == "macos" || platform == "windows")) return value;
        return std::nullopt;
    }
    // Import events have a closed key list. Platform and reason are settled in this block, source,
    // action and outcome in the later import block, and the speech-to-text fields continue to
    // generalValue.
    if (kind == Kind::importSttSettled) {
        static const Names allowed{"source", "sttEngine", "action", "sttModel", "sttLanguageMode", "sttLanguageMatch",
                                   "outcome", "platform", "reason", "requestedSttEngine"};
        if (!allowed.count(key)) return std::nullopt;
        if (key == "platform")
            return stringIn(value, {"ios", "android", "macos", "windows", "linux"}) ? std::optional<Json>(value) : std::nullopt;
        if (key == "reason")
            return stringIn(value, {"none", "unsupported_language", "models_missing", "load_failed", "no_speech", "cancelled", "unknown"})
                       ? std::optional<Json>(value) : std::nullopt;
    }
    if (kind == Kind::sttInitSettled && key == "reason") {
        // A reason is kept only beside an action that reports a fallback or a failure. There an
        // unlisted reason becomes "unknown", whereas an import event would lose it.
        if (action != "fallback_to_whisper" && action != "fallback_failed" && action != "init_failed") return std::nullopt;
        return stringIn(value, {"unsupported_language", "models_missing", "load_failed", "unknown"}) ? value : Json("unknown");
    }
    if (kind == Kind::startSettled) return startSettledValue(key, value);
    if (kind == Kind::importSttSettled) {
        if (key == "source") return value == Json("import") ? std::optional<Json>(value) : std::nullopt;
        if (key == "action")
            return stringIn(value, {"initialized", "fallback_to_whisper", "fallback_failed", "init_failed"}) ? std::optional<Json>(value) : std::nullopt;
        if (key == "outcome") return stringIn(value, {"success", "failure", "cancelled"}) ? std::optional<Json>(value) : std::nullopt;
    }
    return generalValue(kind, key, value);
}

// The counters are keyed by kind and hold what the current generation has used; a kind not seen
// yet reads as zero, because operator[] on the map creates the entry.
struct State {
    qint64 generation = 0;
    std::map<Kind, int> breadcrumbCounts;
    std::map<Kind, int> eventCaptureCounts;
    std::shared_ptr<SessionHealthTelemetrySink> sink;
};
State &state() {
    static State s;
    return s;
}
// Creates the default sink on first use, which is also how setSink(nullptr) restores it: the next
// report finds an empty pointer and fills it.
SessionHealthTelemetrySink &sink() {
    State &s = state();
    if (!s.sink) s.sink = std::make_shared<SentrySessionHealthTelemetrySink>();
    return *s.sink;
}

std::string outcomeOf(const Json &data) { return textOf(data, "outcome"); }

// Decides whether an event deserves more than a breadcrumb. Kinds that fall to the default, such
// as captureStallDetected, leave a breadcrumb only. The caps are not consulted here, so asking
// consumes nothing.
bool shouldEmitStandalone(Kind kind, const Json &data) {
    if (isModelLifecycle(kind)) return true;
    switch (kind) {
    case Kind::failLoudly: case Kind::degradeEntry: case Kind::recordingOnlyFloor: case Kind::sttInitSettled:
    case Kind::startSettled: case Kind::importSttSettled: case Kind::micFailover: case Kind::finalizeStarted:
    case Kind::finalizeSettled: case Kind::nemotron3Diarization: case Kind::nemotronSendStalled:
    case Kind::nemotronSourceDiscontinuity: case Kind::transcriptWriteCircuitTripped:
        return true;
    case Kind::chatHistoryCleared: {
        auto it = data.find("droppedInFlight");
        if (it == data.end()) return false;
        // sanitizeData keeps any scalar for this key, so text such as "3" can arrive here.
        // Throwing lets record still send the breadcrumb while the standalone record is given up.
        if (!it->is_number_integer()) throw std::runtime_error("droppedInFlight is not an integer");
        return it->get<qint64>() > 0;
    }
    case Kind::recoveryOutcome:
        // Other recovery outcomes stay breadcrumbs.
        return outcomeOf(data) == "fallback_to_fresh_file";
    default:
        return false;
    }
}

// Claims a slot before sending, so a sink that throws still uses it up. Three kinds get one
// breadcrumb per generation; the others get the general limit.
bool takeBreadcrumbSlot(Kind kind) {
    const int cap = kind == Kind::nemotronSendStalled || kind == Kind::nemotronSourceDiscontinuity ||
                            kind == Kind::transcriptWriteCircuitTripped
                        ? 1
                        : SessionHealthTelemetry::kMaxBreadcrumbsPerKindPerSession;
    int &count = state().breadcrumbCounts[kind];
    if (count >= cap) return false;
    ++count;
    return true;
}

// Eligibility is tested first, so an event that does not qualify takes no slot, and neither does
// one whose check throws.
bool takeStandaloneSlot(Kind kind, const Json &data) {
    if (!shouldEmitStandalone(kind, data)) return false;
    // These kinds bypass the standalone cap, so repeated downloads, imports or finalizations in
    // one generation each get a record. Their breadcrumbs are still capped.
    if (isModelLifecycle(kind) || kind == Kind::finalizeStarted || kind == Kind::finalizeSettled ||
        kind == Kind::nemotron3Diarization || kind == Kind::importSttSettled || kind == Kind::startSettled)
        return true;
    // chatHistoryCleared may send five records per generation, the other capped kinds one. A
    // second sttInitSettled in the same generation is therefore just a breadcrumb, even if it
    // reports a failure after a first success.
    const int cap = kind == Kind::chatHistoryCleared ? 5 : SessionHealthTelemetry::kMaxEventCapturesPerKindPerSession;
    int &count = state().eventCaptureCounts[kind];
    if (count >= cap) return false;
    ++count;
    return true;
}

// Chooses the channel of a standalone record: true means an error event, false a log line. It has
// no effect on whether a record is sent.
bool captureAsErrorEvent(Kind kind, const Json &data) {
    const std::string outcome = outcomeOf(data);
    if (isModelLifecycle(kind)) return false;
    switch (kind) {
    case Kind::startSettled: return outcome == "failed" || outcome == "abandoned";
    case Kind::degradeEntry: case Kind::micFailover: return false;
    // A missing outcome counts as a failure here, since empty text differs from "success"; in the
    // start, import and finalize cases a missing outcome gives a log line.
    case Kind::sttInitSettled: return outcome != "success";
    case Kind::importSttSettled: return outcome == "failure";
    case Kind::finalizeStarted: case Kind::nemotron3Diarization: return false;
    case Kind::finalizeSettled: return outcome == "error";
    default: return true;
    }
}

// The same level serves the breadcrumb and the standalone record. The kinds in the first switch
// are judged by outcome, because being sent standalone says nothing about their severity.
CrashLevel breadcrumbLevel(Kind kind, const Json &data, bool standalone) {
    const std::string outcome = outcomeOf(data);
    if (isModelLifecycle(kind)) {
        const std::string action = textOf(data, "action");
        return kind == Kind::modelDownload && (action == "failed" || action == "skipped") ? CrashLevel::Warning : CrashLevel::Info;
    }
    switch (kind) {
    case Kind::startSettled: return captureAsErrorEvent(kind, data) ? CrashLevel::Warning : CrashLevel::Info;
    case Kind::finalizeStarted: case Kind::finalizeSettled: case Kind::nemotron3Diarization:
        return outcome == "error" ? CrashLevel::Warning : CrashLevel::Info;
    case Kind::sttInitSettled: return outcome == "success" ? CrashLevel::Info : CrashLevel::Warning;
    case Kind::importSttSettled: return outcome == "failure" ? CrashLevel::Warning : CrashLevel::Info;
    default: break;
    }
    // Eligibility alone raises the remaining kinds to a warning, even when the cap later blocks
    // the record. chatHistoryCleared with droppedInFlight 2 is a warning; with 0 it falls through
    // to the next switch and is info.
    if (standalone) return CrashLevel::Warning;
    switch (kind) {
    case Kind::recoveryAttempt: case Kind::sttRecoveryTimer: case Kind::audioRecoverySuspend:
    case Kind::audioRecoveryResume: case Kind::audioRecoveryAbandon: case Kind::chatHistoryCleared:
        return CrashLevel::Info;
    default:
        return CrashLevel::Warning;
    }
}

// Each send is wrapped on its own, so a sink that throws on the breadcrumb does not stop the
// standalone record that follows.
template <class F>
void runSafely(F &&action) {
    try {
        action();
    } catch (...) {
    }
}

QString jsonText(const Json &value) {
    // Strings are read directly because dump() would put quotation marks around them.
    if (value.is_string()) return QString::fromStdString(value.get<std::string>());
    if (value.is_boolean()) return value.get<bool>() ? QStringLiteral("true") : QStringLiteral("false");
    return QString::fromStdString(value.dump());
}

// Fields copied to individual tags on an error event. A field missing here still reaches the event
// through the full context, but not as a tag; the array length must match the number of entries.
const std::array<const char *, 47> kTagKeys = {
    "micFailoverReason", "micFailoverFrom", "micFailoverTo", "pendingMs", "queueDepth", "chunkMs", "action", "reason",
    "requestedSttEngine", "missingComponent", "cascadeRung", "engineKind", "engine", "errorKind", "coupledBluetooth",
    "inputTransport", "lastStage", "startStep", "slowestStep", "captureKind", "outcome", "platform", "rediarizationMode",
    "coverageUntrustReason", "fullFilePeakPhase", "diarizationSelection", "reasonCode", "source", "sttAccel", "sttEngine",
    "sttModel", "sttLanguageMode", "sttLanguageMatch", "retry", "target", "eligibility", "trigger", "hasGpu",
    "elapsedMs", "activeMs", "pauseCount", "percent", "fromEngine", "toEngine", "deferredForSession", "managedDefault",
    "englishGuard"};

}  // namespace

// at() throws for a value outside the enum. record catches that, but a direct caller would receive
// the exception.
QString sessionHealthWireName(SessionHealthEventKind kind) { return QString::fromLatin1(kWireNames.at(std::size_t(kind))); }

SessionHealthTelemetry::Json SessionHealthTelemetry::sanitizeData(SessionHealthEventKind kind, const Json &data) {
    Json out = Json::object();
    if (!data.is_object()) return out;
    // Taken from the raw input once, since rules for other fields depend on them whatever the
    // order of keys. An unlisted action still reaches those rules, although the action field
    // itself may be dropped.
    const std::string action = textOf(data, "action");
    const std::string platform = textOf(data, "platform");
    for (const auto &[key, value] : data.items()) {
        std::optional<Json> kept;
        // Model repair must be tested first: it also counts as a lifecycle kind, but
        // lifecycleValue has no entry for it and would throw.
        if (kind == Kind::nemotronModelRepair) {
            kept = repairValue(key, value, action);
        } else if (kTimingKeys.count(key)) {
            if (integerIn(value, 0, 9'007'199'254'740'992LL)) kept = value;
        } else if (isModelLifecycle(kind)) {
            kept = lifecycleValue(kind, key, value, action, platform);
        } else {
            kept = remainingKindValue(kind, key, value, data);
        }
        // Rejected fields are left out rather than set to null.
        if (kept) out[key] = std::move(*kept);
    }
    return out;
}

void SessionHealthTelemetry::record(SessionHealthEventKind kind, const Json &data) {
    try {
        Json cleaned = sanitizeData(kind, data);
        // Stamped after cleaning, so a "kind" or "sessionGeneration" supplied by the caller is
        // overwritten.
        cleaned["kind"] = sessionHealthWireName(kind).toStdString();
        cleaned["sessionGeneration"] = state().generation;
        const QString message = "session_health." + sessionHealthWireName(kind);
        bool standalone = false;
        try {
            standalone = shouldEmitStandalone(kind, cleaned);
        } catch (...) {
            // A malformed count: the breadcrumb still goes out; the standalone decision below fails.
        }
        const CrashLevel level = breadcrumbLevel(kind, cleaned, standalone);
        // The two slots are independent: when the breadcrumbs of a kind are used up, a standalone
        // record can still go out, and the reverse.
        if (takeBreadcrumbSlot(kind)) runSafely([&] { sink().addBreadcrumb(message, cleaned, level); });
        // Repeats the eligibility check on purpose outside the inner try. A malformed
        // droppedInFlight throws again here and ends in the outer catch, after the breadcrumb has
        // been sent.
        if (takeStandaloneSlot(kind, cleaned)) {
            if (captureAsErrorEvent(kind, cleaned))
                runSafely([&] { sink().captureMessage(message, cleaned, level); });
            else
                runSafely([&] { sink().logMessage(message, cleaned, level); });
        }
    } catch (...) {
    }
}

// The values go through the normal cleaning: an unlisted reason is sent as "unknown", and a device
// id that is not a 32-bit decimal number is left out.
void SessionHealthTelemetry::recordMicFailover(const QString &from, const QString &reason, const QString &to) {
    record(Kind::micFailover, Json{{"micFailoverReason", reason.toStdString()},
                                   {"micFailoverFrom", from.toStdString()},
                                   {"micFailoverTo", to.toStdString()}});
}

// The first call moves the generation from 0 to 1, so reports made before any session carry 0 and
// share one set of caps.
void SessionHealthTelemetry::beginSession() {
    State &s = state();
    ++s.generation;
    s.breadcrumbCounts.clear();
    s.eventCaptureCounts.clear();
}

qint64 SessionHealthTelemetry::sessionGeneration() { return state().generation; }

// Swaps the destination only; the generation and the used slots stay as they are.
void SessionHealthTelemetry::setSink(std::shared_ptr<SessionHealthTelemetrySink> sink) { state().sink = std::move(sink); }

void SentrySessionHealthTelemetrySink::addBreadcrumb(const QString &message, const Json &data, CrashLevel level) {
    CrashBreadcrumb crumb;
    crumb.message = message;
    crumb.category = QStringLiteral("session.health");
    crumb.data = data;
    crumb.timestamp = Clock::instance().now().toUTC();
    crumb.level = level;
    CrashReportClient::instance().addBreadcrumb(std::move(crumb));
}

void SentrySessionHealthTelemetrySink::captureMessage(const QString &message, const Json &data, CrashLevel level) {
    // Captures the data by value so the callback does not depend on the caller's object still
    // existing when the client runs it.
    auto edit = [data](CrashScope &scope) {
        scope.setTag(QStringLiteral("feature"), QStringLiteral("session_health"));
        auto kind = data.find("kind");
        scope.setTag(QStringLiteral("session_health.kind"), kind != data.end() && kind->is_string() ? jsonText(*kind) : QString());
        for (const char *key : kTagKeys) {
            auto it = data.find(key);
            // Nulls can pass the scalar rule, and jsonText would turn them into the text "null",
            // so they are skipped as tags. They remain in the context set below.
            if (it == data.end() || it->is_null()) continue;
            scope.setTag("session_health." + QLatin1String(key), jsonText(*it));
        }
        scope.setContext(QStringLiteral("session.health"), data);
    };
    CrashReportClient::instance().captureMessage(message, level, edit);  // started, never fails
}

void SentrySessionHealthTelemetrySink::logMessage(const QString &message, const Json &data, CrashLevel level) {
    std::map<QString, CrashLogAttribute> attributes{{QStringLiteral("feature"), QStringLiteral("session_health")}};
    for (const auto &[key, value] : data.items()) {
        const QString name = "session_health." + QString::fromStdString(key);
        // The integer test must precede the general number test, which is also true for integers
        // and would turn a count into a double. Nulls match no branch and add no attribute.
        if (value.is_string()) attributes[name] = QString::fromStdString(value.get<std::string>());
        else if (value.is_boolean()) attributes[name] = value.get<bool>();
        else if (value.is_number_integer()) attributes[name] = value.get<qint64>();
        else if (value.is_number()) attributes[name] = value.get<double>();
    }
    CrashReportClient::instance().log(level == CrashLevel::Warning ? CrashLogLevel::Warn : CrashLogLevel::Info, message,
                                      std::move(attributes));
}

// Compares primary language subtags without regard to case, and answers "unknown" unless the
// engine and mode make the comparison meaningful and both languages are given.
QString roziSessionHealthSttLanguageMatch(const std::optional<QString> &detected, const std::optional<QString> &configured,
                                          const QString &engine, const QString &mode) {
    if (engine != QLatin1String("nemotron_multilingual")) return QStringLiteral("unknown");
    if (mode != QLatin1String("fixed") || !configured || !detected) return QStringLiteral("unknown");
    // Keeps the part before the first hyphen: "en-US" and "EN" both become "en" and match, while
    // "pt-BR" against "es" is a mismatch. A tag like "-US" has an empty first part and leads to
    // "unknown".
    const auto base = [](const QString &tag) { return tag.section(QLatin1Char('-'), 0, 0).toLower(); };
    const QString c = base(*configured), d = base(*detected);
    if (c.isEmpty() || d.isEmpty()) return QStringLiteral("unknown");
    return c == d ? QStringLiteral("match") : QStringLiteral("mismatch");
}
