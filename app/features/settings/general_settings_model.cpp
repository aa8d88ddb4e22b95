#include "features/settings/general_settings_model.h"

#include "features/settings/ports.h"
#include "l10n/app_localizations.h"
#include "l10n/language_tables.h"
#include "l10n/localization_manager.h"
#include "runtime/task_helpers.h"
#include "runtime/logger.h"
#include "ui/theme/toast_service.h"

#include "firebase/auth.h"
#include "firebase/firebase_app.h"
#include "firebase/firestore.h"

#include <QPointer>

#include <stdexcept>

namespace {

AppLocalizations texts(const QString &code = {}) { return LocalizationManager::forCodeOrCurrent(code); }

QVariantList labelled(const std::vector<LanguageEntry> &table) {
    QVariantList out;
    for (const LanguageEntry &e : table)
        out << QVariantMap{{QStringLiteral("code"), e.code},
                           {QStringLiteral("name"), language_tables::labelledName(e)}};
    return out;
}

QString shown(const std::optional<QString> &code, bool meeting) {
    if (!code) return QStringLiteral("en");
    const bool known = meeting ? language_tables::findSessionLanguage(*code) != nullptr
                               : language_tables::findAppLanguage(*code) != nullptr;
    return known ? *code : QStringLiteral("en");
}


}  // namespace

namespace {

// The App's account settings, user repository and dashboard, installed once by start-up.
GeneralSettingsModel::AppServices &appServices() {
    static GeneralSettingsModel::AppServices services;
    return services;
}

// The pointers are parameters, so they live in the coroutine's frame rather than in the caller's closure.
QCoro::Task<void> storeNameOn(QPointer<settings_ports::AccountSettings> account, QString uid, QString name) {
    if (!account) throw std::runtime_error("the account settings are not available");
    QCoro::Task<void> writing = account->storeFirstName(std::move(uid), std::move(name));
    co_await std::move(writing);
}

QCoro::Task<std::optional<QString>> readFieldOn(QPointer<settings_ports::AccountSettings> account, QString uid, QString field) {
    if (!account || uid.isEmpty()) co_return std::nullopt;
    QCoro::Task<QString> reading = field == QLatin1String("preferredLanguage") ? account->interfaceLanguage()
                                                                               : account->meetingLanguage();
    co_return co_await std::move(reading);
}

QCoro::Task<void> storeFieldOn(QPointer<settings_ports::UserProfile> users, QString uid, QString field, QString code) {
    if (!users) throw std::runtime_error("the user profile is not available");
    QCoro::Task<void> writing = field == QLatin1String("preferredLanguage") ? users->storeInterfaceLanguage(uid, code)
                                                                            : users->storeMeetingLanguage(uid, code);
    co_await std::move(writing);
}

QCoro::Task<void> retranslateOn(QPointer<settings_ports::DashboardChoice> board, QString code) {
    if (!board) co_return;
    QCoro::Task<void> translating = board->updateTranslations(code);
    co_await std::move(translating);
}

// The App's sources over the installed services; a missing service reads as nothing stored, and a
// store without it fails.
class AppGeneralSettingsSources final : public GeneralSettingsModel::Sources {
public:
    explicit AppGeneralSettingsSources(GeneralSettingsModel::AppServices services) : services_(std::move(services)) {}
    QString currentUid() const override {
        firebase::FirebaseApp *app = firebase::FirebaseApp::instance();
        return app ? app->auth().currentUid() : QString();
    }
    QString storedName() const override { return services_.account ? services_.account->name() : QString(); }
    // The name and both languages go through the account settings controller and the user
    // repository, so the repository's language caches (read by the speech clients) follow.
    QCoro::Task<void> storeName(QString uid, QString name) override {
        return storeNameOn(services_.account, std::move(uid), std::move(name));
    }
    QCoro::Task<std::optional<QString>> readField(QString uid, QString field) override {
        return readFieldOn(services_.account, std::move(uid), std::move(field));
    }
    QCoro::Task<void> storeField(QString uid, QString field, QString code) override {
        return storeFieldOn(services_.users, std::move(uid), std::move(field), std::move(code));
    }
    QCoro::Task<void> retranslate(QString code) override { return retranslateOn(services_.dashboard, std::move(code)); }
    void successToast(QString title, QString text) override { ToastService::showSuccess(title, ToastService::described(text)); }
    void errorToast(QString title, QString text) override { ToastService::showError(title, ToastService::described(text)); }

private:
    GeneralSettingsModel::AppServices services_;
};

}  // namespace

void GeneralSettingsModel::setAppServices(AppServices services) { appServices() = std::move(services); }

std::unique_ptr<GeneralSettingsModel::Sources> GeneralSettingsModel::appSources() {
    return std::make_unique<AppGeneralSettingsSources>(appServices());
}

GeneralSettingsModel::GeneralSettingsModel(QObject *parent) : GeneralSettingsModel(appSources(), parent) {}

GeneralSettingsModel::GeneralSettingsModel(std::unique_ptr<Sources> sources, QObject *parent)
    : QObject(parent), sources_(std::move(sources)) {
    if (!sources_) throw std::invalid_argument("GeneralSettingsModel needs its sources");
    firstName_ = sources_->storedName();
    reload();
}

QString GeneralSettingsModel::uid() const { return sources_->currentUid(); }

void GeneralSettingsModel::setFirstName(const QString &name) {
    if (name == firstName_) return;
    firstName_ = name;
    emit changed();
}

QVariantList GeneralSettingsModel::meetingLanguages() const { return labelled(language_tables::sessionLanguages()); }
QVariantList GeneralSettingsModel::appLanguages() const { return labelled(language_tables::appLanguages()); }
QString GeneralSettingsModel::meetingLanguage() const { return shown(meetingLanguage_, true); }
QString GeneralSettingsModel::appLanguage() const { return shown(appLanguage_, false); }

void GeneralSettingsModel::reload() {
    QPointer<GeneralSettingsModel> self(this);
    fireAndForget(
        [self]() -> QCoro::Task<void> {
            if (!self) co_return;
            QCoro::Task<void> loading = self->load();
            co_await std::move(loading);
        },
        QStringLiteral("[GeneralSettings] Could not read the languages"), FailureLogLevel::Warning);
}

QCoro::Task<void> GeneralSettingsModel::load() {
    QPointer<GeneralSettingsModel> self(this);
    const QString user = uid();
    if (user.isEmpty()) {
        meetingLanguage_.reset();
        appLanguage_.reset();
        emit changed();
        co_return;
    }
    QCoro::Task<std::optional<QString>> meeting = sources_->readField(user, QStringLiteral("preferredMeetingLanguage"));
    const std::optional<QString> meetingCode = co_await std::move(meeting);
    if (!self || uid() != user) co_return;
    QCoro::Task<std::optional<QString>> app = sources_->readField(user, QStringLiteral("preferredLanguage"));
    const std::optional<QString> appCode = co_await std::move(app);
    if (!self || uid() != user) co_return;
    meetingLanguage_ = meetingCode;
    appLanguage_ = appCode;
    emit changed();
}

void GeneralSettingsModel::saveFirstName() {
    QPointer<GeneralSettingsModel> self(this);
    fireAndForget(
        [self]() -> QCoro::Task<void> {
            if (!self) co_return;
            QCoro::Task<void> saving = self->storeFirstName();
            co_await std::move(saving);
        },
        QStringLiteral("[GeneralSettings] Could not save the first name"), FailureLogLevel::Warning);
}

QCoro::Task<void> GeneralSettingsModel::storeFirstName() {
    if (saving_) co_return;
    QPointer<GeneralSettingsModel> self(this);
    const QString user = uid();
    const QString name = firstName_.trimmed();
    saving_ = true;
    emit changed();
    std::exception_ptr failure;
    try {
        if (user.isEmpty()) throw std::runtime_error("nobody is signed in");
        QCoro::Task<void> storing = sources_->storeName(user, name);
        co_await std::move(storing);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) co_return;
    saving_ = false;
    emit changed();
    if (failure) {
        sources_->errorToast(QStringLiteral("Error"), QStringLiteral("Failed to update profile: ") + exceptionText(failure));
        co_return;
    }
    sources_->successToast(QStringLiteral("Success"), QStringLiteral("Your first name has been updated"));
}

void GeneralSettingsModel::chooseMeetingLanguage(const QString &code) {
    if (code.isEmpty()) return;
    QPointer<GeneralSettingsModel> self(this);
    fireAndForget(
        [self, code]() -> QCoro::Task<void> {
            if (!self) co_return;
            QCoro::Task<void> storing = self->updateMeetingLanguage(code);
            co_await std::move(storing);
        },
        QStringLiteral("[GeneralSettings] Could not store the meeting language"), FailureLogLevel::Warning);
}

void GeneralSettingsModel::chooseAppLanguage(const QString &code) {
    if (code.isEmpty()) return;
    QPointer<GeneralSettingsModel> self(this);
    fireAndForget(
        [self, code]() -> QCoro::Task<void> {
            if (!self) co_return;
            QCoro::Task<void> storing = self->updateLanguage(code);
            co_await std::move(storing);
        },
        QStringLiteral("[GeneralSettings] Could not store the app language"), FailureLogLevel::Warning);
}

QCoro::Task<void> GeneralSettingsModel::updateMeetingLanguage(QString code) {
    QPointer<GeneralSettingsModel> self(this);
    const QString user = uid();
    if (user.isEmpty()) co_return;
    std::exception_ptr failure;
    try {
        QCoro::Task<void> storing = sources_->storeField(user, QStringLiteral("preferredMeetingLanguage"), code);
        co_await std::move(storing);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) co_return;
    if (failure) {
        logger().w(QStringLiteral("[GeneralSettings] Failed to update the meeting language"), exceptionText(failure));
        sources_->errorToast(texts().error(), exceptionText(failure));
        co_return;
    }
    if (uid() == user) {
        meetingLanguage_ = code;
        emit changed();
    }
    sources_->successToast(texts().success(), texts().meetingLanguageUpdated());
}

QCoro::Task<void> GeneralSettingsModel::updateLanguage(QString code) {
    QPointer<GeneralSettingsModel> self(this);
    const QString user = uid();
    if (user.isEmpty()) co_return;
    std::exception_ptr failure;
    try {
        QCoro::Task<void> storing = sources_->storeField(user, QStringLiteral("preferredLanguage"), code);
        co_await std::move(storing);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) co_return;
    if (failure) {
        logger().w(QStringLiteral("[GeneralSettings] Failed to update the app language"), exceptionText(failure));
        sources_->errorToast(texts().error(), texts().roziChatLanguageUpdateFailed());
        co_return;
    }
    if (uid() == user) {
        appLanguage_ = code;
        emit changed();
    }
    const AppLocalizations newTexts = texts(code);
    sources_->successToast(newTexts.success(), newTexts.roziChatLanguageUpdated());
    QCoro::Task<void> translating = sources_->retranslate(code);
    co_await std::move(translating);
}
