// Team topics in the App's topic pickers, over the team topic controller start-up named.
#include "shell/team_topic_choice_wiring.h"

#include "features/history/session_history_controller.h"
#include "features/history/session_upload_eligibility.h"
#include "features/cloud/cloud_sync_controller.h"
#include "features/live_session/session_controller.h"
#include "features/topics/shared_topic_controller.h"
#include "features/topics/shared_topic_delegate.h"
#include "features/topics/team_topic_prompts.h"
#include "features/topics/team_topic_upload.h"
#include "l10n/localization_manager.h"
#include "shell/topic_services.h"
#include "ui/theme/toast_service.h"

#include <QPointer>

#include <firebase/auth.h>
#include <firebase/firebase_app.h>

namespace team_topic_choice {

namespace {

// The team's topics, each as `present` gives it; none while team topics are unavailable.
std::vector<Topic> teamTopics(Topic (SharedTopicDelegate::*present)() const) {
    std::vector<Topic> out;
    SharedTopicController *team = topicServices().teamTopics;
    if (!team || !team->available()) return out;
    for (const SharedTopic &topic : team->topics()) out.push_back((SharedTopicDelegate(team, topic).*present)());
    return out;
}

// Turns cloud sync on for the signed-in member; throws when it could not.
std::function<QCoro::Task<void>()> appEnableCloudSync() {
    return []() -> QCoro::Task<void> {
        QPointer<CloudSyncController> cloudSync = topicServices().cloudSync;
        if (!cloudSync) throw std::runtime_error("Cloud sync is not available");
        QCoro::Task<void> enabling = cloudSync->setCloudSyncEnabled(true);
        co_await std::move(enabling);
        if (!cloudSync || !cloudSync->isCloudSyncEnabled()) throw std::runtime_error("Cloud sync stayed off");
    };
}

// The signed-in uid, the stored upload permissions of the session store and the session being
// recorded, as start-up named them.
class AppTeamTopicRules final : public team_topic_upload::Rules {
public:
    QString uid() const override {
        firebase::FirebaseApp *app = firebase::FirebaseApp::instance();
        return app ? app->auth().currentUid() : QString();
    }
    QCoro::Task<bool> mayUpload(QString uid, std::optional<qint64> localId, std::optional<QString> cloudId, bool storedOnly) override {
        QPointer<SessionHistoryController> history = topicServices().history;
        if (!history) throw std::runtime_error("No session store");
        SessionUploadEligibility &eligibility = history->uploadEligibility();
        QCoro::Task<bool> asking = storedOnly ? eligibility.hasStoredPermission(std::move(uid), localId, std::move(cloudId))
                                              : eligibility.mayUpload(std::move(uid), localId, std::move(cloudId));
        co_return co_await std::move(asking);
    }
    std::optional<team_topic_upload::Session> liveSession() const override {
        SessionController *session = topicServices().session;
        SessionHistoryController *history = topicServices().history;
        if (!session || !session->isActive() || !history) return std::nullopt;
        return history->currentSession();
    }
};

// The checks and questions before sessions join a team topic: appTeamTopicRules, the team
// readiness, the window's prompts and toasts.
class AppTeamTopicPreparation final : public team_topic_upload::Preparation {
public:
    explicit AppTeamTopicPreparation(SharedTopicController *controller) : team_(controller) {}
    std::shared_ptr<team_topic_upload::Rules> rules() const override { return rules_; }
    QCoro::Task<bool> prepare(std::function<QCoro::Task<bool>()> confirmNotice) override {
        return SharedTopicDelegate::prepare(team_.data(), appEnableCloudSync(), std::move(confirmNotice));
    }
    QCoro::Task<bool> confirmSharingNotice() override { return SharedTopicDelegate::confirmSharingNotice(); }
    void warn(const QString &text) override { ToastService::showWarning(text); }
    QCoro::Task<bool> uploadDialog(TeamTopicPrompts::Upload upload) override { return TeamTopicPrompts::instance().upload(std::move(upload)); }

private:
    const QPointer<SharedTopicController> team_;
    const std::shared_ptr<team_topic_upload::Rules> rules_ = appTeamTopicRules();
};

}  // namespace

std::shared_ptr<team_topic_upload::Rules> appTeamTopicRules() { return std::make_shared<AppTeamTopicRules>(); }

std::vector<Topic> assignmentTopics() { return teamTopics(&SharedTopicDelegate::assignmentPresentation); }

std::vector<Topic> presentedTopics() { return teamTopics(&SharedTopicDelegate::presentation); }

namespace {

// The team topic controller when `topic` is one the member's own organisation still lists; else
// null, after a warning.
SharedTopicController *listingController(const Topic &topic) {
    SharedTopicController *team = topicServices().teamTopics;
    const QString topicId = topic.firestoreId.value_or(QString());
    if (!team || topicId.isEmpty() || team->access().orgId != topic.orgId || !team->topicById(topicId)) {
        ToastService::showWarning(LocalizationManager::currentOrEnglish().sharedTopicUnavailable());
        return nullptr;
    }
    return team;
}

}  // namespace

QCoro::Task<bool> prepare(Topic topic) {
    if (!topic.orgId) co_return true;
    SharedTopicController *team = listingController(topic);
    if (!team) co_return false;
    QCoro::Task<bool> preparing = SharedTopicDelegate::prepare(team, appEnableCloudSync());
    co_return co_await std::move(preparing);
}

QCoro::Task<bool> prepare(Topic topic, std::vector<Session> sessions, const QObject &asker,
                          std::function<QCoro::Task<void>(Session)> assignConfirmed, std::function<void()> onConfirmedComplete) {
    if (sessions.empty() || !topic.orgId) {
        QCoro::Task<bool> preparing = prepare(std::move(topic));
        co_return co_await std::move(preparing);
    }
    SharedTopicController *team = listingController(topic);
    if (!team) co_return false;
    // `asker` is read before the first wait: the preparation follows it from here.
    QCoro::Task<bool> preparing = team_topic_upload::prepareTeamTopicUpload(std::make_shared<AppTeamTopicPreparation>(team), asker, std::move(assignConfirmed),
                                                                            std::move(onConfirmedComplete), std::move(sessions), topic.name);
    co_return co_await std::move(preparing);
}

}  // namespace team_topic_choice
