#pragma once

// One language-model clean-up of a stored session transcript. Sessions stored as speaker turns
// with a real speaker are cleaned turn by turn in JSON batches (speakers never change); anything
// else is cleaned as flat text, whole or in segments, where the model may also tidy the speaker
// labels. While a job runs the service publishes progress and a live preview of the cleaned text.
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <variant>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include "features/assistant/ports.h"
#include "runtime/registered_service.h"
#include "core/models/transcript_turn.h"
#include "runtime/async_event.h"

struct TranscriptCleanupResult {
    QString cleanedTranscript;
    std::optional<TranscriptTurnList> cleanedSegments;  // nullopt on the flat path
};

// The user's vocabulary as the clean-up prompts read it.
struct TranscriptCleanupVocabulary {
    bool enabled = false;
    int termCount = 0;
    QString forPostProcessing;
};

// The finished job's record for the crash-report log ("Transcript cleanup finished").
struct TranscriptCleanupTelemetry {
    using Attribute = std::variant<QString, qint64>;
    using Attributes = std::map<QString, Attribute>;
    // Replaceable sink (tests); empty: the crash-report client's structured log at info level.
    static std::function<void(const QString &message, const Attributes &attributes)> sink;
    static void recordJobFinished(const Attributes &attributes);
};

class TranscriptCleanerService : public QObject, public RegisteredService {
    Q_OBJECT
    Q_PROPERTY(double progress READ progress NOTIFY progressChanged)
    Q_PROPERTY(int currentPart READ currentPart NOTIFY partsChanged)
    Q_PROPERTY(int totalParts READ totalParts NOTIFY partsChanged)
public:
    using SessionMap = nlohmann::ordered_json;

    // What the job reads from its neighbours besides the model; the shell implements it.
    class Sources {
    public:
        virtual ~Sources() = default;
        // nullopt: no vocabulary service is registered.
        virtual std::optional<TranscriptCleanupVocabulary> vocabulary() const = 0;
        virtual QCoro::Task<std::optional<SessionMap>> fullSessionData(std::optional<qint64> localId, std::optional<QString> cloudId) = 0;
        // The flat clean-up prompt, and the language-model provider's name for the telemetry.
        virtual QString basePrompt() const = 0;
        virtual QString providerName() const = 0;
    };

    // `models` sends the clean-up requests (the App's: the language-model gateway); neither may be
    // null.
    TranscriptCleanerService(std::shared_ptr<assistant::ModelRequests> models, std::shared_ptr<Sources> sources,
                             QObject *parent = nullptr);
    ~TranscriptCleanerService() override;

    double progress() const { return progress_; }
    int currentPart() const { return currentPart_; }
    int totalParts() const { return totalParts_; }
    bool isClosed() const { return closed_; }

    // Cleans `session` (the full session map). `isAbandoned` says when the caller no longer wants the
    // result; setting `withdrawn` also ends the job's model requests in flight.
    QCoro::Task<TranscriptCleanupResult> cleanSessionTranscript(SessionMap session, std::function<bool()> isAbandoned,
                                                                std::optional<QString> translationLanguage,
                                                                std::shared_ptr<AsyncEvent> withdrawn = {});

    void onClose() override;

signals:
    void progressChanged();
    void partsChanged();
    // A complete preview text (not a delta).
    void transcriptUpdate(const QString &text);

private:
    struct Job;
    QCoro::Task<TranscriptCleanupResult> cleanJob(std::shared_ptr<Job> job, SessionMap session,
                                                  std::optional<QString> translationLanguage);
    QCoro::Task<TranscriptCleanupResult> cleanStructured(std::shared_ptr<Job> job, SessionMap session, TranscriptTurnList turns,
                                                         std::optional<QString> translationLanguage);
    QCoro::Task<QString> cleanFlat(std::shared_ptr<Job> job, QString transcript, std::optional<QString> firestoreId,
                                   std::optional<qint64> sessionId, std::optional<QString> translationLanguage);
    QCoro::Task<QString> processSegment(std::shared_ptr<Job> job, std::shared_ptr<assistant::ModelGateway> llm, QString prompt,
                                        int outputTokens, QString streamPrefix, bool trimLeadingWhitespace);
    void emitFlatText(const QString &piece);
    void publish(const QString &text);
    void setProgress(double value);
    void setParts(int current, int total);

    std::shared_ptr<assistant::ModelRequests> models_;
    std::shared_ptr<Sources> sources_;
    double progress_ = 0.0;
    int currentPart_ = 0;
    int totalParts_ = 0;
    bool accumulatesFlatText_ = false;
    QString flatText_;
    bool closed_ = false;
};
