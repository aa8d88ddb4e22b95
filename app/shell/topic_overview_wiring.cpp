// The topic overview service's view of the App: the language-model gateway of the user's AI
// choice, the signed-in user's language and name, the custom vocabulary and today's date.
#include "shell/topic_overview_wiring.h"
#include "shell/cloud_wiring.h"
#include "shell/topic_details_wiring.h"
#include "shell/topic_services.h"
#include "shell/topics_wiring.h"

#include "features/topics/topic_overview_service.h"

#include "core/prompts/date_context_helper.h"
#include "features/accounts/user_repository.h"
#include "features/assistant/llm_service.h"
#include "features/cloud/custom_vocabulary_controller.h"
#include "features/cloud/cloud_sync_controller.h"
#include "features/cloud/regional_firestore_service.h"
#include "features/history/session_history_controller.h"
#include "features/local_ai/ports.h"
#include "features/history/session_upload_eligibility.h"
#include "features/topics/topic_context_text.h"
#include "features/topics/topic_controller.h"
#include "runtime/account_guard.h"

#include <firebase/auth.h>
#include <firebase/firebase_app.h>

#include <QPointer>

#include <algorithm>
#include <map>
#include <set>

namespace {

// No Firebase app and no signed-in user both give nullopt, so the request then simply carries no
// user name.
std::optional<QString> signedInDisplayName() {
    firebase::FirebaseApp *app = RegionalFirestoreService::app();
    if (!app) return std::nullopt;
    const auto user = app->auth().currentUser();
    if (!user) return std::nullopt;
    return user->displayName;
}

// The weak pointer is taken by value, so it lives in the coroutine's own frame and does not depend
// on the caller's variable across the wait. Without a repository the inputs are still complete,
// with "en" as the language.
QCoro::Task<TopicOverviewRequestInputs> requestInputs(QPointer<UserRepository> users) {
    TopicOverviewRequestInputs inputs;
    inputs.languageCode = QStringLiteral("en");
    if (users) {
        QCoro::Task<QString> reading = users->getCurrentUserLanguage();
        const QString code = co_await std::move(reading);
        // An empty code keeps the default: "" leaves "en", while "de" replaces it.
        if (!code.isEmpty()) inputs.languageCode = code;
    }
    // Follows the language lookup because the prompt is built from the settled code; made earlier,
    // it would ask for English whatever the user's language.
    inputs.languagePrompt = topicOverviewLanguagePrompt(inputs.languageCode);
    inputs.vocabularyPrompt =
        vocabularyContextPrompt(QStringLiteral("correctly spelled and recognized when generating the overview"));
    // Read after the wait, so the name and the date are those of the moment the inputs are handed
    // over.
    inputs.userName = signedInDisplayName();
    inputs.temporalContext = DateContextHelper::getTemporalContext();
    co_return inputs;
}

// The gateway follows the signed-in account's AI choice: a request made for the previous account
// is not sent through the next one's.
void requireAccount(const AccountGuard::Ticket &account) {
    // Throwing rather than returning a flag ends the awaiting coroutine at once, before it reaches
    // its gateway call.
    if (!account.stillCurrent())
        throw TopicOverviewService::accountChangedError();
}

// The ticket is taken before the first wait. Taken after the gateway was made, it would belong to
// whoever is signed in by then, and the comparison could not notice a change in between.
QCoro::Task<QString> send(Request request) {
    const AccountGuard::Ticket account = AccountGuard::instance().capture();
    QCoro::Task<std::shared_ptr<LLMService>> creating = LLMService::create();
    const std::shared_ptr<LLMService> gateway = co_await std::move(creating);
    // If account A asked and B signed in while the gateway was being created, this throws and
    // nothing is sent.
    requireAccount(account);
    QCoro::Task<QString> sending = gateway->sendRequestNoStream(QStringLiteral("topic_overview"), std::move(request));
    const QString answer = co_await std::move(sending);
    co_return answer;
}

// Keeps the same order as `send`: ticket, gateway, account check, and then the request. The
// gateway stays in this frame, so it outlives the whole stream.
QCoro::Task<void> stream(Request request, std::function<void(const QString &)> onPiece, std::shared_ptr<AsyncEvent> stop) {
    const AccountGuard::Ticket account = AccountGuard::instance().capture();
    QCoro::Task<std::shared_ptr<LLMService>> creating = LLMService::create();
    const std::shared_ptr<LLMService> gateway = co_await std::move(creating);
    requireAccount(account);
    // A stop set while the gateway was being created ends the stream normally, without a piece and
    // without an error. A null `stop` skips the check. It has to come before the next statement,
    // which moves `stop` away.
    if (stop && stop->isSet()) co_return;
    QCoro::Task<void> streaming = gateway->streamRequest(std::move(request), std::move(onPiece), std::move(stop));
    co_await std::move(streaming);
}

// The topic's list rows are only candidates here; `loadTopicOverviewSessions` picks among them and
// adds what the rows lack.
QCoro::Task<std::vector<nlohmann::ordered_json>> topicContextSessions(Topic topic, bool uploadableOnly) {
    QCoro::Task<std::vector<nlohmann::ordered_json>> loading = loadTopicOverviewSessions(topicSessionRows(topic), uploadableOnly);
    co_return co_await std::move(loading);
}

QCoro::Task<void> reloadTopics(QPointer<TopicController> topics) {
    if (!topics) co_return;
    QCoro::Task<void> loading = topics->loadTopics();
    co_await std::move(loading);
}

// False also stands for a controller that is gone, so the caller can tell that nothing was stored.
// The edit assigns the overview text and its time and no other field of the topic.
QCoro::Task<bool> storeOverview(QPointer<TopicController> topics, Topic topic, QString json, QDateTime time) {
    if (!topics) co_return false;
    TopicController::TopicEdit edit;
    edit.cachedOverview = std::move(json);
    edit.overviewUpdatedAt = std::move(time);
    QCoro::Task<bool> updating = topics->updateTopic(std::move(topic), std::move(edit));
    co_return co_await std::move(updating);
}

}  // namespace

// A missing sync controller counts as enabled, which is the stricter answer: absent gives true,
// enabled gives true, disabled gives false.
bool topicOverviewUploadableOnly() {
    CloudSyncController *sync = topicServices().cloudSync;
    return !sync || sync->isCloudSyncEnabled();
}

// The candidates are taken by value because both branches move the rows out. The restricted branch
// leaves choosing and reading to `topic_background_policy`; the other keeps the order of the rows
// and completes each from the session store.
QCoro::Task<std::vector<nlohmann::ordered_json>> loadTopicOverviewSessions(std::vector<nlohmann::ordered_json> candidates,
                                                                           bool uploadableOnly) {
    using Json = nlohmann::ordered_json;
    if (uploadableOnly) {
        // Only sessions that may go to the cloud, read whole: the same choice as every topic
        // context whose results may reach it.
        const auto currentUid = [] {
            firebase::FirebaseApp *app = firebase::FirebaseApp::instance();
            return app ? app->auth().currentUid() : QString();
        };
        // The uid is passed twice, once as its value now and once as the function, so that it can
        // be asked for again after a wait.
        QCoro::Task<std::vector<Json>> reading = topic_background_policy::uploadableSessions(
            std::move(candidates), currentUid(), appTopicBackgroundPolicy(), appFullSessionReader(), currentUid, topic_context_text::kSessionsLoaded);
        co_return co_await std::move(reading);
    }
    QPointer<SessionHistoryController> history = topicServices().history;
    std::vector<Json> loaded;
    for (Json &s : candidates) {
        // Rows count towards the limit whether or not their stored session could be read. With a
        // limit of 25, a 26th candidate is neither read nor returned.
        if (int(loaded.size()) >= topic_context_text::kSessionsLoaded) break;
        const auto id = s.find("id");
        // A row with no id, or with an id that is not an integer, has no stored session to look up
        // here and goes on in its list form.
        const bool local = id != s.end() && id->is_number_integer();
        // The list's rows carry no bodies: the recap and notes come from the stored session.
        if (local && history) {
            // One unreadable session must not cost the overview the others, so the catch sits
            // inside the loop. `history` is tested anew for each row because the controller may go
            // away during a wait.
            try {
                QCoro::Task<Json> reading = history->getSession(id->get<qint64>());
                const Json full = co_await std::move(reading);
                // Only these three values are taken over; the rest of the row stays as listed. A
                // key the stored session lacks leaves the row's own value in place.
                for (const char *key : {"recap", "meeting_minutes", "session_type"})
                    if (const auto value = full.find(key); value != full.end()) s[key] = *value;
            } catch (const std::exception &) {
                // A row gone meanwhile keeps its list form.
            }
        }
        loaded.push_back(std::move(s));
    }
    co_return loaded;
}

namespace {

// The overview service's App: the gateway of the user's AI choice, the user's language and name,
// and the topic controller start-up made (both held weakly).
class AppTopicOverviewSources final : public TopicOverviewService::Sources {
public:
    AppTopicOverviewSources(QPointer<TopicController> topics, QPointer<UserRepository> users)
        : topics_(std::move(topics)), users_(std::move(users)) {}

    // The leading `::` is needed here and in the overrides below: inside the class the plain name
    // finds the member itself, which hides the free function.
    QCoro::Task<TopicOverviewRequestInputs> requestInputs() override { return ::requestInputs(users_); }
    QCoro::Task<QString> send(Request request) override { return ::send(std::move(request)); }
    QCoro::Task<void> stream(Request request, std::function<void(const QString &)> onPiece, std::shared_ptr<AsyncEvent> stop) override {
        return ::stream(std::move(request), std::move(onPiece), std::move(stop));
    }
    std::vector<Topic> topics() const override { return topics_ ? topics_->topics() : std::vector<Topic>(); }
    QCoro::Task<void> loadTopics() override { return reloadTopics(topics_); }
    // The topic is ignored, as the answer depends on cloud sync alone.
    bool uploadableOnly(const Topic &) const override { return topicOverviewUploadableOnly(); }
    QCoro::Task<std::vector<nlohmann::ordered_json>> contextSessions(Topic topic, bool uploadableOnly) override {
        return topicContextSessions(std::move(topic), uploadableOnly);
    }
    QCoro::Task<bool> storeOverview(Topic topic, QString json, QDateTime time) override {
        return ::storeOverview(topics_, std::move(topic), std::move(json), std::move(time));
    }

private:
    const QPointer<TopicController> topics_;
    const QPointer<UserRepository> users_;
};

}  // namespace

// The raw pointers become weak ones on the way in, so a null argument and a controller destroyed
// later are handled alike.
std::shared_ptr<TopicOverviewService::Sources> topicOverviewSources(TopicController *topics, UserRepository *users) {
    return std::make_shared<AppTopicOverviewSources>(topics, users);
}
