#pragma once

// A scripted speech-model upgrade offer: what it recommends, whether the user downloads, and every
// call counted.
#include "features/live_session/session_controller_services.h"

#include <vector>

namespace rozi::test {

class ModelUpgradePromptTwin : public live_session::ModelUpgradePrompt {
public:
    std::optional<int> recommended = 1;  // offered only for a session with a transcript
    bool downloading = false;
    bool answerDownload = true;
    std::vector<bool> asked;  // sessionHadTranscript of each question
    std::vector<int> shown;
    std::vector<int> chosen;

    QCoro::Task<std::optional<int>> recommendedModel(bool sessionHadTranscript) override {
        asked.push_back(sessionHadTranscript);
        co_return sessionHadTranscript ? recommended : std::nullopt;
    }
    bool managedDownloadInFlight() const override { return downloading; }
    QCoro::Task<bool> showPrompt(int model) override {
        shown.push_back(model);
        co_return answerDownload;
    }
    QCoro::Task<void> handleDownloadChoice(int model) override {
        chosen.push_back(model);
        co_return;
    }
};

}  // namespace rozi::test
