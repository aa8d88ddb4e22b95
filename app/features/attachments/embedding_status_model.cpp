#include "features/attachments/embedding_status_model.h"

#include "features/attachments/embedding_service.h"
#include "features/attachments/embedding_speed_test_service.h"
#include "runtime/task_helpers.h"

#include <algorithm>

EmbeddingStatusModel::EmbeddingStatusModel(QObject *parent) : EmbeddingStatusModel(registeredEnvironment(), parent) {}

EmbeddingStatusModel::EmbeddingStatusModel(Environment environment, QObject *parent) : QObject(parent), env_(std::move(environment)) {
    bind();
}

EmbeddingService *EmbeddingStatusModel::service() const { return env_.embeddings ? env_.embeddings() : nullptr; }

void EmbeddingStatusModel::bind() {
    EmbeddingService *s = service();
    if (!s || s == bound_) return;
    bound_ = s;
    connect(s, &EmbeddingService::statusChanged, this, &EmbeddingStatusModel::changed);
    fireAndForget(s->refreshModelFile(), QStringLiteral("[Embedding] Model file check failed"), FailureLogLevel::Warning);
}

bool EmbeddingStatusModel::available() const {
    EmbeddingService *s = service();
    const QString uid = env_.currentUid ? env_.currentUid() : QString();
    return s && s->selectedProfile() && s->catalogEntry() && !uid.isEmpty();
}

int EmbeddingStatusModel::sizeMb() const {
    EmbeddingService *s = service();
    if (!s || !s->catalogEntry()) return 0;
    return int((s->catalogEntry()->sizeBytes + 999'999) / 1'000'000);  // rounded up: 310 for 309,855,456 bytes
}

bool EmbeddingStatusModel::downloading() const {
    EmbeddingService *s = service();
    return s && s->isAcquiring() && s->downloadState() != EmbeddingDownloadState::downloaded;
}

bool EmbeddingStatusModel::modelPresent() const {
    EmbeddingService *s = service();
    return s && (s->downloadState() == EmbeddingDownloadState::downloaded || s->isPrepared() || s->hasModelFile());
}

bool EmbeddingStatusModel::showProgress() const {
    EmbeddingService *s = service();
    return downloading() && s->downloadState() == EmbeddingDownloadState::downloading;
}

double EmbeddingStatusModel::progress() const {
    EmbeddingService *s = service();
    return s ? std::clamp(s->downloadProgress(), 0.0, 1.0) : 0.0;
}

bool EmbeddingStatusModel::failed() const {
    EmbeddingService *s = service();
    return s && s->downloadState() == EmbeddingDownloadState::failed;
}

bool EmbeddingStatusModel::paused() const {
    EmbeddingService *s = service();
    return s && s->isPausedForResources();
}

bool EmbeddingStatusModel::acquiring() const {
    EmbeddingService *s = service();
    return s && s->isAcquiring();
}

QString EmbeddingStatusModel::status() const {
    EmbeddingService *s = service();
    if (!s) return {};
    const auto state = s->downloadState();
    if (state == EmbeddingDownloadState::failed && !modelPresent()) return QStringLiteral("failed");
    if (state == EmbeddingDownloadState::unsupported) return QStringLiteral("unavailable");
    if (s->isPausedForResources()) return QStringLiteral("paused");
    if (state == EmbeddingDownloadState::waitingForUnmetered) return QStringLiteral("waiting");
    if (downloading()) return QStringLiteral("downloading");
    // A device download that ended without the model (a cancel among them) leaves it off.
    if (!modelPresent()) return QStringLiteral("off");
    if (downloadFailed_) return QStringLiteral("unavailable");
    return {};
}

bool EmbeddingStatusModel::offerDownload() const {
    EmbeddingService *s = service();
    if (!s || downloading() || s->isAcquiring() || s->isRemovingModel() || s->isPausedForResources() || !s->catalogEntry()) return false;
    const auto state = s->downloadState();
    if (modelPresent() && state != EmbeddingDownloadState::approvalRequired) return false;
    return state != EmbeddingDownloadState::unsupported && state != EmbeddingDownloadState::downloaded;
}

bool EmbeddingStatusModel::liveLine() const {
    EmbeddingService *s = service();
    EmbeddingSpeedTestService *q = env_.qualification ? env_.qualification() : nullptr;
    if (!s || !q) return false;
    if (s->downloadState() != EmbeddingDownloadState::downloaded && !s->hasModelFile()) return false;
    return q->qualification() == EmbeddingSpeedTestService::LiveQualification::prequalified;
}

void EmbeddingStatusModel::download() {
    bind();
    EmbeddingService *s = service();
    const QString uid = env_.currentUid ? env_.currentUid() : QString();
    if (!s || uid.isEmpty() || !s->catalogEntry() || s->isAcquiring()) return;
    downloadFailed_ = false;
    emit changed();
    QPointer<EmbeddingStatusModel> self(this);
    fireAndForget([](QPointer<EmbeddingStatusModel> model, QPointer<EmbeddingService> embeddings, QString user) -> QCoro::Task<void> {
        if (!embeddings) co_return;
        bool ok = false;
        try {
            QCoro::Task<bool> downloading = embeddings->downloadModelForDevice(user);
            ok = co_await std::move(downloading);
        } catch (...) {
            ok = false;
        }
        if (!model) co_return;
        const QString now = model->env_.currentUid ? model->env_.currentUid() : QString();
        // A failure the service reports itself (its download state) speaks for itself.
        if (!ok && now == user && embeddings && embeddings->downloadState() != EmbeddingDownloadState::failed &&
            embeddings->downloadState() != EmbeddingDownloadState::waitingForUnmetered)
            model->downloadFailed_ = true;
        emit model->changed();
    }(self, QPointer<EmbeddingService>(s), uid), QStringLiteral("[Embedding] Device download failed"), FailureLogLevel::Warning);
}

void EmbeddingStatusModel::cancel() {
    if (EmbeddingService *s = service()) s->cancelDownload();
}

void EmbeddingStatusModel::retry() {
    EmbeddingService *s = service();
    if (!s || s->isAcquiring()) return;
    fireAndForget([](QPointer<EmbeddingService> embeddings) -> QCoro::Task<void> {
        if (!embeddings) co_return;
        QCoro::Task<bool> retrying = embeddings->retryAfterResourceRecovery();
        co_await std::move(retrying);
    }(QPointer<EmbeddingService>(s)), QStringLiteral("[Embedding] Recovery failed"), FailureLogLevel::Warning);
}
