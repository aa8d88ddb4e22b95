/*
 * Connects the dashboard with the account data in both directions. One function fills the
 * dashboard's environment with readers of the user document, the package version and remote
 * config; the other gives the picker store readers of the dashboard. Language values pass from
 * readUserDocument through storedText, which supplies the fallback. The functions look up the
 * cloud app or the registered service when they are called, so they can be installed before those
 * exist.
 */
#include "main/dashboard_wiring.h"

#include "main/package_info.h"
#include "main/service_registry.h"
#include "services/desktop_speech_default_service.h"
#include "services/picker_visibility_service.h"

#include "firebase/auth.h"
#include "firebase/firebase_app.h"
#include "firebase/firestore.h"
#include "utils/remote_config_service.h"

namespace {

// Only the four scalar types are carried over. Another type, such as a map or a list, gives an
// invalid QVariant, which readUserDocument leaves out of its result.
QVariant plain(const firebase::Value &v) {
    switch (v.type()) {
    case firebase::ValueType::String: return v.toString();
    case firebase::ValueType::Boolean: return v.toBool();
    case firebase::ValueType::Integer: return QVariant::fromValue(v.toInteger());
    case firebase::ValueType::Double: return v.toDouble();
    default: return {};
    }
}

// Gives nullopt when there is no cloud app, no uid or no such document, so callers can't tell
// these cases apart. A failed read is not caught here and throws from the co_await.
QCoro::Task<std::optional<QVariantMap>> readUserDocument(QString uid) {
    firebase::FirebaseApp *app = firebase::FirebaseApp::instance();
    if (!app || uid.isEmpty()) co_return std::nullopt;
    const firebase::DocumentReference ref = app->firestore().doc(QStringLiteral("users/") + uid);
    QCoro::Task<firebase::DocumentSnapshot> reading = ref.get();
    const firebase::DocumentSnapshot snapshot = co_await std::move(reading);
    if (!snapshot.exists()) co_return std::nullopt;
    QVariantMap fields;
    for (const auto &[key, value] : snapshot.data()) {
        const QVariant v = plain(value);
        if (v.isValid()) fields.insert(key, v);
    }
    co_return fields;
}

QString signedInUid() {
    firebase::FirebaseApp *app = firebase::FirebaseApp::instance();
    return app ? app->auth().currentUid() : QString();
}

// A missing document, a missing field and an empty text all end as "en". The bare "pt" becomes
// "pt-BR" for preferredLanguage only: a stored meeting language "pt" is returned as "pt".
QCoro::Task<QString> storedText(QString uid, QString field) {
    QCoro::Task<std::optional<QVariantMap>> reading = readUserDocument(uid);
    const std::optional<QVariantMap> doc = co_await std::move(reading);
    QString value = doc ? doc->value(field).toString() : QString();
    if (value.isEmpty()) value = QStringLiteral("en");
    if (value == QLatin1String("pt") && field == QLatin1String("preferredLanguage")) value = QStringLiteral("pt-BR");
    co_return value;
}

QCoro::Task<QString> packageVersion() {
    const PackageInfo info = co_await readPackageInfo();
    co_return info.version;
}

}  // namespace

QCoro::Task<QString> storedMeetingLanguage(QString uid) {
    QCoro::Task<QString> reading = storedText(uid, QStringLiteral("preferredMeetingLanguage"));
    co_return co_await std::move(reading);
}

DashboardController::Environment dashboardEnvironment() {
    // Starts from the controller's defaults, so a member that is not assigned below keeps its
    // default.
    DashboardController::Environment e = DashboardController::defaultEnvironment();
    e.currentUid = signedInUid;
    e.userLanguage = [](QString uid) { return storedText(uid, QStringLiteral("preferredLanguage")); };
    e.userDocument = readUserDocument;
    e.meetingLanguage = []() -> QCoro::Task<QString> {
        const QString uid = signedInUid();
        // Signed out, there is no document to read, so the fallback is returned without a request.
        if (uid.isEmpty()) co_return QStringLiteral("en");
        QCoro::Task<QString> reading = storedMeetingLanguage(uid);
        co_return co_await std::move(reading);
    };
    e.appVersion = packageVersion;
    e.evaluateDesktopSpeechDefault = []() -> QCoro::Task<void> {
        QPointer<DesktopSpeechDefaultService> service(registry().find<DesktopSpeechDefaultService>());
        if (!service) co_return;
        auto evaluating = service->dashboardReady();
        co_await std::move(evaluating);
    };
    e.savedDefaultSessionType = [](QString uid, QString type, QString customId) {
        PickerVisibilityService::instance().setSavedDefaultSessionType(uid, type, customId);
    };
    e.versionUpdates = [] { return remoteConfigService().getString(QStringLiteral("version_updates")); };
    return e;
}

void connectPickerDefaultsToDashboard() {
    PickerVisibilityService::DashboardDefaults source;
    // The dashboard is looked up on each call. While none is registered, the meeting type is an
    // empty text but the meeting language is nullopt.
    source.meetingType = []() -> QString {
        auto *dashboard = registry().find<DashboardController>();
        return dashboard ? dashboard->currentMeetingType().meetingType : QString();
    };
    source.meetingLanguage = []() -> std::optional<QString> {
        auto *dashboard = registry().find<DashboardController>();
        if (!dashboard) return std::nullopt;
        return dashboard->currentMeetingLanguage();
    };
    PickerVisibilityService::setDashboardDefaults(std::move(source));
}
