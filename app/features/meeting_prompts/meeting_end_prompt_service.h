#pragma once

#include <QObject>

#include <qcoro/qcorotask.h>
#include "l10n/app_localizations.h"
#include "features/meeting_prompts/meeting_end_presenter.h"

#include <functional>
#include <memory>

// startup placeholder: the meeting-end prompt, standing in until its own subsystem is built. It offers only
// what start-up and sign-out call, and keeps the presenter and the catalogue function start-up hands it.
class MeetingEndPromptService : public QObject {
    Q_OBJECT
public:
    MeetingEndPromptService(std::unique_ptr<MeetingEndPresenter> presenter, std::function<AppLocalizations()> copy,
                            QObject *parent = nullptr)
        : QObject(parent), presenter_(std::move(presenter)), copy_(std::move(copy)) { }

    MeetingEndPresenter *presenter() const { return presenter_.get(); }
    // The message catalogue the prompt's texts come from, read when it is shown.
    AppLocalizations copy() const { return copy_(); }

private:
    std::unique_ptr<MeetingEndPresenter> presenter_;
    std::function<AppLocalizations()> copy_;
};
