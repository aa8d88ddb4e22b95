/*
 * Asks the meeting-end question through the overlay presenter and reduces the way its notification
 * ended to one of three answers. The caller's id ties the question, its disposition and a later
 * cancel() together.
 */
#include "features/meeting_prompts/meeting_end_presenter.h"

#include <stdexcept>

DesktopMeetingEndPresenter::DesktopMeetingEndPresenter(std::shared_ptr<Labels> labels,
                                                       std::shared_ptr<MacOsOverlayPresenter> overlayPresenter)
    : labels_(std::move(labels)), overlayPresenter_(std::move(overlayPresenter)) {
    if (!labels_) throw std::invalid_argument("DesktopMeetingEndPresenter needs its labels");
}

MeetingEndAnswer DesktopMeetingEndPresenter::answerFor(const NotificationDisposition &d, const QString &id) {
    // A disposition for another notification says nothing about this question, so even an accept
    // there must not end the session.
    if (d.notificationId != id) return MeetingEndAnswer::dismissed;
    if (d.reason == NotificationReason::accepted && d.actionId == MacOsOverlayPresenter::kAcceptActionId)
        return MeetingEndAnswer::stop;
    if (d.reason == NotificationReason::userDismissed) return MeetingEndAnswer::keepGoing;
    return MeetingEndAnswer::dismissed;
}

QCoro::Task<MeetingEndAnswer> DesktopMeetingEndPresenter::ask(QString body, QString id, QString title) {
    // This is a coroutine, so the exception reaches the caller when the task is awaited, not from
    // the call itself.
    if (!overlayPresenter_) throw std::logic_error("Unsupported desktop meeting presenter");
    std::shared_ptr<MacOsOverlayPresenter> overlay = overlayPresenter_;
    auto showing = overlay->showMessage(std::nullopt, id, endSessionLabel(), std::move(body), std::move(title), std::nullopt);
    const NotificationDisposition d = co_await std::move(showing);
    co_return answerFor(d, id);
}

QCoro::Task<void> DesktopMeetingEndPresenter::cancel(QString id) {
    // Without an overlay presenter ask() shows nothing, so there is nothing to withdraw.
    if (!overlayPresenter_) co_return;
    std::shared_ptr<MacOsOverlayPresenter> overlay = overlayPresenter_;
    auto cancelling = overlay->cancel(std::move(id));
    co_await std::move(cancelling);
}
