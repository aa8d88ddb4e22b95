#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "core/topic_overview/topic_overview_request.h"
#include "core/topic_overview/topic_overview_response.h"
#include "core/topic_overview/topic_overview_stream_decoder.h"
#include "features/assistant/ports.h"
#include "features/topics/topic_ports.h"
#include "runtime/async_event.h"

class LLMException;

// Makes topic overviews through the language-model gateway (intent "topic_overview", at most
// 8192 output tokens): in one piece, or streamed section by section. Keeps no per-request state.
class TopicOverviewService : public QObject {
    Q_OBJECT
public:
    static constexpr int kMaxOutputTokens = 8192;
    static constexpr auto kStreamInactivityLimit = std::chrono::seconds(120);

    // What the service asks of the App.
    class Sources {
    public:
        virtual ~Sources() = default;
        // The request's surroundings: language code and instruction, vocabulary, user name, date.
        virtual QCoro::Task<TopicOverviewRequestInputs> requestInputs() = 0;
        // The whole answer of a one-shot request.
        virtual QCoro::Task<QString> send(Request request) = 0;
        // The answer's pieces as they arrive; setting `stop` ends the stream quietly.
        virtual QCoro::Task<void> stream(Request request, std::function<void(const QString &piece)> onPiece, std::shared_ptr<AsyncEvent> stop) = 0;

        // The background regeneration's view of the topics: the controller's list and its reload,
        // whether only sessions that may go to the cloud may feed the topic (cloud sync on), the
        // topic's context sessions (newest first, at most 25, with their recaps and notes), and
        // the cache write (true when stored).
        virtual std::vector<Topic> topics() const = 0;
        virtual QCoro::Task<void> loadTopics() = 0;
        virtual bool uploadableOnly(const Topic &topic) const = 0;
        virtual QCoro::Task<std::vector<nlohmann::ordered_json>> contextSessions(Topic topic, bool uploadableOnly) = 0;
        virtual QCoro::Task<bool> storeOverview(Topic topic, QString json, QDateTime time) = 0;
    };

    // A null `sources` is refused (std::invalid_argument).
    explicit TopicOverviewService(std::shared_ptr<Sources> sources, QObject *parent = nullptr);

    // Throws the gateway's error, "Topic overview response was not valid JSON" for broken JSON and
    // "Topic overview response was empty" for an answer without paragraphs or sections.
    QCoro::Task<TopicOverviewResponse> generateOverview(std::optional<QString> sessionType, int sessionCount, QString sessionsContext,
                                                        QString topicName);
    // Hands every update to `onUpdate` and answers the finished overview. Throws the gateway's
    // error, "Topic overview generation timed out" after 120 s without a piece, the decoder's parse
    // error (also for an answer that ends before the overview closed), and a cancellation when
    // `stop` is set or another account signed in meanwhile (both forms).
    QCoro::Task<TopicOverviewResponse> streamOverview(std::optional<QString> sessionType, int sessionCount, QString sessionsContext,
                                                      QString topicName, std::function<void(const TopicOverviewStreamUpdate &)> onUpdate,
                                                      std::shared_ptr<AsyncEvent> stop = {});

    // Generates the topic's overview from its sessions and caches it on the topic (after a session
    // of the topic ended). Never throws: the topic after the attempt, or none when it failed or the
    // account changed meanwhile.
    QCoro::Task<std::optional<Topic>> regenerateAndCache(std::optional<QString> topicCloudId, std::optional<qint64> topicId);

    // The cancellation of an overview made for an account that is no longer signed in.
    static LLMException accountChangedError();

    // Plain paragraphs of a prose answer (blank-line separated); none for what looks like broken JSON.
    static std::optional<QStringList> salvageLegacyParagraphs(const QString &text);

private:
    QCoro::Task<TopicOverviewRequestPayload> buildRequest(std::optional<QString> sessionType, int sessionCount, QString sessionsContext,
                                                          QString topicName);
    static Request requestOf(const TopicOverviewRequestPayload &payload, bool stream);

    std::shared_ptr<Sources> sources_;
};
