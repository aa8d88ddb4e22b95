#pragma once

#include "features/meeting_prompts/mac_os_overlay_presenter.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>

// The user's answer to "Meeting over?".
enum class MeetingEndAnswer { stop, keepGoing, dismissed };

// Shows the meeting-end question and turns the user's reaction into an answer.
class MeetingEndPresenter {
public:
    virtual ~MeetingEndPresenter() = default;
    virtual QCoro::Task<MeetingEndAnswer> ask(QString body, QString id, QString title) = 0;
    virtual QCoro::Task<void> cancel(QString id) = 0;
};

// The question as a native notification with an "End Session" action and no time limit: the action
// ends the session, closing it means "Keep going", a withdrawn or failed one is no answer.
class DesktopMeetingEndPresenter final : public MeetingEndPresenter {
public:
    // The question's button texts in the App's current language, read when it is shown (the App's:
    // shell/meeting_prompt_wiring.cpp).
    class Labels {
    public:
        virtual ~Labels() = default;
        virtual QString keepGoing() const = 0;
        virtual QString endSession() const = 0;
    };

    // Throws std::invalid_argument without `labels`.
    DesktopMeetingEndPresenter(std::shared_ptr<Labels> labels, std::shared_ptr<MacOsOverlayPresenter> overlayPresenter);

    QString keepGoingLabel() const { return labels_->keepGoing(); }
    MacOsOverlayPresenter *overlayPresenter() const { return overlayPresenter_.get(); }
    QString endSessionLabel() const { return labels_->endSession(); }

    // Throws std::logic_error "Unsupported desktop meeting presenter" without an overlay presenter.
    QCoro::Task<MeetingEndAnswer> ask(QString body, QString id, QString title) override;
    QCoro::Task<void> cancel(QString id) override;

    static MeetingEndAnswer answerFor(const NotificationDisposition &disposition, const QString &id);

private:
    std::shared_ptr<Labels> labels_;
    std::shared_ptr<MacOsOverlayPresenter> overlayPresenter_;
};
