/*
 * Generates session recaps on request and stores them, for team topic sessions through a scope and
 * for personal ones by local id. A team save goes from the recap service into the scope, which
 * writes through the history store on the condition that the session is still filed under the
 * expected topic. A write refused for that reason travels back as an exception and ends as false,
 * while other failures reach the caller as they are. The services are looked up at each call, so
 * nothing here keeps them alive.
 */
#include "shell/session_recap_wiring.h"

#include "features/history/session_history_controller.h"
#include "features/meeting_ai/meeting_summary_service.h"
#include "features/topics/ports.h"
#include "features/topics/team_topic_session_writes_ports.h"
#include "shell/shell_services.h"

#include <QPointer>

#include <stdexcept>

using Json = nlohmann::ordered_json;

namespace {

// The services the recaps use, read as start-up named them when used, each here alone.
SessionHistoryController *sessionStore() { return ShellServicesHost::app().services().store; }
MeetingSummaryService *summaries() { return ShellServicesHost::app().services().summaries; }

// Binds one session, topic and organisation at construction, so the code that saves through it
// needs to know none of these ids.
class HistoryTeamArtifactScope final : public topics::TeamArtifactScope {
public:
    HistoryTeamArtifactScope(QString sessionCloudId, QString topicCloudId, QString orgId)
        : sessionCloudId_(std::move(sessionCloudId)), topicCloudId_(std::move(topicCloudId)), orgId_(std::move(orgId)) {}

    QCoro::Task<void> saveTeamArtifact(std::optional<QString> title, std::optional<QString> recap, std::optional<QString> minutes) override {
        // With any of the three ids empty the topic condition cannot be stated, so the result
        // counts as discarded. This comes before the store lookup: an empty id is reported as
        // discarded even when the store is missing too.
        if (sessionCloudId_.isEmpty() || topicCloudId_.isEmpty() || orgId_.isEmpty()) throw topics::SessionArtifactDiscarded();
        // Without the store nothing can be written: a failure the user is told of, not a silent drop.
        QPointer<SessionHistoryController> history = sessionStore();
        if (!history) throw std::runtime_error("Session history is not available");
        SessionHistoryController::SessionUpdate update;
        update.title = std::move(title);
        update.recap = std::move(recap);
        update.meetingMinutes = std::move(minutes);
        // The history store writes only while the session is still filed under this team topic.
        update.expectedTopicFirestoreId = topicCloudId_;
        update.expectedTopicOrgId = orgId_;
        // The store's exception and the topics one are different types, and callers of the scope
        // catch the second. The flag translates between them, with the new throw made after the
        // handler has been left. Other exceptions pass through unchanged.
        bool discarded = false;
        try {
            QCoro::Task<void> writing = history->updateSession(QVariant(sessionCloudId_), std::move(update));
            co_await std::move(writing);
        } catch (const ::SessionArtifactDiscarded &) {
            discarded = true;
        }
        if (discarded) throw topics::SessionArtifactDiscarded();
    }

private:
    QString sessionCloudId_;
    QString topicCloudId_;
    QString orgId_;
};

}  // namespace

std::shared_ptr<topics::TeamArtifactScope> session_recap::teamArtifactScope(QString sessionCloudId, QString topicCloudId, QString orgId) {
    return std::make_shared<HistoryTeamArtifactScope>(std::move(sessionCloudId), std::move(topicCloudId), std::move(orgId));
}

// Turns the discarded exception into a return value: true when the save completed, false when it
// was discarded. A missing service or store still throws, so false never stands for a technical
// failure.
QCoro::Task<bool> session_recap::saveTeamManualRecap(QString sessionCloudId, QString topicCloudId, QString orgId, QString recap,
                                                     std::optional<QString> title) {
    QPointer<MeetingSummaryService> service = summaries();
    if (!service) throw std::runtime_error("MeetingSummaryService not registered");
    std::shared_ptr<topics::TeamArtifactScope> scope = teamArtifactScope(std::move(sessionCloudId), std::move(topicCloudId), std::move(orgId));
    bool discarded = false;
    try {
        // With a scope the local id is not used.
        QCoro::Task<void> saving = service->saveManualRecap(0, std::move(recap), std::move(scope), std::move(title));
        co_await std::move(saving);
    } catch (const topics::SessionArtifactDiscarded &) {
        discarded = true;
    }
    co_return !discarded;
}

// The missing service is reported through the task, so the exception appears when the result is
// awaited and not at the call.
QCoro::Task<Json> session_recap::generateManualRecap(MeetingSummaryRequest request) {
    QPointer<MeetingSummaryService> service = summaries();
    if (!service) throw std::runtime_error("MeetingSummaryService not registered");
    auto generating = service->generateSummary(std::move(request));
    co_return co_await std::move(generating);
}

QCoro::Task<bool> session_recap::savePersonalManualRecap(std::optional<qint64> localId, QString recap, std::optional<QString> title) {
    QPointer<MeetingSummaryService> service = summaries();
    if (!service) throw std::runtime_error("MeetingSummaryService not registered");
    // Checked before anything is sent to the service, so a session known only by a cloud id fails
    // without a partial write.
    if (!localId) throw std::runtime_error("The session has no local id to store its recap under");
    // The null scope marks this as a save by local id, the reverse of the team save, which passes
    // a scope and 0. The result is only ever true, because failures throw.
    auto saving = service->saveManualRecap(*localId, std::move(recap), nullptr, std::move(title));
    co_await std::move(saving);
    co_return true;
}

namespace {

// The details screens' regenerations over the registered recap service; the shown key is the one the
// screen sets.
class AppManualRecapSources final : public ManualRecapRegenerator::Sources {
public:
    QCoro::Task<nlohmann::ordered_json> generate(MeetingSummaryRequest request) override {
        return session_recap::generateManualRecap(std::move(request));
    }
    QCoro::Task<bool> save(QVariant sessionId, QString recap, std::optional<QString> title) override {
        // Decides by conversion whether the id is a local one: the number 12 or the text "12"
        // gives 12, while text such as "abc" clears the flag. The id is then passed as nullopt,
        // and the save throws for lack of a local id.
        bool isLocalId = false;
        const qint64 localId = sessionId.toLongLong(&isLocalId);
        return session_recap::savePersonalManualRecap(isLocalId ? std::optional<qint64>(localId) : std::nullopt, std::move(recap),
                                                      std::move(title));
    }
    std::optional<QString> shownKey() override { return std::nullopt; }
};

}  // namespace

// Each call makes a new object; it has no state, so separate instances behave alike.
std::shared_ptr<ManualRecapRegenerator::Sources> manualRecapRegenerationSources() { return std::make_shared<AppManualRecapSources>(); }
