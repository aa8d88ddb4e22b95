#pragma once

#include "features/meeting_prompts/mac_os_overlay_presenter.h"

#include <QString>

#include <memory>

// startup placeholder: the presenters of the meeting-end prompt, standing in until their own subsystem is built.
// They keep what start-up hands them.
class MeetingEndPresenter {
public:
    virtual ~MeetingEndPresenter() = default;
};

// The prompt drawn by the desktop overlay, with its two button labels.
class DesktopMeetingEndPresenter : public MeetingEndPresenter {
public:
    DesktopMeetingEndPresenter(QString keepGoingLabel, std::shared_ptr<MacOsOverlayPresenter> overlayPresenter,
                               QString endSessionLabel)
        : keepGoingLabel_(std::move(keepGoingLabel)), overlayPresenter_(std::move(overlayPresenter)),
          endSessionLabel_(std::move(endSessionLabel)) { }
    const QString &keepGoingLabel() const { return keepGoingLabel_; }
    MacOsOverlayPresenter *overlayPresenter() const { return overlayPresenter_.get(); }
    const QString &endSessionLabel() const { return endSessionLabel_; }

private:
    QString keepGoingLabel_;
    std::shared_ptr<MacOsOverlayPresenter> overlayPresenter_;
    QString endSessionLabel_;
};

// The prompt shown where no desktop overlay exists.
class MobileMeetingEndPresenter : public MeetingEndPresenter { };
