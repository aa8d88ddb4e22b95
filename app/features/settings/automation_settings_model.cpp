#include "features/settings/automation_settings_model.h"

#include "features/settings/ports.h"
#include "l10n/app_localizations.h"
#include "l10n/localization_manager.h"
#include "runtime/signal_wait.h"
#include "runtime/task_helpers.h"
#include "features/settings/api_access.h"
#include "core/config/firebase_config.h"
#include "runtime/logger.h"
#include "core/config/settings.h"
#include "ui/theme/toast_service.h"

#include "firebase/auth.h"
#include "firebase/firebase_app.h"
#include "firebase/firestore.h"

#include <QClipboard>
#include <QGuiApplication>

#include <stdexcept>


namespace {

AppLocalizations texts() {
    if (LocalizationManager *manager = LocalizationManager::current()) return manager->localizations();
    return lookupAppLocalizations(LocaleId{QStringLiteral("en"), {}});
}

QString signedInUid() {
    firebase::FirebaseApp *app = firebase::FirebaseApp::instance();
    return app ? app->auth().currentUid() : QString();
}

// The App's account settings and user repository, installed once by start-up.
AutomationSettingsModel::AppServices &appServices() {
    static AutomationSettingsModel::AppServices services;
    return services;
}

// Whether users/{uid} holds an API key; false when signed out, missing or on any error (logged).
QCoro::Task<bool> userHasApiKey(QPointer<settings_ports::UserProfile> users) {
    const QString uid = signedInUid();
    if (uid.isEmpty() || !users) co_return false;
    try {
        QCoro::Task<firebase::DocumentSnapshot> reading = users->userDocument(uid);
        const firebase::DocumentSnapshot snapshot = co_await std::move(reading);
        const bool has = snapshot.exists() && snapshot.data().find(QStringLiteral("apiKey")) != nullptr;
        co_return has;
    } catch (const std::exception &e) {
        logger().w(QStringLiteral("[AutomationSettings] Could not check for an API key"), LogError(e));
    }
    co_return false;
}

// The client is a parameter, so it lives in the coroutine's frame.
QCoro::Task<QString> newApiKey(std::shared_ptr<settings_ports::ApiHttps> https, std::shared_ptr<AccountRegion> region) {
    if (!https) throw std::runtime_error("API keys are not available");
    firebase::FirebaseApp *app = firebase::FirebaseApp::instance();
    if (!app) throw std::runtime_error("nobody is signed in");
    const QString uid = app->auth().currentUid();
    QCoro::Task<QString> tokenTask = app->auth().getIdToken(false);
    const QString token = co_await std::move(tokenTask);
    const QString apiBase = FirebaseConfig::getApiBaseUrl(region->current());
    QCoro::Task<QString> generating = api_access::generateApiKey(*https, apiBase, token, uid);
    const QString key = co_await std::move(generating);
    co_return key;
}

}  // namespace

void AutomationSettingsModel::setAppServices(AppServices services) {
    if (!services.region) throw std::invalid_argument("the automation settings need the account's region");
    appServices() = std::move(services);
}

namespace {

class AppNeighbours final : public AutomationSettingsModel::Neighbours {
public:
    explicit AppNeighbours(AutomationSettingsModel::AppServices installed) : installed_(std::move(installed)) {}
    settings_ports::AccountSettings *account() override { return installed_.account; }
    QString apiBaseUrl() override { return FirebaseConfig::getApiBaseUrl(installed_.region->current()); }
    QCoro::Task<bool> hasActiveApiKey() override { return userHasApiKey(installed_.users); }
    QCoro::Task<QString> generateApiKey() override { return newApiKey(installed_.https, installed_.region); }
    void copy(const QString &text) override {
        if (QClipboard *clipboard = QGuiApplication::clipboard()) clipboard->setText(text);
    }
    void successToast(const QString &title, const QString &text) override {
        ToastService::Options options;
        options.description = text;
        ToastService::showSuccess(title, std::move(options));
    }
    void errorToast(const QString &title, const QString &text) override {
        ToastService::Options options;
        options.description = text;
        ToastService::showError(title, std::move(options));
    }

private:
    const AutomationSettingsModel::AppServices installed_;
};

}  // namespace

std::shared_ptr<AutomationSettingsModel::Neighbours> AutomationSettingsModel::appNeighbours() {
    return std::make_shared<AppNeighbours>(appServices());
}

AutomationSettingsModel::AutomationSettingsModel(QObject *parent) : AutomationSettingsModel(appNeighbours(), parent) {}

AutomationSettingsModel::AutomationSettingsModel(std::shared_ptr<Neighbours> neighbours, QObject *parent)
    : QObject(parent), env_(std::move(neighbours)) {
    if (!env_) throw std::invalid_argument("AutomationSettingsModel needs its neighbours");
    connect(&Settings::instance(), &Settings::allowExternalSessionStartChanged, this, &AutomationSettingsModel::changed);
    connect(&Settings::instance(), &Settings::autoExportTodosChanged, this, &AutomationSettingsModel::changed);
}

QObject *AutomationSettingsModel::accountObject() const { return env_->account(); }
bool AutomationSettingsModel::allowExternalSessionStart() const { return Settings::instance().allowExternalSessionStart(); }
bool AutomationSettingsModel::autoExportTodos() const { return Settings::instance().autoExportTodos(); }
QString AutomationSettingsModel::apiBaseUrl() const { return env_->apiBaseUrl(); }
QString AutomationSettingsModel::mcpUrl() const { return api_access::mcpUrl(apiBaseUrl()); }
bool AutomationSettingsModel::endpointsConfigured() const { return api_access::isConfiguredEndpoint(apiBaseUrl()); }

#define ROZI_ACCOUNT_CALL(call, what)                                                                    \
    do {                                                                                                 \
        QPointer<settings_ports::AccountSettings> account(env_->account());                             \
        if (!account) return;                                                                            \
        fireAndForget(account->call, QStringLiteral("[AutomationSettings] " what), FailureLogLevel::Warning); \
    } while (false)

void AutomationSettingsModel::setAutoRecap(bool value) { ROZI_ACCOUNT_CALL(setAutoRecap(value), "Auto recap failed"); }
void AutomationSettingsModel::saveRecapEmail() { ROZI_ACCOUNT_CALL(saveRecapEmail(), "Recap address failed"); }
void AutomationSettingsModel::setRemoveRecapBranding(bool value) {
    ROZI_ACCOUNT_CALL(setRemoveRecapBranding(value), "Branding failed");
}
void AutomationSettingsModel::setAutoMinutes(bool value) { ROZI_ACCOUNT_CALL(setAutoMinutes(value), "Auto notes failed"); }
void AutomationSettingsModel::setDetailedNotesEmail(bool value) {
    ROZI_ACCOUNT_CALL(setDetailedNotesEmail(value), "Detailed notes e-mail failed");
}

#undef ROZI_ACCOUNT_CALL

void AutomationSettingsModel::setAllowExternalSessionStart(bool value) {
    Settings::instance().updateAllowExternalSessionStart(value);
}
void AutomationSettingsModel::setAutoExportTodos(bool value) { Settings::instance().updateAutoExportTodos(value); }

void AutomationSettingsModel::copyUrl(const QString &url) {
    env_->copy(url);
    env_->successToast(texts().success(), texts().urlCopied());
}

void AutomationSettingsModel::copyKey(const QString &key) {
    env_->copy(key);
    env_->successToast(texts().success(), texts().apiAccessKeyCopied());
}

void AutomationSettingsModel::setGenerating(bool value) {
    if (generating_ == value) return;
    generating_ = value;
    emit changed();
}

void AutomationSettingsModel::generateKey() {
    QPointer<AutomationSettingsModel> self(this);
    fireAndForget(
        [self]() -> QCoro::Task<void> {
            if (!self) co_return;
            QCoro::Task<void> running = self->runKeyGeneration();
            co_await std::move(running);
        },
        QStringLiteral("[AutomationSettings] API key generation failed"), FailureLogLevel::Warning);
}

void AutomationSettingsModel::answerOverride(bool generate) { emit overrideAnswered(generate); }

QCoro::Task<void> AutomationSettingsModel::runKeyGeneration() {
    if (generating_) co_return;
    QPointer<AutomationSettingsModel> self(this);
    try {
        bool hasKey = false;
        QCoro::Task<bool> checking = env_->hasActiveApiKey();
        hasKey = co_await std::move(checking);
        if (!self) co_return;
        if (hasKey) {
            // Asks before replacing the existing key; the view answers through answerOverride.
            emit overrideConfirmationRequested();
            const bool go = (co_await signalOrDestroyed(this, &AutomationSettingsModel::overrideAnswered)).value_or(false);
            if (!self || !go) co_return;
        }
        setGenerating(true);
        QCoro::Task<QString> generating = env_->generateApiKey();
        const QString key = co_await std::move(generating);
        if (!self) co_return;
        setGenerating(false);
        emit keyGenerated(key);
    } catch (const std::exception &e) {
        if (!self) co_return;
        logger().w(QStringLiteral("[AutomationSettings] API key generation failed"), LogError(e));
        setGenerating(false);
        env_->errorToast(texts().error(), texts().apiAccessKeyError());
    }
}
