/*
 * Builds meeting prompts as notifications and hands them to the bridge, whose answer goes back to
 * the caller unchanged. show() goes through notificationFor() and then showMessage(); other
 * questions can enter at showMessage() with their own texts. The prompt id serves as the
 * notification id throughout, so cancel() must be given the id the prompt was shown with.
 */
#include "features/meeting_prompts/mac_os_overlay_presenter.h"

#include <stdexcept>

MacOsOverlayPresenter::MacOsOverlayPresenter(std::shared_ptr<Texts> texts, std::shared_ptr<Bridge> bridge)
    : texts_(std::move(texts)), bridge_(std::move(bridge)) {
    // The members are tested, since the parameters have been moved from by now.
    if (!texts_ || !bridge_) throw std::invalid_argument("MacOsOverlayPresenter needs its texts and its bridge");
}

MeetingPromptNotification MacOsOverlayPresenter::notificationFor(const PromptTrigger &trigger,
                                                                  std::optional<Clock::Duration> displayDuration,
                                                                  const QString &promptId,
                                                                  MeetingPromptPresentationKind kind) const {
    const bool rollover = kind == MeetingPromptPresentationKind::pausedRollover;
    std::optional<DetectedMeetingApp> app;
    // Only a start prompt raised by application activity can get the ignore entry: for a calendar
    // trigger or a paused rollover app stays empty and the notification has no menu.
    if (kind == MeetingPromptPresentationKind::start && trigger.sourceKind == MeetingPromptSourceKind::applicationActivity)
        app = trigger.app;
    MeetingPromptNotification n;
    n.displayDuration = displayDuration;
    n.notificationId = promptId;
    n.title = texts_->title(trigger);
    n.subtitle = rollover ? texts_->rolloverBody() : texts_->body();
    n.action = NotificationAction{kAcceptActionId, rollover ? texts_->rolloverAcceptLabel() : texts_->acceptLabel(), true};
    if (app) n.menuItem = MeetingPromptMenuItem{kIgnoreAppMenuId, texts_->ignoreLabel(*app), texts_->menuLabel()};
    return n;
}

QCoro::Task<NotificationDisposition> MacOsOverlayPresenter::show(PromptTrigger trigger,
                                                                 std::optional<Clock::Duration> displayDuration,
                                                                 QString promptId, MeetingPromptPresentationKind kind) {
    // The texts are read here, before the task is returned. showMessage() takes its arguments by
    // value, so its coroutine does not depend on n, which ends with this call.
    MeetingPromptNotification n = notificationFor(trigger, displayDuration, promptId, kind);
    return showMessage(n.displayDuration, n.notificationId, n.action.label, n.subtitle, n.title, n.menuItem);
}

QCoro::Task<NotificationDisposition> MacOsOverlayPresenter::showMessage(std::optional<Clock::Duration> displayDuration,
                                                                        QString promptId, QString acceptLabel, QString body,
                                                                        QString title,
                                                                        std::optional<MeetingPromptMenuItem> menuItem) {
    MeetingPromptNotification n;
    n.displayDuration = displayDuration;
    n.menuItem = std::move(menuItem);
    n.notificationId = promptId;
    n.action = NotificationAction{kAcceptActionId, std::move(acceptLabel), true};
    n.subtitle = std::move(body);
    n.title = std::move(title);
    // The notification is moved into the bridge; after this call the coroutine only waits and uses
    // no member.
    auto showing = bridge_->showMeetingPrompt(std::move(n));
    co_return co_await std::move(showing);
}

QCoro::Task<void> MacOsOverlayPresenter::cancel(QString promptId) {
    auto cancelling = bridge_->cancel(std::move(promptId));
    co_await std::move(cancelling);
}
