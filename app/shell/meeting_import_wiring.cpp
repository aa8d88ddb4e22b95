/*
 * Builds the meeting import's entry at start-up and connects it to the App. One adapter over the
 * session database serves both the writer and the upload check, so the two see the same store, and
 * one account object serves the upload check and the entry's sources. Hosts come from the embedded
 * deployment file unless development tools are configured. The finished entry is handed to the
 * import sheet's model as a function that looks it up when needed.
 */
#include "shell/meeting_import_wiring.h"

#include "shell/dev_meeting_tools.h"
#include "shell/picker_visibility_wiring.h"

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

// The session store's database while it is open (none before, or once the store went), and its
// mutation queue.
class AppImportedMeetingSessions final : public SqlImportedMeetingRows::SessionDatabase {
public:
    explicit AppImportedMeetingSessions(QPointer<SessionHistoryController> store) : store_(std::move(store)) {}

    // Asked anew on each call, because the store can open after this object is made and can go
    // away later. Callers have to handle null each time and should not keep the pointer.
    SQLite::Database *database() override { return store_ && store_->isDatabaseReady() ? &store_->database() : nullptr; }
    QCoro::Task<ImportedMeetingLocalRows::Insert> serialize(std::function<ImportedMeetingLocalRows::Insert()> work) override {
        using Insert = ImportedMeetingLocalRows::Insert;
        QPointer<SessionHistoryController> store = store_;
        // A missing store is reported as an exception through the task, so the awaiting import
        // sees a failure and not an empty insert result.
        if (!store) throw std::runtime_error("No session store");
        // Behind the store's other mutations, so the import never writes beside them.
        QCoro::Task<Insert> queued = store->serializeSessionDatabaseMutation([work]() -> QCoro::Task<Insert> { co_return work(); });
        // The insert's result, or the exception it threw, reaches the caller only once the queue
        // has run the work.
        co_return co_await std::move(queued);
    }

private:
    const QPointer<SessionHistoryController> store_;
};

// The writer's cloud: the regional database once it is ready, the sync switch start-up made and the
// sync-off reduction of a session document.
class AppMeetingImportCloud final : public MeetingImportSessionWriter::Cloud {
public:
    explicit AppMeetingImportCloud(QPointer<CloudSyncController> sync) : sync_(std::move(sync)) {}

    firebase::Firestore *database() override {
        // Null until the regional service is initialised; the check comes first so that the
        // instance is not asked for before then.
        return RegionalFirestoreService::isInitialized() ? RegionalFirestoreService::instance().firestore : nullptr;
    }
    // With no sync controller, or one already destroyed, sync counts as off.
    bool isCloudSyncEnabled() const override { return sync_ && sync_->isCloudSyncEnabled(); }
    firebase::Map cloudSyncSessionDocument(const firebase::Map &document, bool enabled) const override {
        // The leading colons select the free function. Without them the name would find this
        // member and call itself without end.
        return ::cloudSyncSessionDocument(document, enabled);
    }

private:
    const QPointer<CloudSyncController> sync_;
};

// The writer gets a local side over the shared session adapter and a cloud side over the sync
// switch. Both are held by shared pointers, so they live as long as the writer needs them.
std::shared_ptr<ImportedMeetingStore> makeWriter(const MeetingImportServices &services, std::shared_ptr<AppImportedMeetingSessions> sessions) {
    MeetingImportSessionWriter::Environment e;
    e.local = std::make_shared<SqlImportedMeetingRows>(std::move(sessions));
    e.cloud = std::make_shared<AppMeetingImportCloud>(services.cloudSync);
    return std::make_shared<MeetingImportSessionWriter>(std::move(e));
}

QCoro::Task<bool> reportsNoConnection() {
    // No backend counts as online.
    if (!QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability)) co_return false;
    QNetworkInformation *info = QNetworkInformation::instance();
    // Only a definite Disconnected counts as offline. Unknown reachability, or reach limited to
    // the local network or site, gives false and lets the import try.
    co_return info && info->reachability() == QNetworkInformation::Reachability::Disconnected;
}

// An empty host means that the deployment file did not supply one.
struct MeetingToolHosts {
    QString granola;
    QString krisp;
};

// The tools' MCP hosts from the embedded deployment file's "meetingImport" section.
MeetingToolHosts meetingToolHosts() {
    QFile file(QStringLiteral(":/rozi/deployment.json"));
    if (!file.open(QIODevice::ReadOnly)) return {};
    const std::optional<nlohmann::json> root = JsonVariant::parseText<nlohmann::json>(file.readAll());
    // The root must be an object before value() is called on it, since that call throws on other
    // JSON types.
    if (!root || !root->is_object()) return {};
    const nlohmann::json section = root->value("meetingImport", nlohmann::json::object());
    // A missing key and a value that is not a string both give an empty host, and the other host
    // is still read. If the section itself is not an object, find() reaches the end and both hosts
    // are empty.
    auto text = [&section](const char *key) {
        const auto it = section.find(key);
        return it != section.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
    };
    return {text("granolaMcpHost"), text("krispMcpHost")};
}

// The entry's sources over the services start-up built, the writer and the cloud admission.
class AppMeetingImportSources final : public MeetingHistoryImportEntry::Sources {
public:
    // `tools`: the development meeting tools, whose consent page opens instead of the browser, over
    // `toolsNetwork`.
    AppMeetingImportSources(const MeetingImportServices &services, std::shared_ptr<ImportedMeetingStore> writer,
                            std::shared_ptr<SessionUploadEligibility> eligibility, std::shared_ptr<SessionHistoryAccount> account,
                            std::optional<DevelopmentMeetingTools> tools, QNetworkAccessManager *toolsNetwork)
        : s_(services), writer_(std::move(writer)), eligibility_(std::move(eligibility)), account_(std::move(account)),
          tools_(std::move(tools)), toolsNetwork_(toolsNetwork) {}

    // The user is read from the current sign-in at each call; an empty string stands for no app,
    // as it does for a missing device id below.
    QString currentUserId() const override {
        firebase::FirebaseApp *app = RegionalFirestoreService::app();
        return app ? app->auth().currentUid() : QString();
    }
    ImportRunCoordinator *coordinator() const override { return s_.coordinator.data(); }
    std::shared_ptr<ImportedMeetingStore> writer() override { return writer_; }
    QCoro::Task<QString> deviceId() override {
        QPointer<DeviceInfoService> device = s_.device;
        co_return device ? device->deviceId() : QString();
    }
    QCoro::Task<bool> cloudAdmission() override { return eligibility_->captureAdmission(); }
    bool regionReady(const QString &uid) const override { return account_->regionalDatabaseReadyFor(uid); }
    QString defaultSessionType() const override {
        PickerVisibilityService *pickers = picker_visibility_wiring::pickerVisibility();
        // A missing picker service and a service without a default type look the same to the
        // caller: an empty type.
        return pickers ? pickers->defaultSessionType().value_or(QString()) : QString();
    }
    std::optional<CustomSessionType> customTypeLookup(const QString &id) const override {
        // No value covers both an unknown id and a missing session type controller.
        return s_.sessionTypes ? s_.sessionTypes->findById(id) : std::nullopt;
    }
    QCoro::Task<bool> isOffline() override { return reportsNoConnection(); }
    bool openBrowser(const QUrl &uri) override {
        // The network pointer is used only when the tools are present, and installMeetingImport
        // creates it in just that case, so it is not null here. The result is that of whichever
        // opener was used.
        return tools_ ? tools_->openConsent(toolsNetwork_, uri) : QDesktopServices::openUrl(uri);
    }

private:
    const MeetingImportServices s_;
    const std::shared_ptr<ImportedMeetingStore> writer_;
    const std::shared_ptr<SessionUploadEligibility> eligibility_;
    const std::shared_ptr<SessionHistoryAccount> account_;
    const std::optional<DevelopmentMeetingTools> tools_;
    // Borrowed: the application object owns this network, so it is not deleted here.
    QNetworkAccessManager *const toolsNetwork_;
};

}  // namespace

void installMeetingImport(const MeetingImportServices &services) {
    const SessionHistoryCloudAccess cloud = SessionHistoryCloudAccess::appDefaults();
    const auto sessions = std::make_shared<AppImportedMeetingSessions>(services.store);
    // The check receives a function, not a database pointer, so it finds the store's database even
    // if that opens after this setup. Capturing the shared pointer keeps the adapter alive for it.
    auto eligibility = std::make_shared<SessionUploadEligibility>([sessions] { return sessions->database(); }, cloud.account, cloud.cloudSync);
    std::shared_ptr<ImportedMeetingStore> writer = makeWriter(services, sessions);

    MeetingHistoryImportEntry::Environment e;
    const MeetingToolHosts hosts = meetingToolHosts();
    e.granolaMcpHost = hosts.granola;
    e.krispMcpHost = hosts.krisp;
    const std::optional<DevelopmentMeetingTools> dev = DevelopmentMeetingTools::fromEnvironment();
    QNetworkAccessManager *toolsNetwork = nullptr;
    // Development tools replace both hosts read above and also set the TLS configuration. They get
    // a separate network for opening consent pages, owned by the application.
    if (dev) {
        toolsNetwork = new QNetworkAccessManager(QCoreApplication::instance());
        e.granolaMcpHost = dev->granolaHost;
        e.krispMcpHost = dev->krispHost;
        e.tls = dev->tls();
    }
    // The account passed here is the one inside the upload check, so regionReady() and
    // cloudAdmission() speak about the same account.
    e.sources = std::make_shared<AppMeetingImportSources>(services, writer, eligibility, cloud.account, dev, toolsNetwork);

    // One network for every OAuth and MCP exchange of the entry; a child of the entry, so it goes
    // only after the entry's connections.
    auto *network = new QNetworkAccessManager;
    // The entry takes the network by reference and must therefore be built after it, which is why
    // the network starts without a parent and is given one on the next line.
    auto *entry = new MeetingHistoryImportEntry(std::move(e), *network, SecureStorage::instance(), QCoreApplication::instance());
    network->setParent(entry);
    // Sign-in changes are followed only if the Firebase app exists at this point, so the app has
    // to be set up before this function runs. With the entry as context, the connection ends when
    // the entry is destroyed.
    if (firebase::FirebaseApp *app = RegionalFirestoreService::app())
        QObject::connect(&app->auth(), &firebase::FirebaseAuth::authStateChanged, entry, [entry] { entry->userChanged(); });
    // The model's function may outlive the entry, which the application deletes with its other
    // children. The guarded pointer then returns null where a raw one would dangle.
    QPointer<MeetingHistoryImportEntry> kept(entry);
    MeetingHistoryImportSheetModel::setAppEntry([kept] { return kept.data(); });
}
