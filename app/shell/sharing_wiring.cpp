/*
 * Connects the sharing services, controllers and screens to the rest of the App through small
 * adapter classes that implement the interfaces those parts ask for. Start-up stores its services
 * in one process-wide record, and the free functions answer the screens' questions from it. The
 * share service's, upload's and link screen's adapters keep their own copy of the service set they
 * were built with, while the team sheet reads the shared record when it acts. The management
 * section looks services up in the registry instead. Services are held by QPointer, so a destroyed
 * one reads as null, and the adapters test for that before use.
 */
#include "shell/sharing_wiring.h"

#include "features/accounts/app_navigator.h"
#include "features/accounts/authentication_repository.h"
#include "features/cloud/callable_service.h"
#include "features/cloud/cloud_sync_controller.h"
#include "features/cloud/org_cloud_sync_policy_service.h"
#include "features/cloud/regional_firestore_service.h"
#include "features/chat/chat_history_repository.h"
#include "features/history/session_history_controller.h"
#include "features/live_session/session_controller.h"
#include "features/periphery/modal_prompt_host.h"
#include "l10n/localization_manager.h"
#include "runtime/logger.h"
#include "runtime/task_helpers.h"
#include "shell/chat_wiring.h"
#include "features/sharing/session_share_validator.h"
#include "features/sharing/teammate_share_list_seam.h"
#include "features/sharing/team_share_hooks.h"
#include "features/topics/shared_topic_controller.h"
#include "features/topics/topic_controller.h"
#include "runtime/service_registry.h"
#include "ui/theme/toast_service.h"

#include <firebase/firebase_app.h>

#include <QPointer>

namespace {

// Empty when there is no Firebase app, so callers can treat "not started" and "no user" alike.
QString signedInUid() {
    firebase::FirebaseApp *app = RegionalFirestoreService::app();
    return app ? app->auth().currentUid() : QString();
}

// Reads a field as text so that ids stored as numbers and ids stored as strings compare the same
// way: 42 and "42" both give "42". A missing key, a null, a fraction such as 4.2 or any other kind
// gives an empty string.
QString textOf(const nlohmann::ordered_json &map, const char *key) {
    auto it = map.find(key);
    if (it == map.end() || it->is_null()) return {};
    if (it->is_string()) return QString::fromStdString(it->get<std::string>());
    if (it->is_number_integer()) return QString::number(it->get<qint64>());
    return {};
}

// The services and the share service and controller start-up gave, for the questions the other
// screens ask and for the teammate shares' sheet, which reads them when it acts.
struct InstalledSharing {
    // Replaced as a whole by installSharingServices; the two pointers below are set separately, so
    // neither install call overwrites what the other stored.
    SharingServices services;
    QPointer<ShareService> service;
    QPointer<ShareController> controller;
};

// The record is built on first use, so a question asked before start-up installs anything finds
// null pointers rather than an uninitialised object.
InstalledSharing &installed() {
    static InstalledSharing sharing;
    return sharing;
}

// Name and data are taken by value because the coroutine frame has to own them after the caller
// returns. With no callable client the exception is kept in the task and reaches the caller at its
// co_await, not at the call itself.
QCoro::Task<firebase::Map> callFunction(QPointer<CallableService> callables, QString name, firebase::Map data) {
    if (!callables) throw std::runtime_error("CallableService is not registered");
    auto calling = callables->call(std::move(name), std::move(data));
    co_return co_await std::move(calling);
}

}  // namespace

// Copies the set of pointers; ownership of the services stays where it was. Adapters made earlier
// from another copy don't see the change, while code that goes through installed() does.
void installSharingServices(const SharingServices &services) { installed().services = services; }

// Both are held weakly: once the controller is destroyed, link sharing and the team sheet read as
// unavailable, and once the service is, watchShareCount gives no stop.
void installShareService(ShareService *service, ShareController *controller) {
    installed().service = service;
    installed().controller = controller;
}

// Declared ahead because AppShareSources calls it from an inline method above the definition.
static bool isOrgAccount(const SharingServices &services);

// Gives the regional database only when it was initialised for the user signed in now. If it was
// set up for user A and user B has since signed in, the uids differ and the answer is null, so B's
// work doesn't run against A's instance.
static firebase::Firestore *regionalDatabase() {
    const QString uid = signedInUid();
    if (uid.isEmpty() || !RegionalFirestoreService::isInitialized() || RegionalFirestoreService::initializedForUid() != uid) return nullptr;
    try {
        return RegionalFirestoreService::instance().firestore;
    } catch (const std::exception &) {
        // A failing instance() counts as "no regional database", so callers have the single null
        // case to handle.
        return nullptr;
    }
}

// Whether `cloudId` is the session this device is recording now.
static bool isRecordingHere(const SharingServices &services, const QString &cloudId) {
    // Both halves are needed: the live controller says whether a recording is active, and the
    // history controller says which session it belongs to. If either is absent, or no current
    // session is set, the answer is no.
    SessionController *live = services.session.data();
    SessionHistoryController *history = services.store.data();
    if (!live || !live->isActive() || !history || !history->currentSession()) return false;
    return textOf(*history->currentSession(), "firestore_id") == cloudId;
}

namespace {

// The one-time upload's App: the session store and the live session start-up gave, the chat store
// and the regional database.
class AppShareUploadSources final : public SessionShareSyncService::Sources {
public:
    // Keeps its own copy of the pointers, so the adapter may outlive the SharingServices it was
    // built from.
    explicit AppShareUploadSources(SharingServices services) : s_(std::move(services)) {}
    QString currentUid() const override { return signedInUid(); }
    // Either id may be missing; each is passed on as it came, and the local one is wrapped in a
    // QVariant because the history controller takes it in that form.
    QCoro::Task<std::optional<nlohmann::ordered_json>> fullSession(std::optional<qint64> localId, std::optional<QString> cloudId) override {
        QPointer<SessionHistoryController> history = s_.store;
        if (!history) co_return std::nullopt;
        std::optional<QVariant> local;
        if (localId) local = QVariant(*localId);
        auto reading = history->getFullSessionData(local, cloudId);
        co_return co_await std::move(reading);
    }
    // Folds three outcomes into nullopt: no history controller, a read that throws, and a row that
    // is empty or not an object. The caller therefore can't tell a failed read from a session that
    // isn't there.
    QCoro::Task<std::optional<nlohmann::ordered_json>> localSession(qint64 localId) override {
        QPointer<SessionHistoryController> history = s_.store;
        if (!history) co_return std::nullopt;
        try {
            auto reading = history->getSession(localId);
            const SessionMap row = co_await std::move(reading);
            if (row.is_object() && !row.empty()) co_return row;
        } catch (const std::exception &) {
        }
        co_return std::nullopt;
    }
    // The leading :: picks the free function; without it the name would resolve to this method,
    // which takes a single argument. The same holds for regionalDatabase() below and
    // isOrgAccount() in the next class.
    bool isRecordingHere(const QString &cloudId) const override { return ::isRecordingHere(s_, cloudId); }
    QCoro::Task<std::optional<QString>> chatText(QString cloudId, std::optional<qint64> localId) override {
        // The shared_ptr lives in the coroutine frame, so the repository stays alive until the
        // awaited read ends, even if chat_wiring lets go of it meanwhile.
        std::shared_ptr<ChatHistoryRepository> chat = chat_wiring::chatHistory();
        if (!chat) co_return std::nullopt;
        auto reading = chat->getHistoryAsQaString(cloudId, localId, true, ChatHistoryLoadPolicy::persistenceOnly);
        co_return co_await std::move(reading);
    }
    QCoro::Task<std::vector<nlohmann::ordered_json>> structuredChat(QString cloudId, std::optional<qint64> localId) override {
        std::shared_ptr<ChatHistoryRepository> chat = chat_wiring::chatHistory();
        // Without a chat store this gives an empty list, whereas chatText() gives nullopt.
        if (!chat) co_return std::vector<nlohmann::ordered_json>{};
        auto reading = chat->getStructuredHistory(cloudId, localId);
        co_return co_await std::move(reading);
    }
    firebase::Firestore *regionalDatabase() override { return ::regionalDatabase(); }

private:
    SharingServices s_;
};

// The share service's App: the signed-in user, the default database, the cloud functions, the
// session store, the topics, the cloud-sync switch and the team policy start-up gave.
class AppShareSources final : public ShareService::Sources {
public:
    explicit AppShareSources(SharingServices services) : s_(std::move(services)) {}
    QString currentUid() const override { return signedInUid(); }
    // The app's default database, not the regional one that validate() reads from. The pointer
    // refers to an object the Firebase app holds, so the caller must not delete it.
    firebase::Firestore *database() override {
        firebase::FirebaseApp *app = RegionalFirestoreService::app();
        return app ? &app->firestore() : nullptr;
    }
    QCoro::Task<firebase::Map> call(QString name, firebase::Map data) override { return callFunction(s_.callables, std::move(name), std::move(data)); }
    // Searches the loaded session list only, without a read from the store. The target may be a
    // cloud id or a local one: for a row with id 42 and firestore_id "abc", both "42" and "abc"
    // match, provided its user_id equals uid.
    std::optional<nlohmann::ordered_json> ownedSession(const QString &uid, const QString &targetId) const override {
        if (!s_.store) return std::nullopt;
        for (const SessionListRow &row : s_.store->sessions()) {
            // Takes just the three fields compared here; the full JSON is made for the matching
            // row alone.
            const SessionMap session = row.pick({"user_id", "firestore_id", "id"});
            if (textOf(session, "user_id") != uid) continue;
            if (textOf(session, "firestore_id") == targetId || textOf(session, "id") == targetId) return row.toJson();
        }
        return std::nullopt;
    }
    // Expects a row such as ownedSession() returns and turns its two ids into a full read. A row
    // with id 42 and a null firestore_id asks for local id 42 and no cloud id.
    QCoro::Task<std::optional<nlohmann::ordered_json>> fullSession(nlohmann::ordered_json row) override {
        QPointer<SessionHistoryController> history = s_.store;
        if (!history) co_return std::nullopt;
        std::optional<QVariant> localId;
        if (auto it = row.find("id"); it != row.end() && it->is_number_integer()) localId = QVariant(it->get<qint64>());
        const QString cloudId = textOf(row, "firestore_id");
        // An empty text means the row has no cloud id, so it is passed as nullopt rather than as
        // an id that happens to be empty.
        auto reading = history->getFullSessionData(localId, cloudId.isEmpty() ? std::nullopt : std::optional<QString>(cloudId));
        co_return co_await std::move(reading);
    }
    // The validator gets its document reader as a function. The lambda captures nothing, which
    // matters because it is a coroutine: captures would live in the lambda object and could be
    // gone when the read resumes.
    QCoro::Task<ShareValidationResult> validate(nlohmann::ordered_json session, QString uid) override {
        auto validating = session_share_validator::validateForSharing(
            std::move(session), std::move(uid), [](QString path) -> QCoro::Task<std::optional<firebase::Map>> {
                // instance() is reached only after isInitialized() says yes. An unready database
                // throws, which keeps it distinct from the nullopt that stands for a document that
                // doesn't exist.
                firebase::Firestore *db = RegionalFirestoreService::isInitialized() ? RegionalFirestoreService::instance().firestore : nullptr;
                if (!db) throw std::runtime_error("The regional database is not ready");
                // Asks the server explicitly, so a locally cached copy can't answer for a document
                // that was changed or deleted in the cloud.
                auto reading = db->doc(path).get(firebase::Source::Server);
                const firebase::DocumentSnapshot doc = co_await std::move(reading);
                if (!doc.exists()) co_return std::nullopt;
                co_return doc.data();
            });
        co_return co_await std::move(validating);
    }
    // An absent cloud-sync controller reads as off.
    bool cloudSyncOn() const override { return s_.cloudSync && s_.cloudSync->isCloudSyncEnabled(); }
    // The answer has three cases: nullopt when no topic of this user matches, an empty string when
    // one matches but has no cloud id, and the cloud id otherwise. A topic with id 7 and no
    // firestoreId, asked for as "7", gives the empty string. Topics marked as shared are skipped
    // even when the owner matches.
    std::optional<QString> ownTopicCloudId(const QString &uid, const QString &targetId) const override {
        if (!s_.topics) return std::nullopt;
        for (const Topic &t : s_.topics->topics()) {
            if (t.userId != uid || t.isShared) continue;
            if ((t.firestoreId && *t.firestoreId == targetId) || (t.id && QString::number(*t.id) == targetId)) return t.firestoreId.value_or(QString());
        }
        return std::nullopt;
    }
    bool isOrgAccount() const override { return ::isOrgAccount(s_); }
    bool offersUpload() const override { return true; }
    // Starts the reload and returns without waiting for it, so the session list may still be the
    // old one when the caller goes on.
    void reloadSessions() override {
        if (s_.store) fireAndForget(s_.store->loadSessions(), QStringLiteral("Failed to refresh sessions after share sync"), FailureLogLevel::Warning);
    }

private:
    SharingServices s_;
};

}  // namespace

// Each adapter copies the services as they are at this call, so they should be built before it; a
// later installSharingServices() doesn't reach these copies.
ShareService::Environment shareServiceEnvironment(const SharingServices &services) {
    ShareService::Environment e;
    e.sources = std::make_shared<AppShareSources>(services);
    e.upload = std::make_shared<AppShareUploadSources>(services);
    return e;
}

// The team policy service decides whenever it exists, even if its answer is no. Only without it is
// the account identity used, first the current one and then the one known from start-up; an
// identity counts as an organisation's when it has an orgId. With neither service the account is
// treated as personal.
static bool isOrgAccount(const SharingServices &services) {
    if (OrgCloudSyncPolicyService *policy = services.teamPolicy.data()) return policy->isOrgAccount();
    if (AuthenticationRepository *auth = services.auth.data()) {
        auto identity = auth->currentAccountIdentity();
        if (!identity) identity = auth->startupAccountIdentity();
        return identity && identity->orgId().has_value();
    }
    return false;
}

// Asked afresh at each call, so the answer follows a change of account or the controller's
// destruction.
bool shareLinksAvailableForAccount() { return installed().controller && !isOrgAccount(installed().services); }

std::function<void()> watchShareCount(QString type, QString targetId, std::function<void(qint64)> onCount) {
    ShareService *service = installed().service.data();
    // The returned function is empty here, and calling an empty std::function throws, so callers
    // must test it before using it as a stop.
    if (!service) return {};
    // The registration sits in a shared_ptr so that copies of the returned stop function all act
    // on the same listener. A stream error is only logged; onCount isn't told.
    auto registration = std::make_shared<firebase::ListenerRegistration>(service->listenShareCount(
        std::move(type), std::move(targetId), std::move(onCount), [](const std::exception &error) {
            logger().w(QStringLiteral("[Sharing] Share count stream error: ") + QString::fromUtf8(error.what()));
        }));
    return [registration] { registration->remove(); };
}

ShareController::Environment shareControllerEnvironment(const SharingServices &services) {
    ShareController::Environment e;
    // Captures the services by value because the environment outlives this call's reference, and
    // works the answer out each time it is asked.
    e.isOrgAccount = [services] { return isOrgAccount(services); };
    // The window's alert; without a window it answers no at once.
    e.confirmUpload = [](QString) -> QCoro::Task<bool> {
        const AppLocalizations t = LocalizationManager::currentOrEnglish();
        const QVariantMap arguments{{QStringLiteral("title"), t.shareSyncDialogTitle()},
                                    {QStringLiteral("message"), t.shareSyncDialogMessage()},
                                    {QStringLiteral("confirm"), t.continueButton()},
                                    {QStringLiteral("cancel"), t.cancel()},
                                    {QStringLiteral("destructive"), false}};
        auto asking = ModalPromptHost::instance().show(QStringLiteral("confirmAction"), arguments);
        const QString answer = co_await std::move(asking);
        // Compares with the prompt's answer word, not with the button's label, which is
        // translated. Anything else, including an empty answer, counts as no.
        co_return answer == QLatin1String("confirm");
    };
    return e;
}

namespace {

// The link screen's App: the account, the cloud functions, the session list and topics start-up
// gave, the navigator and the toasts.
class AppShareLinkRouteSources final : public ShareLinkRouteModel::Sources {
public:
    explicit AppShareLinkRouteSources(SharingServices services) : s_(std::move(services)) {}
    // The authentication repository decides when there is one; the Firebase uid is consulted only
    // in its absence.
    bool signedIn() const override { return s_.auth ? s_.auth->hasFirebaseUser() : !signedInUid().isEmpty(); }
    void parkLink(QString linkId) override {
        // Hands the link to the authentication repository, the only place it is kept; without one
        // the link isn't parked.
        if (s_.auth) s_.auth->setPendingShareLink(std::move(linkId));
    }
    QCoro::Task<firebase::Map> call(QString name, firebase::Map data) override { return callFunction(s_.callables, std::move(name), std::move(data)); }
    // Unlike AppShareSources::reloadSessions(), this one is awaited, so the link screen can go on
    // once the list has been loaded, and a failure reaches it as an exception.
    QCoro::Task<void> reloadSessions() override {
        QPointer<SessionHistoryController> history = s_.store;
        if (!history) co_return;
        auto loading = history->loadSessions();
        co_await std::move(loading);
    }
    QCoro::Task<void> reloadTopics() override {
        QPointer<TopicController> topics = s_.topics;
        if (!topics) co_return;
        auto loading = topics->loadTopics();
        co_await std::move(loading);
    }
    void showWelcome() override { AppNavigator::instance().replaceAll(QString::fromLatin1(AppNavigator::kWelcome)); }
    void showDashboard() override { AppNavigator::instance().replaceAll(QString::fromLatin1(AppNavigator::kDashboard)); }
    void toastSuccess(QString title, QString description) override { ToastService::showSuccess(title, ToastService::described(description)); }

private:
    SharingServices s_;
};

}  // namespace

std::shared_ptr<ShareLinkRouteModel::Sources> shareLinkRouteSources(const SharingServices &services) {
    return std::make_shared<AppShareLinkRouteSources>(services);
}

// The team policy's answer to whether this member may share outside the team now.
static QCoro::Task<sharing::OutsideSharingAvailability> outsideSharingAvailability() {
    using sharing::OutsideSharingAvailability;
    // Held weakly because the load below suspends, and the service may be destroyed before the
    // coroutine resumes.
    QPointer<OrgCloudSyncPolicyService> policy = installed().services.teamPolicy;
    if (!policy) co_return OutsideSharingAvailability::Unknown;
    // A known state is used as it is; a load is made only when there is none, and a load that
    // throws gives Unknown rather than an error.
    std::optional<OrgCloudSyncAccessState> state = policy->accessState();
    if (!state) {
        try {
            auto loading = policy->load(std::nullopt);
            state = co_await loading;
        } catch (const std::exception &) {
            co_return OutsideSharingAvailability::Unknown;
        }
    }
    // Tested again after the possible wait: the service may be gone, the account may no longer be
    // an organisation's, or the load may have brought no state.
    if (!policy || !policy->isOrgAccount() || !state) co_return OutsideSharingAvailability::Unknown;
    // The order decides which reason the member sees when several apply. With outside sharing
    // disabled and cloud sync enforced off the answer is OrgOff; with only the enforced policy it
    // is CloudSyncPolicyOff, tested before isOn() so that a switch held off by the team isn't
    // reported as plain CloudSyncOff.
    if (state->outsideSharingDisabled) co_return OutsideSharingAvailability::OrgOff;
    if (state->policy == OrgCloudSyncAccessState::Policy::EnforceOff) co_return OutsideSharingAvailability::CloudSyncPolicyOff;
    if (!state->isOn()) co_return OutsideSharingAvailability::CloudSyncOff;
    co_return OutsideSharingAvailability::Available;
}

namespace {

// The team share sheet's App: the signed-in user, the session being recorded, the team policy,
// the window's question, the cloud-sync switch and the team topics start-up gave, and the toasts.
class AppTeamShareSheetSources final : public sharing::TeamShareSheetSources {
public:
    // Read from Firebase at each call, so a changed user shows at once; empty without an app or a
    // signed-in user.
    QString ownName() const override {
        firebase::FirebaseApp *app = RegionalFirestoreService::app();
        const auto user = app ? app->auth().currentUser() : std::nullopt;
        return user ? user->displayName : QString();
    }
    QString ownEmail() const override {
        firebase::FirebaseApp *app = RegionalFirestoreService::app();
        const auto user = app ? app->auth().currentUser() : std::nullopt;
        return user ? user->email : QString();
    }
    bool isLive(const QString &cloudId) const override { return isRecordingHere(installed().services, cloudId); }
    QCoro::Task<sharing::OutsideSharingAvailability> outsideAvailability() override { return outsideSharingAvailability(); }
    // Same prompt and answer word as the upload question, but the caller supplies the texts, and
    // only the cancel label comes from the translations.
    QCoro::Task<bool> confirm(QString title, QString body, QString action, bool destructive) override {
        const AppLocalizations t = LocalizationManager::currentOrEnglish();
        const QVariantMap arguments{{QStringLiteral("title"), title},
                                    {QStringLiteral("message"), body},
                                    {QStringLiteral("confirm"), action},
                                    {QStringLiteral("cancel"), t.cancel()},
                                    {QStringLiteral("destructive"), destructive}};
        auto asking = ModalPromptHost::instance().show(QStringLiteral("confirmAction"), arguments);
        const QString answer = co_await std::move(asking);
        co_return answer == QLatin1String("confirm");
    }
    QCoro::Task<bool> enableCloudSync() override {
        QPointer<CloudSyncController> sync = installed().services.cloudSync;
        // Taken before the first wait and tested after it, since the controller may be destroyed
        // while the switch is being set. The switch must be set before the reload, or the reload
        // would resolve the access with the old value.
        QPointer<SharedTopicController> topics = installed().services.teamTopics;
        if (!sync) co_return true;
        auto enabling = sync->setCloudSyncEnabled(true);
        co_await std::move(enabling);
        // The sheet reads the switch from the team access, which follows once the team topics reload.
        if (!topics) co_return true;
        auto reloading = topics->reload();
        co_await std::move(reloading);
        co_return true;
    }
    void toastSuccess(QString title, QString description) override {
        // An empty description leaves the toast with default options instead of an empty second
        // line.
        ToastService::showSuccess(title, description.isEmpty() ? ToastService::Options() : ToastService::described(description));
    }
    void toastError(QString title) override { ToastService::showError(title); }
};

}  // namespace

// The access source is borrowed: it belongs to the teammate share controller, so this environment
// must not be used after that controller is gone. The callable client is looked up at each call,
// so one installed later is still found.
static sharing::TeamShareSheetEnvironment sheetEnvironment(sharing::TeamAccessSource *access) {
    sharing::TeamShareSheetEnvironment e;
    e.access = access;
    e.service = std::make_shared<sharing::TeammateShareService>(
        [](QString name, firebase::Map data) { return callFunction(installed().services.callables, std::move(name), std::move(data)); });
    e.sources = std::make_shared<AppTeamShareSheetSources>();
    return e;
}

namespace {

// The member's team access as the team topic controller resolves it (identity, team, role, the
// team policy and the cloud-sync switch), with that controller's account generation.
class TeamAccessFromTeamTopics final : public sharing::TeamAccessSource {
public:
    // Passes the topic controller's signal on as its own, so listeners need to know only this
    // object. The parent owns it, and the topic controller is merely observed.
    TeamAccessFromTeamTopics(SharedTopicController *topics, QObject *parent) : TeamAccessSource(parent), topics_(topics) {
        if (topics_) connect(topics_.data(), &SharedTopicController::accessChanged, this, &TeamAccessSource::accessChanged);
    }
    sharing::TeamAccess access() const override {
        // Built anew on each call from the controller's current access. Without a controller the
        // default value is returned, and a uid, orgId or role that isn't known becomes an empty
        // string.
        sharing::TeamAccess out;
        if (!topics_) return out;
        const SharedTopicAccess &a = topics_->access();
        out.uid = a.uid.value_or(QString());
        out.orgId = a.orgId.value_or(QString());
        out.role = a.role.value_or(QString());
        out.cloudSyncOn = a.cloudSyncOn;
        // Written only when a policy is known; otherwise the field keeps the default TeamAccess
        // gives it.
        if (a.policy) out.policyEnforcesOff = *a.policy == SharedTopicPolicy::EnforceOff;
        return out;
    }
    // Reads 0 when the topic controller is absent or has been destroyed.
    quint64 accountGeneration() const override { return topics_ ? topics_->accountGeneration() : 0; }

private:
    QPointer<SharedTopicController> topics_;
};

}  // namespace

// Makes the controller on the first call and returns the registered one from then on, so the
// connections and sheet settings below are made once per registered controller.
static sharing::TeammateShareController *teammateShareController() {
    if (auto *found = registry().find<sharing::TeammateShareController>()) return found;
    // Calls take the callable client start-up gave when they run (it may have been given since).
    auto controller = std::make_unique<sharing::TeammateShareController>(
        nullptr, std::make_shared<sharing::TeammateShareService>([](QString name, firebase::Map data) {
            return callFunction(installed().services.callables, std::move(name), std::move(data));
        }));
    // The access source lives with the controller; it follows the team topic controller's account.
    auto *access = new TeamAccessFromTeamTopics(installed().services.teamTopics.data(), controller.get());
    controller->setAccessSource(access);
    // A share withdrawn while it was open closes with a toast.
    QObject::connect(controller.get(), &sharing::TeammateShareController::revocationsChanged, controller.get(), [] {
        ToastService::showInfo(LocalizationManager::currentOrEnglish().teammateShareNoLongerShared());
    });
    // The raw pointers given out here stay valid after the move below, since moving a unique_ptr
    // hands over ownership without moving the object. Setting these before registering means that
    // whoever reacts to the registration finds the sheet already set up.
    sharing::setTeammateViewController(controller.get());
    sharing::setTeamShareSheetEnvironment(sheetEnvironment(access));
    return registry().put<sharing::TeammateShareController>(std::move(controller), ServiceRegistry::Kind::Permanent);
}

namespace {

// The registered team policy service, else the cloud-sync switch's.
OrgCloudSyncPolicyService *teamPolicy() {
    // Looks in the registry, not in the record start-up installed, so the answer can change as
    // services are registered and removed.
    if (auto *policy = registry().find<OrgCloudSyncPolicyService>()) return policy;
    auto *sync = registry().find<CloudSyncController>();
    return sync ? &sync->policy() : nullptr;
}

// Follows, for one watcher (its parent), the registered share controller and team policy.
class ShareSourcesFollower final : public QObject {
public:
    // Parented to the watcher, so it is deleted and stops calling back when the watcher goes. It
    // notes the present state without calling changed, so the watcher has to do its own first
    // read.
    ShareSourcesFollower(QObject *context, std::function<void()> changed) : QObject(context), changed_(std::move(changed)) {
        connect(&registry(), &ServiceRegistry::registered, this, [this] { follow(); });
        connect(&registry(), &ServiceRegistry::removed, this, [this] { follow(); });
        controller_ = registry().find<ShareController>();
        followPolicy(teamPolicy());
    }

private:
    // Runs for every service that is registered or removed. An unrelated one leaves both pointers
    // equal to those noted, and the watcher isn't disturbed.
    void follow() {
        ShareController *now = registry().find<ShareController>();
        OrgCloudSyncPolicyService *policy = teamPolicy();
        if (now == controller_.data() && policy == policy_.data()) return;
        controller_ = now;
        if (policy != policy_.data()) followPolicy(policy);
        // Called last, when the new controller and policy are already noted and connected, so a
        // registry change made inside the callback is compared with the current state.
        changed_();
    }
    void followPolicy(OrgCloudSyncPolicyService *policy) {
        // The old policy's connections go first; otherwise a replaced policy that is still alive
        // would keep reporting changes. On the first call both handles are empty and disconnecting
        // them does nothing.
        disconnect(policyStateConnection_);
        disconnect(policyKindConnection_);
        policy_ = policy;
        if (!policy) return;
        policyStateConnection_ = connect(policy, &OrgCloudSyncPolicyService::accessStateChanged, this, [this] { changed_(); });
        policyKindConnection_ = connect(policy, &OrgCloudSyncPolicyService::accountKindChanged, this, [this] { changed_(); });
    }

    std::function<void()> changed_;
    QPointer<ShareController> controller_;
    QPointer<OrgCloudSyncPolicyService> policy_;
    QMetaObject::Connection policyStateConnection_;
    QMetaObject::Connection policyKindConnection_;
};

class AppShareManagementSources final : public sharing::ShareManagementSources {
public:
    ShareController *shareController() const override { return registry().find<ShareController>(); }
    bool isOrgAccount() const override {
        OrgCloudSyncPolicyService *policy = teamPolicy();
        return policy && policy->isOrgAccount();
    }
    // Reports only a state that is already known and doesn't start a load: while there is no
    // policy or no access state, the answer is false.
    bool outsideSharingDisabled() const override {
        OrgCloudSyncPolicyService *policy = teamPolicy();
        return policy && policy->accessState() && policy->accessState()->outsideSharingDisabled;
    }
    void watch(QObject *context, std::function<void()> changed) override {
        // The parent owns the follower, which is why nothing is returned. Without a context there
        // would be no owner to end it, so nothing is watched.
        if (context) new ShareSourcesFollower(context, std::move(changed));
    }
};

}  // namespace

std::shared_ptr<sharing::ShareManagementSources> shareManagementSources() {
    return std::make_shared<AppShareManagementSources>();
}

std::shared_ptr<sharing::TeammateShareList> teammateShareList() {
    // Each call makes a new seam, but they all stand on the one registered controller and share
    // its state.
    return std::make_shared<sharing::TeammateShareListSeam>(teammateShareController());
}

bool teamShareAvailableForAccount() {
    OrgCloudSyncPolicyService *policy = installed().services.teamPolicy.data();
    // Tested before the controller is made, so asking for a personal account registers nothing.
    // The policy service itself must confirm the organisation; the identity fallback in
    // isOrgAccount() isn't used here.
    if (!policy || !policy->isOrgAccount() || !installed().controller) return false;
    // Called for its effect: it also sets the sheet's environment, which must be in place before a
    // caller acts on the yes.
    teammateShareController();
    return true;
}
