/*
 * Turns the state of a speech model download into a toast on screen. A service snapshot passes
 * through changed(), which decides whether an earlier dismissal still counts, while a session
 * change goes straight to schedule(). Both end in one queued refresh(), which reads the service's
 * snapshot afresh and shows, keeps or hides the toast. Progress travels separately through
 * progress_, so the toast is replaced when the state changes and not at each step.
 */
#include "features/speech/models/desktop_speech_download_presenter.h"

#include "runtime/task_helpers.h"
#include "features/speech/models/desktop_speech_default_service.h"
#include "features/speech/models/speech_options.h"
#include "runtime/logger.h"
#include "core/files/storage_checker.h"

#include <cmath>
#include <stdexcept>

namespace {

using State = DesktopSpeechDefaultState;

const QString kActionFailed = QStringLiteral("[DesktopSpeechDownloadPresenter] Action failed");

}  // namespace

QString desktopSpeechDownloadSize(DesktopSpeechTarget target, bool macOS) {
    // The model's size-table entry (the required space less the safety margin); streaming models less
    // the room their compilation takes.
    int mb = speech_options::desktopSpeechRequiredSpaceMB(target, macOS) - StorageChecker::kSafetyMarginMB;
    if (target != DesktopSpeechTarget::WhisperLarge) mb -= 100;
    // Rounds to tens: 704 becomes 70.4, then 70, and gives 700, while 705 becomes 70.5, which
    // lround takes up to 71 for 710.
    const int rounded = int(std::lround(mb / 10.0)) * 10;
    return QStringLiteral("%1 MB").arg(rounded);
}

QString desktopSpeechDownloadProgressText(DesktopSpeechTarget target, std::optional<double> fraction, bool macOS) {
    const QString size = desktopSpeechDownloadSize(target, macOS);
    if (!fraction) return size;
    // A fraction of 0.426 shows as 43%, and one slightly above 1 is held at 100%.
    const int percent = int(std::lround(std::clamp(*fraction, 0.0, 1.0) * 100));
    return QStringLiteral("%1% of %2").arg(percent).arg(size);
}

namespace {

class ServiceToasts final : public DesktopSpeechDownloadPresenter::Toasts {
public:
    std::optional<QString> show(const QString &title, ToastType type, ToastOptions options) override {
        return ToastService::showProgress(title, type, std::move(options));
    }
    void dismiss(const QString &id) override { ToastService::dismiss(id); }
};

}  // namespace

std::shared_ptr<DesktopSpeechDownloadPresenter::Toasts> DesktopSpeechDownloadPresenter::serviceToasts() {
    return std::make_shared<ServiceToasts>();
}

DesktopSpeechDownloadPresenter::DesktopSpeechDownloadPresenter(DesktopSpeechDefaultService *service,
                                                               SpeechSessionFlags *session, bool macOS,
                                                               std::shared_ptr<Toasts> toasts, QObject *parent)
    : QObject(parent), service_(service), session_(session), macOS_(macOS), toasts_(std::move(toasts)) {
    // hide() and refresh() call toasts_ without a check, so a null one is refused here.
    if (!toasts_) throw std::invalid_argument("DesktopSpeechDownloadPresenter needs its toasts");
    if (service_)
        connect(service_, &DesktopSpeechDefaultService::snapshotChanged, this, [this] {
            if (service_) changed(service_->snapshot());
        });
    if (session_) connect(session_, &SpeechSessionFlags::changed, this, &DesktopSpeechDownloadPresenter::schedule);
    // A download may already be running when the presenter is built, and no signal would announce
    // it.
    if (service_) changed(service_->snapshot());
}

DesktopSpeechDownloadPresenter::~DesktopSpeechDownloadPresenter() { dispose(); }

void DesktopSpeechDownloadPresenter::dispose() {
    if (disposed_) return;
    // Set before hide(), so a refresh still waiting in the event loop returns without showing the
    // toast again.
    disposed_ = true;
    if (service_) disconnect(service_, nullptr, this, nullptr);
    if (session_) disconnect(session_, nullptr, this, nullptr);
    hide();
}

void DesktopSpeechDownloadPresenter::changed(const DesktopSpeechDefaultSnapshot &snapshot) {
    const bool newFailure = snapshot.state == State::Failed && lastState_ != State::Failed;
    // Must run before the last values are overwritten below. A toast closed during Downloading
    // stays away through Verifying for the same target, but a following Failed clears the
    // dismissal; a second Failed snapshot in a row does not.
    if (lastTarget_ != snapshot.target || snapshot.state == State::Idle || newFailure) dismissedByUser_ = false;
    lastTarget_ = snapshot.target;
    lastState_ = snapshot.state;
    schedule();
}

void DesktopSpeechDownloadPresenter::schedule() {
    if (disposed_ || scheduled_) return;
    scheduled_ = true;
    // Several changes in one turn of the event loop make one refresh.
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Cleared before refresh(), so a change that arrives during it can queue another one.
            scheduled_ = false;
            refresh();
        },
        Qt::QueuedConnection);
}

void DesktopSpeechDownloadPresenter::hide() {
    // The members are emptied before dismiss(), so an onDismiss call it sets off finds no matching
    // id and isn't taken for the user closing the toast.
    const std::optional<QString> id = toastId_;
    toastId_.reset();
    shownState_.reset();
    if (id) toasts_->dismiss(*id);
}

void DesktopSpeechDownloadPresenter::refresh() {
    if (disposed_ || !service_) return;
    const DesktopSpeechDefaultSnapshot s = service_->snapshot();
    const bool sessionBusy = session_ && session_->isBusy();
    const bool showable = s.state == State::Downloading || s.state == State::Verifying || s.state == State::Failed;
    // Hiding for a busy session leaves dismissedByUser_ alone, so the toast can return once the
    // session ends.
    if (!macOS_ || dismissedByUser_ || s.eligibility != DesktopSpeechEligibility::Managed || sessionBusy || !showable ||
        s.target == DesktopSpeechTarget::None) {
        hide();
        return;
    }
    if (s.state == State::Verifying)
        progress_.publish({std::nullopt, QString()});
    else
        progress_.publish({s.progress ? std::optional<double>(std::clamp(*s.progress, 0.0, 1.0)) : std::nullopt,
                           desktopSpeechDownloadProgressText(s.target, s.progress, macOS_)});
    // With the state unchanged, the publish above is all the visible toast needs.
    if (toastId_ && shownState_ == s.state) return;
    hide();

    ToastOptions options;
    QString title;
    ToastType type = ToastType::Info;
    QPointer<DesktopSpeechDefaultService> service(service_);
    switch (s.state) {
    case State::Downloading:
        title = QStringLiteral("Downloading improved transcription");
        options.persistent = true;
        options.progress = &progress_;
        options.actionLabel = QStringLiteral("Cancel");
        options.onAction = [service] {
            if (service) fireAndForget(service->cancel(), kActionFailed, FailureLogLevel::Warning);
        };
        break;
    case State::Verifying:
        title = QStringLiteral("Finishing up");
        options.persistent = true;
        options.progress = &progress_;
        break;
    // Failed is the one state that gets here, since showable has ruled out the rest.
    default:
        title = QStringLiteral("Download didn't finish");
        type = ToastType::Error;
        options.description = QStringLiteral("Rozi keeps working as before.");
        options.actionLabel = QStringLiteral("Retry");
        options.onAction = [service] {
            if (service) fireAndForget(service->retry(), kActionFailed, FailureLogLevel::Warning);
        };
        break;
    }
    // Closed by the user (or by its own timer): no toast until something new happens.
    QPointer<DesktopSpeechDownloadPresenter> self(this);
    // The id exists only once show() has returned, yet the handler must be handed over before
    // that, so the two share this slot. While it is empty, the handler does nothing.
    auto shownId = std::make_shared<std::optional<QString>>();
    options.onDismiss = [self, shownId] {
        if (!self || !*shownId || self->toastId_ != *shownId) return;
        self->toastId_.reset();
        self->shownState_.reset();
        self->dismissedByUser_ = true;
    };
    toastId_ = toasts_->show(title, type, std::move(options));
    *shownId = toastId_;
    // If no toast was shown, both members stay empty and the next refresh tries again.
    if (toastId_) shownState_ = s.state;
}
