// Team topics in the App's topic pickers, over the registered team topic controller.
#include "shell/team_topic_choice_wiring.h"

#include "features/cloud/cloud_sync_controller.h"
#include "features/history/session_history_controller.h"
#include "features/history/session_upload_eligibility.h"
#include "features/live_session/session_controller.h"
#include "features/live_session/start_sheet_controller.h"
#include "features/topics/shared_topic_controller.h"
#include "features/topics/shared_topic_delegate.h"
#include "l10n/localization_manager.h"
#include "runtime/logger.h"
#include "runtime/service_registry.h"
#include "features/periphery/modal_prompt_host.h"
#include "ui/theme/toast_service.h"

#include <QPointer>

#include <memory>

#include <firebase/auth.h>
#include <firebase/firebase_app.h>

namespace team_topic_choice {

namespace {

UploadConfirmation &installedConfirmation() {
    static UploadConfirmation confirmation;
    return confirmation;
}

std::optional<QString> textOf(const Session &session, const char *key) {
    const auto it = session.find(key);
    if (it == session.end() || it->is_null()) return std::nullopt;
    if (it->is_string()) return QString::fromStdString(it->get<std::string>());
    if (it->is_number_integer()) return QString::number(it->get<qint64>());
    return std::nullopt;
}

// The session being recorded on this device.
bool isLive(const Session &session) {
    SessionController *live = registry().find<SessionController>();
    SessionHistoryController *history = registry().find<SessionHistoryController>();
    if (!live || !live->isActive() || !history || !history->currentSession()) return false;
    const Session &current = *history->currentSession();
    if (const std::optional<QString> cloudId = textOf(session, "firestore_id"); cloudId && !cloudId->isEmpty())
        return textOf(current, "firestore_id") == cloudId;
    const std::optional<QString> localId = textOf(session, "id");
    return localId && textOf(current, "id") == localId;
}

// Whether the session may not go to the cloud now (also signed out, or when the check fails).
QCoro::Task<bool> needsUpload(Session session) {
    try {
        firebase::FirebaseApp *app = firebase::FirebaseApp::instance();
        const QString uid = app ? app->auth().currentUid() : QString();
        QPointer<SessionHistoryController> history = registry().find<SessionHistoryController>();
        if (uid.isEmpty() || !history) co_return true;
        std::optional<qint64> localId;
        if (const auto it = session.find("id"); it != session.end() && it->is_number_integer()) localId = it->get<qint64>();
        const std::optional<QString> cloudId = textOf(session, "firestore_id");
        auto asking = history->uploadEligibility().mayUpload(uid, localId, cloudId);
        co_return !co_await std::move(asking);
    } catch (const std::exception &e) {
        logger().w(QStringLiteral("[TeamTopics] Upload permission not read"), e);
        co_return true;
    }
}

QCoro::Task<bool> confirmInWindow(QString title, QString body, QString action) {
    const QVariantMap arguments{{QStringLiteral("title"), title},
                                {QStringLiteral("message"), body},
                                {QStringLiteral("confirm"), action},
                                {QStringLiteral("cancel"), LocalizationManager::currentOrEnglish().cancel()},
                                {QStringLiteral("destructive"), false}};
    auto asking = ModalPromptHost::instance().show(QStringLiteral("confirmAction"), arguments);
    const QString answer = co_await std::move(asking);
    co_return answer == QLatin1String("confirm");
}

QCoro::Task<bool> confirmSharingNotice() {
    const AppLocalizations t = LocalizationManager::currentOrEnglish();
    auto asking = confirmInWindow(t.sharedTopicNoticeTitle(), t.sharedTopicNoticeBody(), t.sharedTopicStartConfirm());
    co_return co_await std::move(asking);
}

QCoro::Task<bool> enableCloudSync() {
    const AppLocalizations t = LocalizationManager::currentOrEnglish();
    auto asking = confirmInWindow(t.sharedTopicSyncTitle(), t.sharedTopicSyncBody(), t.sharedTopicSyncEnable());
    if (!co_await std::move(asking)) co_return false;
    try {
        QPointer<CloudSyncController> sync = registry().find<CloudSyncController>();
        if (!sync) co_return false;
        auto enabling = sync->setCloudSyncEnabled(true);
        co_await std::move(enabling);
        QPointer<SharedTopicController> team = registry().find<SharedTopicController>();
        if (!team) co_return false;
        auto reloading = team->reload();
        co_await std::move(reloading);
        co_return team && team->canAdd();
    } catch (const std::exception &e) {
        logger().w(QStringLiteral("[TeamTopics] Cloud sync not turned on"), e);
        ToastService::showWarning(t.sharedTopicPolicyBlocked());
        co_return false;
    }
}

// Team topics usable, cloud sync on (offered), the sharing notice confirmed once (through
// `confirmNotice`, else the plain notice).
QCoro::Task<bool> prepareTeam(SharedTopicController::AsyncAnswer confirmNotice) {
    QPointer<SharedTopicController> team = registry().find<SharedTopicController>();
    if (!team) co_return false;
    if (!team->available()) {
        const AppLocalizations t = LocalizationManager::currentOrEnglish();
        const bool blocked = team->access().policy == SharedTopicPolicy::EnforceOff;
        ToastService::showWarning(blocked ? t.sharedTopicPolicyBlocked() : t.sharedTopicUnavailable());
        co_return false;
    }
    auto preparing = team->prepareSelection(confirmNotice ? std::move(confirmNotice) : SharedTopicController::AsyncAnswer(&confirmSharingNotice),
                                            &enableCloudSync);
    co_return co_await std::move(preparing);
}

struct UploadRun {
    Topic topic;
    std::vector<Session> sessions;
    std::function<QCoro::Task<void>(Session)> assignConfirmed;
    std::function<void()> onConfirmedComplete;
    bool confirmationShown = false;
};

// With `notice`, in the sharing notice's place (the first choice of a team topic).
QCoro::Task<bool> confirmOrNotice(std::shared_ptr<UploadRun> run, bool notice) {
    std::vector<Session> needing;
    for (const Session &session : run->sessions) {
        auto checking = needsUpload(session);
        if (co_await std::move(checking)) needing.push_back(session);
    }
    const AppLocalizations t = LocalizationManager::currentOrEnglish();
    if (needing.empty()) {
        if (!notice) co_return true;
        auto asking = confirmSharingNotice();
        co_return co_await std::move(asking);
    }
    for (const Session &session : needing)
        if (isLive(session)) {
            ToastService::showWarning(t.teamTopicLiveSessionHint());
            co_return false;
        }
    const UploadConfirmation confirmation = installedConfirmation();
    if (!confirmation || !run->assignConfirmed) {
        // Nothing here may upload them: they stay on this device and out of the team topic.
        ToastService::showWarning(t.teamTopicUploadConfirmTitle(run->topic.name), ToastService::described(t.teamTopicUploadConfirmBody()));
        co_return false;
    }
    run->confirmationShown = true;
    auto confirming = confirmation(run->topic, run->sessions, int(needing.size()), run->assignConfirmed);
    const bool done = co_await std::move(confirming);
    if (done && run->onConfirmedComplete) run->onConfirmedComplete();
    co_return done;
}

}  // namespace

std::vector<Topic> assignmentTopics() {
    std::vector<Topic> out;
    SharedTopicController *team = registry().find<SharedTopicController>();
    if (!team || !team->available()) return out;
    for (const SharedTopic &topic : team->topics()) out.push_back(SharedTopicDelegate(team, topic).assignmentPresentation());
    return out;
}

std::vector<Topic> presentedTopics() {
    std::vector<Topic> out;
    SharedTopicController *team = registry().find<SharedTopicController>();
    if (!team || !team->available()) return out;
    for (const SharedTopic &topic : team->topics()) out.push_back(SharedTopicDelegate(team, topic).presentation());
    return out;
}

void setUploadConfirmation(UploadConfirmation confirmation) { installedConfirmation() = std::move(confirmation); }

void installStartSheetTeamTopics() {
    StartSheetController::AppTeamTopics team;
    team.topics = [] {
        std::vector<SheetTopic> out;
        for (const Topic &t : assignmentTopics())
            out.push_back({std::nullopt, t.firestoreId.value_or(QString()), t.orgId.value_or(QString()), t.name, QString(),
                           t.color.value_or(QString()), t.iconName.value_or(QString())});
        return out;
    };
    team.prepare = [](SheetTopic chosen) -> QCoro::Task<bool> {
        for (const Topic &t : assignmentTopics())
            if (t.orgId == chosen.orgId && t.firestoreId == chosen.firestoreId) co_return co_await prepare(t, {}, {}, {});
        co_return false;
    };
    StartSheetController::installAppTeamTopics(std::move(team));
}

QCoro::Task<bool> prepare(Topic topic, std::vector<Session> sessions, std::function<QCoro::Task<void>(Session)> assignConfirmed,
                          std::function<void()> onConfirmedComplete) {
    if (!topic.orgId) co_return true;
    {
        SharedTopicController *team = registry().find<SharedTopicController>();
        const QString topicId = topic.firestoreId.value_or(QString());
        if (!team || topicId.isEmpty() || !team->topicById(topicId) || team->access().orgId != topic.orgId) co_return false;
    }
    if (sessions.empty()) {
        auto preparing = prepareTeam({});
        co_return co_await std::move(preparing);
    }
    auto run = std::make_shared<UploadRun>();
    run->topic = std::move(topic);
    run->sessions = std::move(sessions);
    run->assignConfirmed = std::move(assignConfirmed);
    run->onConfirmedComplete = std::move(onConfirmedComplete);
    // The upload confirmation, when one is needed, takes the place of the sharing notice.
    auto preparing = prepareTeam([run]() { return confirmOrNotice(run, true); });
    if (!co_await std::move(preparing)) co_return false;
    if (!run->confirmationShown) {
        auto checking = confirmOrNotice(run, false);
        if (!co_await std::move(checking)) co_return false;
    }
    co_return !run->confirmationShown;
}

}  // namespace team_topic_choice
