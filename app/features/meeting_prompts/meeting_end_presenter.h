#pragma once

#include "features/meeting_prompts/mac_os_overlay_presenter.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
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
    DesktopMeetingEndPresenter(std::function<QString()> keepGoingLabel, std::shared_ptr<MacOsOverlayPresenter> overlayPresenter,
                               std::function<QString()> endSessionLabel)
        : keepGoingLabel_(std::move(keepGoingLabel)), overlayPresenter_(std::move(overlayPresenter)),
          endSessionLabel_(std::move(endSessionLabel)) { }

    QString keepGoingLabel() const { return keepGoingLabel_ ? keepGoingLabel_() : QString(); }
    MacOsOverlayPresenter *overlayPresenter() const { return overlayPresenter_.get(); }
    QString endSessionLabel() const { return endSessionLabel_ ? endSessionLabel_() : QString(); }

    // Throws std::logic_error "Unsupported desktop meeting presenter" without an overlay presenter.
    QCoro::Task<MeetingEndAnswer> ask(QString body, QString id, QString title) override;
    QCoro::Task<void> cancel(QString id) override;

    static MeetingEndAnswer answerFor(const NotificationDisposition &disposition, const QString &id);

private:
    std::function<QString()> keepGoingLabel_;
    std::shared_ptr<MacOsOverlayPresenter> overlayPresenter_;
    std::function<QString()> endSessionLabel_;
};
