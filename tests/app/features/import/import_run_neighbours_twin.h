#pragma once

// The import gate's neighbours, scripted with the old member names: each answer a test sets; an
// unset one answers as a missing one did (no self-test, no live session, nothing released or
// reloaded, the notices through the toast service). The script converts to the coordinator's
// neighbours.
#include "features/import/import_run_coordinator.h"

#include <functional>
#include <memory>

struct ImportRunNeighboursTwin final : ImportRunCoordinator::Neighbours {
    struct Script {
        std::function<bool()> isDeviceTestActive;
        std::function<bool()> isLiveSessionActive;
        ImportRunCoordinator::Action refreshSessions;
        ImportRunCoordinator::Action releaseEmbeddings;
        std::function<void(const ImportRunOutcome &)> successToast;
        std::function<void(const ImportRunOutcome &)> warningToast;
        std::function<void(const QString &title, const QString &message)> errorToast;
        operator std::shared_ptr<ImportRunCoordinator::Neighbours>() const { return std::make_shared<ImportRunNeighboursTwin>(*this); }
    };
    explicit ImportRunNeighboursTwin(Script script) : s(std::move(script)) {}

    bool isDeviceTestActive() const override { return s.isDeviceTestActive && s.isDeviceTestActive(); }
    bool isLiveSessionActive() const override { return s.isLiveSessionActive && s.isLiveSessionActive(); }
    QCoro::Task<void> releaseEmbeddings() override { return s.releaseEmbeddings ? s.releaseEmbeddings() : done(); }
    QCoro::Task<void> refreshSessions() override { return s.refreshSessions ? s.refreshSessions() : done(); }
    void successToast(const ImportRunOutcome &outcome) override {
        if (s.successToast) s.successToast(outcome);
        else ImportRunCoordinator::showNotice(outcome);
    }
    void warningToast(const ImportRunOutcome &outcome) override {
        if (s.warningToast) s.warningToast(outcome);
        else ImportRunCoordinator::showNotice(outcome);
    }
    void errorToast(const QString &title, const QString &message) override {
        if (s.errorToast) s.errorToast(title, message);
        else ImportRunCoordinator::showFailure(title, message);
    }

    Script s;

private:
    static QCoro::Task<void> done() { co_return; }
};
