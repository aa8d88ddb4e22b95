#pragma once

// The highlight controller with a scripted store in place of its table and cloud writes: every
// finished capture goes to `store`.
#include "features/highlights/highlight_controller.h"

#include <functional>

namespace rozi::test {

class ScriptedStoreHighlights : public HighlightController {
public:
    using HighlightController::HighlightController;
    std::function<QCoro::Task<Highlight>(Highlight highlight, QString uid, bool upload)> store;

protected:
    QCoro::Task<Highlight> storeNewHighlight(Highlight highlight, QString uid, bool upload) override {
        return store(std::move(highlight), std::move(uid), upload);
    }
};

}  // namespace rozi::test
