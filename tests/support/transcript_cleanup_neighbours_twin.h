#pragma once

// The clean-up controller's neighbours, scripted with the old member names: each answer a test sets
// runs its function; one it leaves unset answers none (signed out, nothing watched, nothing
// cancelled, no toast). The script converts to the neighbours.
#include "features/transcripts/transcript_cleaner_controller.h"

#include <functional>
#include <memory>

struct TranscriptCleanupNeighboursTwin final : TranscriptCleanerController::Neighbours {
    struct Script {
        std::function<std::optional<QString>()> signedInUid;
        std::function<std::function<void()>(std::function<void()> listener)> watchAuth;
        std::function<void()> cancelLocalGeneration;
        std::function<void(ToastType type, const QString &title, const QString &description)> toast;
        operator std::shared_ptr<TranscriptCleanerController::Neighbours>() const {
            return std::make_shared<TranscriptCleanupNeighboursTwin>(*this);
        }
    };
    explicit TranscriptCleanupNeighboursTwin(Script script) : s(std::move(script)) {}

    std::optional<QString> signedInUid() const override { return s.signedInUid ? s.signedInUid() : std::nullopt; }
    std::function<void()> watchAuth(std::function<void()> listener) override {
        return s.watchAuth ? s.watchAuth(std::move(listener)) : std::function<void()>([] {});
    }
    void cancelLocalGeneration() override {
        if (s.cancelLocalGeneration) s.cancelLocalGeneration();
    }
    void toast(ToastType type, const QString &title, const QString &description) override {
        if (s.toast) s.toast(type, title, description);
    }

    Script s;
};
