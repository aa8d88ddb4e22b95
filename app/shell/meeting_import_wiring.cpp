#include "shell/meeting_import_wiring.h"

#include "shell/dev_meeting_tools.h"

#include "features/cloud/cloud_sync_controller.h"
#include "features/cloud/regional_firestore_service.h"
#include "features/cloud/sync_off_session_ports.h"
#include "features/history/session_history_cloud_ports.h"
#include "features/history/session_history_controller.h"
#include "features/history/session_upload_eligibility.h"
#include "features/import/imported_meeting_sql_rows.h"
#include "features/import/meeting_history_import_sheet_model.h"
#include "features/import/meeting_import_entry.h"
#include "features/meeting_types/custom_session_type_controller.h"
#include "features/periphery/device_info_service.h"
#include "features/settings/picker_visibility_service.h"
#include "runtime/json_variant.h"
#include "runtime/secure_storage.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkInformation>
#include <QPointer>

#include <firebase/auth.h>
#include <firebase/firebase_app.h>

namespace {

// The session store's database while it is open; none before, or once the store went.
std::function<SQLite::Database *()> sessionDatabase(QPointer<SessionHistoryController> history) {
    return [history]() -> SQLite::Database * { return history && history->isDatabaseReady() ? &history->database() : nullptr; };
}

std::shared_ptr<ImportedMeetingStore> makeWriter(const MeetingImportServices &services) {
    using Insert = ImportedMeetingLocalRows::Insert;
    SqlImportedMeetingRows::Serialize serialize = [history = services.store](std::function<Insert()> work) -> QCoro::Task<Insert> {
        QPointer<SessionHistoryController> store = history;
        if (!store) throw std::runtime_error("No session store");
        // Behind the store's other mutations, so the import never writes beside them.
        QCoro::Task<Insert> queued = store->serializeSessionDatabaseMutation([work]() -> QCoro::Task<Insert> { co_return work(); });
        co_return co_await std::move(queued);
    };
    MeetingImportSessionWriter::Environment e;
    e.local = std::make_shared<SqlImportedMeetingRows>(sessionDatabase(services.store), serialize);
    e.cloud = []() -> firebase::Firestore * {
        return RegionalFirestoreService::isInitialized() ? RegionalFirestoreService::instance().firestore : nullptr;
    };
    e.isCloudSyncEnabled = [sync = services.cloudSync] { return sync && sync->isCloudSyncEnabled(); };
    e.cloudSyncSessionDocument = [](const firebase::Map &document, bool enabled) { return cloudSyncSessionDocument(document, enabled); };
    return std::make_shared<MeetingImportSessionWriter>(std::move(e));
}

QCoro::Task<bool> reportsNoConnection() {
    // No backend counts as online.
    if (!QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability)) co_return false;
    QNetworkInformation *info = QNetworkInformation::instance();
    co_return info && info->reachability() == QNetworkInformation::Reachability::Disconnected;
}

struct MeetingToolHosts {
    QString granola;
    QString krisp;
};

// The tools' MCP hosts from the embedded deployment file's "meetingImport" section.
MeetingToolHosts meetingToolHosts() {
    QFile file(QStringLiteral(":/rozi/deployment.json"));
    if (!file.open(QIODevice::ReadOnly)) return {};
    const std::optional<nlohmann::json> root = JsonVariant::parseText<nlohmann::json>(file.readAll());
    if (!root || !root->is_object()) return {};
    const nlohmann::json section = root->value("meetingImport", nlohmann::json::object());
    auto text = [&section](const char *key) {
        const auto it = section.find(key);
        return it != section.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
    };
    return {text("granolaMcpHost"), text("krispMcpHost")};
}

}  // namespace

void installMeetingImport(const MeetingImportServices &services) {
    QPointer<ImportRunCoordinator> gate = services.coordinator;
    const SessionHistoryCloudAccess cloud = SessionHistoryCloudAccess::appDefaults();
    auto eligibility = std::make_shared<SessionUploadEligibility>(sessionDatabase(services.store), cloud.account, cloud.cloudSync);
    std::shared_ptr<ImportedMeetingStore> writer = makeWriter(services);

    MeetingHistoryImportEntry::Environment e;
    e.currentUserId = [] {
        firebase::FirebaseApp *app = RegionalFirestoreService::app();
        return app ? app->auth().currentUid() : QString();
    };
    e.coordinator = [gate] { return gate.data(); };
    e.writer = [writer] { return writer; };
    e.deviceId = [info = services.device]() -> QCoro::Task<QString> {
        QPointer<DeviceInfoService> device = info;
        co_return device ? device->deviceId() : QString();
    };
    e.cloudAdmission = [eligibility] { return eligibility->captureAdmission(); };
    e.regionReady = [account = cloud.account](const QString &uid) { return account->regionalDatabaseReadyFor(uid); };
    e.defaultSessionType = [] { return PickerVisibilityService::instance().defaultSessionType().value_or(QString()); };
    e.customTypeLookup = [types = services.sessionTypes](QString id) -> std::optional<CustomSessionType> {
        return types ? types->findById(id) : std::nullopt;
    };
    e.isOffline = reportsNoConnection;
    e.openBrowser = [](const QUrl &uri) { return QDesktopServices::openUrl(uri); };
    const MeetingToolHosts hosts = meetingToolHosts();
    e.granolaMcpHost = hosts.granola;
    e.krispMcpHost = hosts.krisp;
    if (const std::optional<DevelopmentMeetingTools> dev = DevelopmentMeetingTools::fromEnvironment()) {
        auto *network = new QNetworkAccessManager(QCoreApplication::instance());
        e.granolaMcpHost = dev->granolaHost;
        e.krispMcpHost = dev->krispHost;
        e.tls = dev->tls();
        e.openBrowser = [tools = *dev, network](const QUrl &uri) { return tools.openConsent(network, uri); };
    }

    // One network for every OAuth and MCP exchange of the entry; a child of the entry, so it goes
    // only after the entry's connections.
    auto *network = new QNetworkAccessManager;
    auto *entry = new MeetingHistoryImportEntry(std::move(e), *network, SecureStorage::instance(), QCoreApplication::instance());
    network->setParent(entry);
    if (firebase::FirebaseApp *app = RegionalFirestoreService::app())
        QObject::connect(&app->auth(), &firebase::FirebaseAuth::authStateChanged, entry, [entry] { entry->userChanged(); });
    QPointer<MeetingHistoryImportEntry> kept(entry);
    MeetingHistoryImportSheetModel::setAppEntry([kept] { return kept.data(); });
}
