#pragma once

#include "core/models/prompt_trigger.h"

#include <QString>

#include <functional>

// startup placeholder: the macOS meeting prompt presenter, standing in until its own subsystem is built. It
// keeps the text functions start-up hands it; each is meant to be called when a prompt is shown.
class MacOsOverlayPresenter {
public:
    struct Texts {
        std::function<QString()> acceptLabel;
        std::function<QString()> body;
        std::function<QString(DetectedMeetingApp)> ignoreLabel;
        std::function<QString()> menuLabel;
        std::function<QString()> rolloverAcceptLabel;
        std::function<QString()> rolloverBody;
        std::function<QString(const PromptTrigger &)> title;
    };

    explicit MacOsOverlayPresenter(Texts texts) : texts_(std::move(texts)) { }

    const Texts &texts() const { return texts_; }

private:
    Texts texts_;
};
