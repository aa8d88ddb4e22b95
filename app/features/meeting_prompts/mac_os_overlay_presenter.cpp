#include "features/meeting_prompts/mac_os_overlay_presenter.h"

namespace {

QString call(const std::function<QString()> &provider) { return provider ? provider() : QString(); }

NotificationDisposition showFailed(const QString &id) {
    NotificationDisposition d;
    d.reason = NotificationReason::showFailed;
    d.notificationId = id;
    return d;
}

}  // namespace

MeetingPromptNotification MacOsOverlayPresenter::notificationFor(const PromptTrigger &trigger,
                                                                  std::optional<Clock::Duration> displayDuration,
                                                                  const QString &promptId,
                                                                  MeetingPromptPresentationKind kind) const {
    const bool rollover = kind == MeetingPromptPresentationKind::pausedRollover;
    std::optional<DetectedMeetingApp> app;
    if (kind == MeetingPromptPresentationKind::start && trigger.sourceKind == MeetingPromptSourceKind::applicationActivity)
        app = trigger.app;
    MeetingPromptNotification n;
    n.displayDuration = displayDuration;
    n.notificationId = promptId;
    n.title = texts_.title ? texts_.title(trigger) : trigger.title;
    n.subtitle = call(rollover ? texts_.rolloverBody : texts_.body);
    n.action = NotificationAction{kAcceptActionId, call(rollover ? texts_.rolloverAcceptLabel : texts_.acceptLabel), true};
    if (app && texts_.ignoreLabel && texts_.menuLabel)
        n.menuItem = MeetingPromptMenuItem{kIgnoreAppMenuId, texts_.ignoreLabel(*app), texts_.menuLabel()};
    return n;
}

QCoro::Task<NotificationDisposition> MacOsOverlayPresenter::show(PromptTrigger trigger,
                                                                 std::optional<Clock::Duration> displayDuration,
                                                                 QString promptId, MeetingPromptPresentationKind kind) {
    MeetingPromptNotification n = notificationFor(trigger, displayDuration, promptId, kind);
    return showMessage(n.displayDuration, n.notificationId, n.action.label, n.subtitle, n.title, n.menuItem);
}

QCoro::Task<NotificationDisposition> MacOsOverlayPresenter::showMessage(std::optional<Clock::Duration> displayDuration,
                                                                        QString promptId, QString acceptLabel, QString body,
                                                                        QString title,
                                                                        std::optional<MeetingPromptMenuItem> menuItem) {
    if (!bridge_.showMeetingPrompt) co_return showFailed(promptId);
    MeetingPromptNotification n;
    n.displayDuration = displayDuration;
    n.menuItem = std::move(menuItem);
    n.notificationId = promptId;
    n.action = NotificationAction{kAcceptActionId, std::move(acceptLabel), true};
    n.subtitle = std::move(body);
    n.title = std::move(title);
    auto showing = bridge_.showMeetingPrompt(std::move(n));
    co_return co_await std::move(showing);
}

QCoro::Task<void> MacOsOverlayPresenter::cancel(QString promptId) {
    if (!bridge_.cancel) co_return;
    auto cancelling = bridge_.cancel(std::move(promptId));
    co_await std::move(cancelling);
}
