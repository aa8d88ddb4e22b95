#include "features/cloud/session_cloud_upload_section_model.h"

#include "features/cloud/cloud_sync_controller.h"
#include "features/history/session_history_controller.h"
#include "l10n/app_localizations.h"
#include "l10n/localization_manager.h"
#include "runtime/service_registry.h"
#include "runtime/task_helpers.h"
#include "features/history/earlier_sessions_upload_service.h"
#include "runtime/logger.h"
#include "ui/theme/toast_service.h"

namespace {

std::optional<qint64> integerOf(const QVariant &value) {
    if (!value.isValid() || value.isNull()) return std::nullopt;
    bool ok = false;
    const qint64 id = value.toString().trimmed().toLongLong(&ok);
    return ok ? std::optional<qint64>(id) : std::nullopt;
}

// The App's uploader: the earlier sessions upload over the switch and the session store's database.
class AppUploader final : public SessionCloudUploadSectionModel::Uploader {
public:
    QCoro::Task<bool> isEligible(qint64 localId, QString firestoreId) override { return service_.isEligible(localId, std::move(firestoreId)); }
    QCoro::Task<void> upload(qint64 localId, QString firestoreId) override { return service_.upload(localId, std::move(firestoreId)); }

private:
    EarlierSessionsUploadService service_;
};

}  // namespace

SessionCloudUploadSectionModel::Environment SessionCloudUploadSectionModel::appEnvironment() {
    Environment e;
    e.switchKnown = [] { return registry().find<CloudSyncController>() != nullptr; };
    e.isCloudSyncEnabled = [] {
        CloudSyncController *c = registry().find<CloudSyncController>();
        return c && c->isCloudSyncEnabled();
    };
    e.watchCloudSync = [](QObject *context, std::function<void()> changed) {
        CloudSyncController *c = registry().find<CloudSyncController>();
        return c ? QObject::connect(c, &CloudSyncController::isCloudSyncEnabledChanged, context, std::move(changed)) : QMetaObject::Connection();
    };
    e.makeUploader = []() -> std::shared_ptr<Uploader> { return std::make_shared<AppUploader>(); };
    e.successToast = [](QString title) { ToastService::showSuccess(title); };
    e.selectedSession = []() -> std::optional<Environment::Selected> {
        SessionHistoryController *store = registry().find<SessionHistoryController>();
        if (!store || !store->selectedSession()) return std::nullopt;
        const SessionMap &s = *store->selectedSession();
        Environment::Selected selected;
        if (const auto id = s.find("id"); id != s.end() && id->is_number_integer()) selected.localId = QVariant(id->get<qint64>());
        else if (id != s.end() && id->is_string()) selected.localId = QString::fromStdString(id->get<std::string>());
        if (const auto cloud = s.find("firestore_id"); cloud != s.end() && cloud->is_string()) selected.firestoreId = QString::fromStdString(cloud->get<std::string>());
        const auto allowed = s.find("cloud_upload_allowed");
        selected.uploadAllowed = allowed != s.end() && allowed->is_number_integer() && allowed->get<qint64>() == 1;
        return selected;
    };
    e.watchSelectedSession = [](QObject *context, std::function<void()> changed) {
        SessionHistoryController *store = registry().find<SessionHistoryController>();
        return store ? QObject::connect(store, &SessionHistoryController::selectedSessionChanged, context, std::move(changed))
                     : QMetaObject::Connection();
    };
    return e;
}

SessionCloudUploadSectionModel::SessionCloudUploadSectionModel(QObject *parent) : SessionCloudUploadSectionModel(appEnvironment(), parent) { }

SessionCloudUploadSectionModel::SessionCloudUploadSectionModel(Environment environment, QObject *parent)
    : QObject(parent), env_(std::move(environment)) { }

SessionCloudUploadSectionModel::~SessionCloudUploadSectionModel() {
    QObject::disconnect(syncObserver_);
    QObject::disconnect(selectedObserver_);
}

bool SessionCloudUploadSectionModel::syncOn() const { return env_.isCloudSyncEnabled && env_.isCloudSyncEnabled(); }

bool SessionCloudUploadSectionModel::shown() const { return switchKnown_ && syncOn() && !uploadAllowed_ && eligible_; }

void SessionCloudUploadSectionModel::setLocalId(const QVariant &id) { sessionMoved(integerOf(id), firestoreId_); }

void SessionCloudUploadSectionModel::setFirestoreId(const QString &id) { sessionMoved(localId_, id); }

void SessionCloudUploadSectionModel::setUploadAllowed(bool allowed) {
    if (uploadAllowed_ == allowed) return;
    uploadAllowed_ = allowed;
    emit sessionChanged();
    emit stateChanged();
}

void SessionCloudUploadSectionModel::setFollowsSelectedSession(bool follows) {
    if (followsSelected_ == follows) return;
    followsSelected_ = follows;
    QObject::disconnect(selectedObserver_);
    if (follows && env_.watchSelectedSession) selectedObserver_ = env_.watchSelectedSession(this, [this] { applySelected(); });
    emit sessionChanged();
    if (follows) applySelected();
}

void SessionCloudUploadSectionModel::applySelected() {
    const auto selected = env_.selectedSession ? env_.selectedSession() : std::nullopt;
    setUploadAllowed(selected && selected->uploadAllowed);
    sessionMoved(selected ? integerOf(selected->localId) : std::nullopt, selected ? selected->firestoreId : QString());
}

// A change of the section's session: everything of the earlier one is dropped, then bound afresh.
void SessionCloudUploadSectionModel::sessionMoved(std::optional<qint64> localId, QString firestoreId) {
    if (localId == localId_ && firestoreId == firestoreId_) return;
    localId_ = localId;
    firestoreId_ = std::move(firestoreId);
    unbind();
    emit sessionChanged();
    emit stateChanged();
    bind();
}

void SessionCloudUploadSectionModel::unbind() {
    ++generation_;
    QObject::disconnect(syncObserver_);
    switchKnown_ = false;
    uploader_.reset();
    eligible_ = uploading_ = failed_ = false;
}

void SessionCloudUploadSectionModel::bind() {
    if (!localId_ || firestoreId_.isEmpty()) return;
    if (!env_.switchKnown || !env_.switchKnown()) return;
    switchKnown_ = true;
    if (env_.watchCloudSync) {
        syncObserver_ = env_.watchCloudSync(this, [this] {
            if (syncOn()) {
                fireAndForget(refresh(), QStringLiteral("Session cloud upload eligibility refresh failed"), FailureLogLevel::Warning);
            } else {
                ++generation_;
                eligible_ = false;
            }
            emit stateChanged();
        });
    }
    emit stateChanged();
    fireAndForget(refresh(), QStringLiteral("Session cloud upload eligibility refresh failed"), FailureLogLevel::Warning);
}

std::shared_ptr<SessionCloudUploadSectionModel::Uploader> SessionCloudUploadSectionModel::uploader() {
    if (!uploader_ && env_.makeUploader) uploader_ = env_.makeUploader();
    return uploader_;
}

QCoro::Task<void> SessionCloudUploadSectionModel::refresh() {
    if (!switchKnown_ || !syncOn() || !localId_) co_return;
    const quint64 g = ++generation_;
    QPointer self(this);
    std::shared_ptr<Uploader> up = uploader();
    if (!up) co_return;
    std::optional<bool> answer;
    try {
        auto asking = up->isEligible(*localId_, firestoreId_);
        answer = co_await std::move(asking);
    } catch (const std::exception &e) {
        logger().w(QStringLiteral("Could not check Session cloud upload eligibility"), e);
    }
    if (!self || generation_ != g) co_return;
    if (!answer) {
        eligible_ = false;
    } else if (syncOn()) {
        eligible_ = *answer;
    } else {
        co_return;
    }
    emit stateChanged();
}

void SessionCloudUploadSectionModel::upload() {
    fireAndForget(runUpload(), QStringLiteral("Session cloud upload failed"), FailureLogLevel::Warning);
}

QCoro::Task<void> SessionCloudUploadSectionModel::runUpload() {
    if (uploading_ || !eligible_ || !switchKnown_ || !syncOn() || !localId_ || firestoreId_.isEmpty()) co_return;
    std::shared_ptr<Uploader> up = uploader();
    if (!up) co_return;
    uploading_ = true;
    failed_ = false;
    ++generation_;
    emit stateChanged();
    const qint64 localId = *localId_;
    const QString firestoreId = firestoreId_;
    QPointer self(this);
    bool ok = false;
    try {
        auto running = up->upload(localId, firestoreId);
        co_await std::move(running);
        ok = true;
    } catch (const std::exception &e) {
        logger().w(QStringLiteral("Session cloud upload failed"), e);
    }
    if (!self || localId_ != localId || firestoreId_ != firestoreId) co_return;
    if (ok) {
        eligible_ = false;
        if (env_.successToast) env_.successToast(LocalizationManager::currentOrEnglish().sessionCloudUploadSuccess());
    } else {
        failed_ = true;
    }
    uploading_ = false;
    emit stateChanged();
}
