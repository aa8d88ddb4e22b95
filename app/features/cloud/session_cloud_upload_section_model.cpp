/*
 * Decides whether a session's cloud upload section is shown and runs the upload. A change of
 * either id goes through sessionMoved(), which unbinds, notifies and binds again; bind() watches
 * the sync switch and starts refresh(), which asks the uploader about eligibility. Answers arrive
 * asynchronously, so generation_ marks the newest question and older answers are dropped.
 */
#include "features/cloud/session_cloud_upload_section_model.h"

#include "l10n/app_localizations.h"
#include "l10n/localization_manager.h"
#include "runtime/task_helpers.h"
#include "runtime/logger.h"

#include <stdexcept>

namespace {

// Goes through text, so the number 42 and the string " 42 " both give 42, while an empty string or
// "4.2" gives nullopt.
std::optional<qint64> integerOf(const QVariant &value) {
    if (!value.isValid() || value.isNull()) return std::nullopt;
    bool ok = false;
    const qint64 id = value.toString().trimmed().toLongLong(&ok);
    return ok ? std::optional<qint64>(id) : std::nullopt;
}

// Before start-up installs the App's: no switch, no uploader, no selected session, no toast.
class NoUploadSectionSources final : public SessionCloudUploadSectionModel::Sources {
public:
    bool switchKnown() const override { return false; }
    bool isCloudSyncEnabled() const override { return false; }
    QMetaObject::Connection watchCloudSync(QObject *, std::function<void()>) override { return {}; }
    std::shared_ptr<SessionCloudUploadSectionModel::Uploader> makeUploader() override { return nullptr; }
    void successToast(QString) override {}
    std::optional<Selected> selectedSession() const override { return std::nullopt; }
    QMetaObject::Connection watchSelectedSession(QObject *, std::function<void()>) override { return {}; }
};

// Created on first use, so it does not depend on the initialisation order of other static objects.
std::shared_ptr<SessionCloudUploadSectionModel::Sources> &appSourcesSlot() {
    static std::shared_ptr<SessionCloudUploadSectionModel::Sources> sources = std::make_shared<NoUploadSectionSources>();
    return sources;
}

}  // namespace

// Null brings back the empty sources. Models already built keep the ones they took at
// construction, so install the App's before creating models.
void SessionCloudUploadSectionModel::setAppSources(std::shared_ptr<Sources> sources) {
    appSourcesSlot() = sources ? std::move(sources) : std::make_shared<NoUploadSectionSources>();
}

SessionCloudUploadSectionModel::SessionCloudUploadSectionModel(QObject *parent)
    : SessionCloudUploadSectionModel(appSourcesSlot(), parent) { }

SessionCloudUploadSectionModel::SessionCloudUploadSectionModel(std::shared_ptr<Sources> sources, QObject *parent)
    : QObject(parent), sources_(std::move(sources)) {
    // Checked once here, which lets the other methods use sources_ without a null test.
    if (!sources_) throw std::invalid_argument("SessionCloudUploadSectionModel needs its sources");
}

SessionCloudUploadSectionModel::~SessionCloudUploadSectionModel() {
    QObject::disconnect(syncObserver_);
    QObject::disconnect(selectedObserver_);
}

bool SessionCloudUploadSectionModel::syncOn() const { return sources_->isCloudSyncEnabled(); }

bool SessionCloudUploadSectionModel::shown() const { return switchKnown_ && syncOn() && !uploadAllowed_ && eligible_; }

void SessionCloudUploadSectionModel::setLocalId(const QVariant &id) { sessionMoved(integerOf(id), firestoreId_); }

void SessionCloudUploadSectionModel::setFirestoreId(const QString &id) { sessionMoved(localId_, id); }

void SessionCloudUploadSectionModel::setUploadAllowed(bool allowed) {
    if (uploadAllowed_ == allowed) return;
    uploadAllowed_ = allowed;
    emit sessionChanged();
    emit stateChanged();
}

// Switching on takes over the selected session at once instead of waiting for its next change;
// switching off keeps the current session and just stops watching.
void SessionCloudUploadSectionModel::setFollowsSelectedSession(bool follows) {
    if (followsSelected_ == follows) return;
    followsSelected_ = follows;
    QObject::disconnect(selectedObserver_);
    if (follows) selectedObserver_ = sources_->watchSelectedSession(this, [this] { applySelected(); });
    emit sessionChanged();
    if (follows) applySelected();
}

void SessionCloudUploadSectionModel::applySelected() {
    const auto selected = sources_->selectedSession();
    setUploadAllowed(selected && selected->uploadAllowed);
    // Without a selection both ids are emptied, which leaves the section unbound.
    sessionMoved(selected ? integerOf(selected->localId) : std::nullopt, selected ? selected->firestoreId : QString());
}

// A change of the section's session: everything of the earlier one is dropped, then bound afresh.
void SessionCloudUploadSectionModel::sessionMoved(std::optional<qint64> localId, QString firestoreId) {
    if (localId == localId_ && firestoreId == firestoreId_) return;
    localId_ = localId;
    firestoreId_ = std::move(firestoreId);
    // Cleared before the signals, so a listener that reads the model in response does not see the
    // earlier session's eligibility or failure.
    unbind();
    emit sessionChanged();
    emit stateChanged();
    bind();
}

void SessionCloudUploadSectionModel::unbind() {
    // Makes an eligibility answer still under way for the earlier session stale.
    ++generation_;
    QObject::disconnect(syncObserver_);
    switchKnown_ = false;
    uploader_.reset();
    eligible_ = uploading_ = failed_ = false;
}

void SessionCloudUploadSectionModel::bind() {
    // Both ids are needed. When they are set one after the other on an empty model, the first call
    // stops here and the second one binds.
    if (!localId_ || firestoreId_.isEmpty()) return;
    if (!sources_->switchKnown()) return;
    switchKnown_ = true;
    syncObserver_ = sources_->watchCloudSync(this, [this] {
        if (syncOn()) {
            fireAndForget(refresh(), QStringLiteral("Session cloud upload eligibility refresh failed"), FailureLogLevel::Warning);
        } else {
            // Drops a check still under way, which could otherwise mark the session eligible after
            // the switch went off.
            ++generation_;
            eligible_ = false;
        }
        emit stateChanged();
    });
    emit stateChanged();
    fireAndForget(refresh(), QStringLiteral("Session cloud upload eligibility refresh failed"), FailureLogLevel::Warning);
}

// Made on first need and kept until unbind(); a null result is not remembered, so the next call
// asks again.
std::shared_ptr<SessionCloudUploadSectionModel::Uploader> SessionCloudUploadSectionModel::uploader() {
    if (!uploader_) uploader_ = sources_->makeUploader();
    return uploader_;
}

QCoro::Task<void> SessionCloudUploadSectionModel::refresh() {
    if (!switchKnown_ || !syncOn() || !localId_) co_return;
    // Each check takes a new number. If check 5 is waiting when check 6 starts, the answer to 5 no
    // longer matches and is ignored.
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
    // The model may have been destroyed during the wait, so self must be tested before any member
    // is read.
    if (!self || generation_ != g) co_return;
    // A check that threw counts as not eligible, which hides the section.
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
    // The uploading_ test keeps a second click from starting a parallel upload; the rest repeats
    // the conditions under which an upload makes sense, since they may have changed since the
    // click was offered.
    if (uploading_ || !eligible_ || !switchKnown_ || !syncOn() || !localId_ || firestoreId_.isEmpty()) co_return;
    std::shared_ptr<Uploader> up = uploader();
    if (!up) co_return;
    uploading_ = true;
    failed_ = false;
    // An eligibility answer asked for before the upload must not overwrite its outcome.
    ++generation_;
    emit stateChanged();
    // Copied because the members may move to another session while the upload runs.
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
    // Compares the ids, not generation_: switching sync off and on during the upload raises
    // generation_, yet the result still belongs to this session and must clear uploading_. After a
    // session change unbind() has already cleared it.
    if (!self || localId_ != localId || firestoreId_ != firestoreId) co_return;
    if (ok) {
        eligible_ = false;
        sources_->successToast(LocalizationManager::currentOrEnglish().sessionCloudUploadSuccess());
    } else {
        // eligible_ is left as it is, so a failed upload can be started again; the next run clears
        // failed_.
        failed_ = true;
    }
    uploading_ = false;
    emit stateChanged();
}
