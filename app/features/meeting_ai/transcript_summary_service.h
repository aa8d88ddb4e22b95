#pragma once

#include "core/models/transcript_summary_state.h"

#include <QObject>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

struct Request;

namespace assistant {
class ModelRequests;
}

// The rolling summary of a long live transcript. Once 15,000 characters lie beyond what is
// summarized, the next stretch (at most 10,000 characters, ending at a clean boundary and at least
// 5,000 characters before the live end) is summarized by the language model ("transcript_summary")
// and appended to the summary so far; live-suggestion requests then carry the summary and only the
// transcript after it. The state lives in the live session's local row.
class TranscriptSummaryService : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 kTriggerChars = 15'000;
    static constexpr qint64 kMinTailChars = 5'000;
    static constexpr qint64 kMaxChunkChars = 10'000;
    static constexpr qint64 kBoundaryWindowChars = 200;
    static constexpr int kMaxOutputTokens = 2'000;

    // Sends one whole-answer request and completes with the answer; failures are LLMExceptions.
    using SendRequest = std::function<QCoro::Task<QString>(QString intent, Request request)>;
    // Stores a new state; awaited before the chunk's result is returned.
    using StateCallback = std::function<QCoro::Task<void>(TranscriptSummaryState)>;

    // What the maintenance step reads and writes of the live session.
    class LiveSession {
    public:
        virtual ~LiveSession() = default;
        // The live session's local row (keys "id", "firestore_id", "transcript_summary_state"), or none.
        virtual std::optional<nlohmann::ordered_json> currentSession() const = 0;
        // The speech engine's full live transcript.
        virtual QString liveTranscript() const = 0;
        // Writes the state's stored text into the current row (local and in memory).
        virtual QCoro::Task<void> storeCurrentState(QString stateText) = 0;
        // The English name of the user's app language ("English", "German", ...).
        virtual QCoro::Task<QString> preferredLanguage() = 0;
    };

    // Whole answers through the gateway `models` opens for the user's AI choice, over the given
    // live session; a null `models` or `live` throws std::invalid_argument.
    TranscriptSummaryService(std::shared_ptr<assistant::ModelRequests> models, std::shared_ptr<LiveSession> live, QObject *parent = nullptr);
    TranscriptSummaryService(SendRequest send, std::shared_ptr<LiveSession> live, QObject *parent = nullptr);

    // The effective transcript: the summary and the transcript after its position when the
    // transcript is over 15,000 characters and the state fits it, else the transcript itself.
    static TranscriptContext getContextForLLM(const QString &transcript, const std::optional<TranscriptSummaryState> &state);
    // The same with the state stored in the current session's row (none when unreadable).
    TranscriptContext contextForCurrentSession(const QString &transcript) const;

    // Whether at least 15,000 characters lie beyond the state's position (a stale state counts as none).
    static bool shouldGenerateSummary(const std::optional<TranscriptSummaryState> &state, const QString &transcript);
    // Where a chunk starting at `startPosition` ends, or none when there is nothing to summarize.
    static std::optional<qint64> computeChunkEndPosition(const QString &transcript, qint64 startPosition);
    // The session key of a row: its cloud id as text, else its local id as text; empty without either.
    static QString sessionKeyOf(const nlohmann::ordered_json &row);
    // The stored state of a row, none when absent or unreadable.
    static std::optional<TranscriptSummaryState> storedStateOf(const nlohmann::ordered_json &row);

    bool isGenerationInProgress(const QString &sessionKey) const;

    // Summarizes the next chunk and awaits `onStateUpdated` with the new state before returning it.
    // None when a chunk of this key is already running, nothing is due, or the request failed;
    // never throws.
    QCoro::Task<std::optional<TranscriptSummaryState>> generateSummaryChunk(std::optional<TranscriptSummaryState> state,
                                                                            QString transcript, QString language,
                                                                            StateCallback onStateUpdated, QString sessionKey);

    // The maintenance step after each coach request: starts a chunk for the current session when
    // one is due and returns at once. The chunk's state is stored only while the current row still
    // has the chunk's session key.
    void maybeGenerateSummary();

    // The one user message of a summary request.
    static QString buildPrompt(const QString &segment, const QString &summarySoFar, const QString &language);

private:
    QCoro::Task<void> runMaintenance();
    QCoro::Task<QString> requestSummary(QString segment, QString summarySoFar, QString language);
    QCoro::Task<void> storeIfStillCurrent(QString sessionKey, TranscriptSummaryState state);

    SendRequest send_;
    std::shared_ptr<LiveSession> live_;
    QSet<QString> inProgress_;
};

namespace meeting_ai {
// Start-up names the App's rolling summary, which the meeting AI's ports act on (held weakly: none
// named, or gone, reads as no summary).
void nameAppTranscriptSummary(TranscriptSummaryService *summary);
}  // namespace meeting_ai
