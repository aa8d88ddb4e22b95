#pragma once

// Where an audio import starts, scripted with the old member names: an unset answer is none (no
// gate, nobody signed in). The script converts to the dialog's starts.
#include "features/sessions/audio_import_dialog_state.h"

#include <functional>
#include <memory>

namespace rozi::test {

struct AudioImportStartsTwin final : AudioImportStarts {
    struct Script {
        std::function<ImportRuns *()> coordinator;
        std::function<QString()> currentUid;
        operator std::shared_ptr<AudioImportStarts>() const { return std::make_shared<AudioImportStartsTwin>(*this); }
    };
    explicit AudioImportStartsTwin(Script script) : s(std::move(script)) { }

    ImportRuns *importRuns() override { return s.coordinator ? s.coordinator() : nullptr; }
    QString currentUid() override { return s.currentUid ? s.currentUid() : QString(); }

    Script s;
};

}  // namespace rozi::test
