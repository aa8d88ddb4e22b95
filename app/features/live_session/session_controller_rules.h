#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/session/session_type_selection.h"
#include "features/calendar/ports.h"
#include "features/live_session/finalize_request.h"
#include "features/live_session/session_controller_services.h"
#include "features/speech/ports.h"

class WhisperTimingLedger;

// The live session's value records, limits and pure rules: no state and no neighbours. The
// session controller inherits them, so callers name them through it (SessionController::StartRequest).
class SessionControllerRules {
public:
    enum class TranscriptSource { microphone, omi };
    enum class RecoveryLadderDisposition { clear, transfer };
    // The notice a stop shows when the session was ended for an audio fault.
    enum class SessionEndedNotice { audio, micPermission, micStuck };
    // What a start is asked for; every field may be left out.
    struct StartRequest {
        std::optional<QString> sessionType;
        std::optional<QString> customSessionTypeId;
        // The custom type frozen when the start was chosen; the session keeps it as it is.
        std::optional<CustomSessionTypeSnapshot> customSessionTypeSnapshot;
        // The saved context frozen when the start was chosen; none records no snapshot.
        std::optional<SessionContextSnapshot> sessionContextSnapshot;
        std::optional<qint64> localTopicId;
        std::optional<QString> topicFirestoreId;
        std::optional<QString> topicOrgId;
        TranscriptSource transcriptSource = TranscriptSource::microphone;
        std::optional<QString> plannedTitle;  // a planned session's title; a plan never resumes a pause
        bool planned = false;
        // The plan the session starts from: its title and notes become the session's, and the plan
        // is removed once the session really started.
        std::optional<PlannedSessionSnapshot> plannedSession;
        // The calendar event the session starts from; its context is attached once the cloud
        // session exists.
        std::optional<CalendarEventPreview> calendarEvent;

        // The resolved type choice: the base type, and the custom type's id and snapshot (both
        // none without a custom type).
        void setSessionTypeSelection(const SessionTypeSelection &selection) {
            sessionType = selection.sessionType;
            customSessionTypeId = selection.customSessionTypeId();
            customSessionTypeSnapshot = selection.snapshot;
        }
    };


    static constexpr const char *kDefaultSessionType = "business_meetings";
    static constexpr std::chrono::seconds kSessionRowInsertLimit{10};
    // How long a finalize waits for a cancelled device self-test to let go of the engines.
    static constexpr std::chrono::seconds kDeviceSelfTestCancelLimit{15};
    // How long a finalize waits for the live session's attachments to settle.
    static constexpr std::chrono::seconds kAttachmentSettleLimit{2};
    static constexpr std::chrono::seconds kRecordingPathWait{120};
    static constexpr std::chrono::seconds kActiveRequestsWait{300};
    static constexpr std::chrono::seconds kDurationTick{60};
    static constexpr std::chrono::seconds kPauseLimit{120};
    static constexpr std::chrono::seconds kResumeBringUpLimit{25};
    static constexpr std::chrono::milliseconds kModelPromptDelay{800};
    static constexpr std::chrono::seconds kRecoveryAttemptLimit{300};
    static constexpr std::chrono::seconds kHealthCheckInterval{30};
    // An interruption that never ends becomes a critical issue after this long.
    static constexpr std::chrono::seconds kInterruptionWatchdogLimit{120};
    // Metrics ticks stay off until an ended interruption is this old.
    static constexpr std::chrono::seconds kEndedInterruptionSettle{15};

    // Elapsed session time without paused time; zero without a start.
    static std::chrono::milliseconds actualSessionDuration(const QDateTime &now, const std::optional<QDateTime> &pauseStart,
                                                           const std::optional<QDateTime> &start,
                                                           std::chrono::milliseconds totalPaused);
    // Whole minutes, rounded up; at least 1.
    static int sessionMinutes(std::chrono::milliseconds duration);
    // A text that names storage, space or disk trouble.
    static bool isStorageRelatedError(const QString &text);
    // The total paused milliseconds of a stored pause snapshot (the preference "session_state"):
    // none when the text is not a JSON object or its "total_paused_time" is missing, not a whole
    // number or negative.
    static std::optional<qint64> pauseSnapshotTotalPausedMs(const QByteArray &snapshot);
    // The built-in session type ids; anything else starts as the default type.
    static const QStringList &knownSessionTypes();
    // The completion class of a stop reason for analytics: "user", "limit", "app_lifecycle",
    // "recovery" or "other".
    static QString roziSessionCompletionClass(const std::optional<QString> &stopReason);
    // "under_1m", "1_5m", "5_15m", "15_30m" or "30m_plus".
    static QString roziSessionDurationBucket(std::chrono::milliseconds duration);
    // The audio warning of a live session: none unless it is active, not paused, not starting, not
    // from the Omi wearable, not interrupted and the microphone is not muted; then "barely any
    // sound" while audio arrives without actual sound, "input lost" while no audio arrives.
    static std::optional<AudioWarningKind> audioWarningKindFor(bool active, bool paused, bool initializing, bool omiSource, bool interrupted,
                                                               bool microphoneMuted, bool receivingAudio, bool actualAudio);

    // What the on-device engine's start-up message asks the user to be told.
    struct EngineNotice {
        QString title;
        QString text;
    };
    // After a successful initialisation: a smaller model, the processor fall-back (none when the
    // machine has no graphics processor) or a crashed driver; none for any other message.
    static std::optional<EngineNotice> engineNoticeAfterInit(const QString &message);
    static EngineNotice initFailedNotice(const QString &message);
    static QString windowsModelTierLabel(const QString &tier);
    static std::optional<QString> gpuFallbackDescription(const std::optional<QString> &reasonCode);

    // The amounts of a "VRAM_INSUFFICIENT:available:required" message, "?" and "1.6" for the ones
    // left out; none when an amount given is not a number (the start then fails plainly).
    struct GpuMemoryFigures {
        QString availableGb;
        QString requiredGb;
        bool operator==(const GpuMemoryFigures &) const = default;
    };
    static std::optional<GpuMemoryFigures> vramInsufficientFigures(const QString &message);

    // Whether the Whisper model files are on disk, and the model whose size the free-space check
    // of the start must reserve.
    struct ModelFilesOnDisk {
        bool allOnDisk = false;
        QString modelNameForSizing;
        bool operator==(const ModelFilesOnDisk &) const = default;
    };
    static ModelFilesOnDisk resolveModelFilesOnDisk(bool largeOnDisk, const QString &modelName, const QString &shortContextModel,
                                                    bool shortOnDisk);
    // A shipped model's copy counts as present from 90 % of its expected size (100 MB for a name
    // the size table does not know).
    static bool isBundledModelLengthSufficient(qint64 lengthBytes, const QString &modelName);

    static nlohmann::ordered_json parseUserTodos(const nlohmann::ordered_json &value);
    static QString normalizeSessionDate(const nlohmann::ordered_json &value);
    // A ledger of the session's Whisper words: none when `engine` is no Whisper engine or its voice
    // detection is off; enabled (on this desktop) when the recording or the speech-to-text cache is kept.
    static std::shared_ptr<WhisperTimingLedger> createWhisperTimingLedgerForSession(bool recordingEnabled, bool keepAudioCacheForStt,
                                                                                   SpeechEngine *engine);
    // Whether the session's audio goes to the speech-to-text cache file instead of a kept recording.
    static bool shouldUseEphemeralAudioCache(bool useCloud, bool keepAudioCacheForStt, bool engineIsNemotron,
                                             bool offlineDiarizationSupported, bool recordingEnabled, bool ledgerEnabled);
    // "cancelled" for the cancellation kind, else "error" when a kind is set or `hasError`, else
    // "success".
    static QString finalizeTelemetryOutcome(const std::optional<QString> &errorKind, bool hasError);
    static QString finalizeTelemetryOutcome(const std::optional<QString> &errorKind) {
        return finalizeTelemetryOutcome(errorKind, false);
    }
    // A finalized session handed to its post-session processing.
    struct PostSessionInput {
        qint64 sessionId = 0;
        // Which label is the app user (from the finalize's token merge), or none.
        std::shared_ptr<const live_session::AppUserSourceEvidence> appUserSourceEvidence;
        std::optional<QString> firestoreId;
        QString processingId;  // empty for imported sessions
        QString transcript;
        std::optional<QString> transcriptSegments;
        std::optional<QString> candidateSegmentsJson;
        QString conversations;
        int duration = 0;  // minutes
        QDateTime date;
        std::optional<QString> sessionType;
        std::optional<QString> originalFilename;
        std::optional<QString> topicFirestoreId;
        std::optional<nlohmann::ordered_json> sessionContextSnapshot;
        // Given only by a retry of post-processing; its presence marks the run as a retry.
        std::optional<nlohmann::ordered_json> structuredConversationsOverride;
        std::optional<QString> audioFilePath;
        std::shared_ptr<FinalizeJob> job;
        // The account generation the finalize job began under (none: the current one).
        std::optional<quint64> accountGeneration;
    };
    // Stored turns as a list of maps; blank, undecodable or any element not a map gives an empty list.
    static nlohmann::ordered_json decodeStoredTurnsTolerantly(const std::optional<QString> &text);
    static bool shouldCompressBackgroundAudio(const std::optional<QString> &audioFilePath, bool usedEphemeralAudioCache);
    // A piece of the recording written before a recovery restarted capture.
    using RecoveryAudioFragment = FinalizeRecoveryFragment;
    // The recovery recordings a stored pause snapshot lists (malformed entries are skipped).
    struct PauseSnapshotRecovery {
        bool fragmented = false;
        std::vector<RecoveryAudioFragment> fragments;
    };
    static PauseSnapshotRecovery pauseSnapshotRecovery(const QByteArray &snapshot);
    // The low-cardinality code of an issue or failure text for health reports.
    static QString sessionHealthReasonCode(const QString &text);
    // The capture diagnostics show a microphone that delivers nothing.
    static bool forensicsShowMicCaptureDead(const QVariantMap &forensics);
    // Classification of recovery failures.
    static bool isMicrophonePermissionDenial(std::exception_ptr error);
    static bool isPermissionDeniedRecoveryFailure(std::exception_ptr error);
    static bool isPreservedAudioResumeFileLayerFailure(std::exception_ptr error);

    // Where a start or resume transcribes: a cloud provider, the device, or nowhere (a cloud
    // provider without its key refused the start).
    struct CloudProviderSelection {
        bool aborted = false;
        bool useCloud = false;
        std::optional<QString> providerId;
    };

protected:
    SessionControllerRules() = default;
    ~SessionControllerRules() = default;

    // What the offline speaker separation stage leaves for the rest of a finalize job.
    struct RediarizationOutcome {
        QString candidateTranscript;
        std::optional<QString> candidateSegmentsJson;  // none: no replacement turns
        bool labelsMissing = true;
        // Which label is the app user, from the source activity log of an accepted token merge.
        std::shared_ptr<const live_session::AppUserSourceEvidence> appUserSourceEvidence;
    };
    // The rules only the controller itself applies.
    static QString validatedSessionType(const QString &type);
    static bool isBundledModelOnDisk(const QString &directory, const QString &name);
    static QString appendRawTranscriptParts(const QString &permanent, const QString &temp);
    static void appendForensics(nlohmann::ordered_json &data, const QVariantMap &forensics);
};
