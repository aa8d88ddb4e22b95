#pragma once

// The overlay presenter's texts and notification bridge, scripted with the old member names: each
// answer a test sets; an unset text is empty (the title: the trigger's own), an unset show answers
// that the prompt could not be shown, and an unset cancel does nothing. Each script converts to
// the presenter's port.
#include "features/meeting_prompts/mac_os_overlay_presenter.h"

#include <functional>
#include <memory>

struct MacOsOverlayTextsTwin final : MacOsOverlayPresenter::Texts {
    struct Script {
        std::function<QString()> acceptLabel;
        std::function<QString()> body;
        std::function<QString(DetectedMeetingApp)> ignoreLabel;
        std::function<QString()> menuLabel;
        std::function<QString()> rolloverAcceptLabel;
        std::function<QString()> rolloverBody;
        std::function<QString(const PromptTrigger &)> title;
        operator std::shared_ptr<MacOsOverlayPresenter::Texts>() const { return std::make_shared<MacOsOverlayTextsTwin>(*this); }
    };
    explicit MacOsOverlayTextsTwin(Script script) : s(std::move(script)) {}

    static QString call(const std::function<QString()> &text) { return text ? text() : QString(); }
    QString acceptLabel() const override { return call(s.acceptLabel); }
    QString body() const override { return call(s.body); }
    QString ignoreLabel(DetectedMeetingApp app) const override { return s.ignoreLabel ? s.ignoreLabel(app) : QString(); }
    QString menuLabel() const override { return call(s.menuLabel); }
    QString rolloverAcceptLabel() const override { return call(s.rolloverAcceptLabel); }
    QString rolloverBody() const override { return call(s.rolloverBody); }
    QString title(const PromptTrigger &trigger) const override { return s.title ? s.title(trigger) : trigger.title; }

    Script s;
};

struct MacOsOverlayBridgeTwin final : MacOsOverlayPresenter::Bridge {
    struct Script {
        std::function<QCoro::Task<NotificationDisposition>(MeetingPromptNotification)> showMeetingPrompt;
        std::function<QCoro::Task<void>(QString notificationId)> cancel;
        operator std::shared_ptr<MacOsOverlayPresenter::Bridge>() const { return std::make_shared<MacOsOverlayBridgeTwin>(*this); }
    };
    explicit MacOsOverlayBridgeTwin(Script script) : s(std::move(script)) {}

    QCoro::Task<NotificationDisposition> showMeetingPrompt(MeetingPromptNotification notification) override {
        if (!s.showMeetingPrompt) {
            NotificationDisposition failed;
            failed.reason = NotificationReason::showFailed;
            failed.notificationId = notification.notificationId;
            co_return failed;
        }
        co_return co_await s.showMeetingPrompt(std::move(notification));
    }
    QCoro::Task<void> cancel(QString notificationId) override {
        if (s.cancel) co_await s.cancel(std::move(notificationId));
    }

    Script s;
};
