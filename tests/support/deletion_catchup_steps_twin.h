/*
 * Lets a test drive the deletion catch-up through five replaceable steps. A filled `Script`
 * converts to the shared steps object by being copied into a new twin, so functions must be set
 * before it is passed on.
 */
#pragma once

// The deletion catch-up's steps, scripted with the old member names; an unset one answers as a
// store that lets nothing go on (stop, not active, no rows, nothing settled, no tombstones).
#include "features/history/session_list_deletion_catchup.h"

#include <functional>
#include <memory>

struct CatchUpStepsTwin final : session_list_deletion_catchup::CatchUpSteps {
    using CatchUpRow = session_list_deletion_catchup::CatchUpRow;
    using RemovalOutcome = session_list_deletion_catchup::RemovalOutcome;
    struct Script {
        std::function<bool()> canContinue;
        std::function<bool(const QString &id)> isActive;
        std::function<QCoro::Task<std::vector<CatchUpRow>>()> loadRows;
        std::function<QCoro::Task<RemovalOutcome>(QString id)> confirm;
        std::function<QCoro::Task<std::optional<std::set<QString>>>(std::vector<QString> chunk)> fetchTombstones;
        operator std::shared_ptr<session_list_deletion_catchup::CatchUpSteps>() const { return std::make_shared<CatchUpStepsTwin>(*this); }
    };
    explicit CatchUpStepsTwin(Script script) : s(std::move(script)) {}

    // An unset function short-circuits to false, so a test that wants the catch-up to proceed has
    // to set this one.
    bool canContinue() const override { return s.canContinue && s.canContinue(); }
    bool isActive(const QString &id) const override { return s.isActive && s.isActive(id); }
    QCoro::Task<std::vector<CatchUpRow>> loadRows() override {
        if (s.loadRows) return s.loadRows();
        // The lambda is called on the spot to produce a task. It captures nothing, which matters
        // because the closure is destroyed when the return statement ends, while the task lives
        // on.
        return []() -> QCoro::Task<std::vector<CatchUpRow>> { co_return std::vector<CatchUpRow>{}; }();
    }
    QCoro::Task<RemovalOutcome> confirm(QString id) override {
        if (s.confirm) return s.confirm(std::move(id));
        return []() -> QCoro::Task<RemovalOutcome> { co_return RemovalOutcome::unknown; }();
    }
    QCoro::Task<std::optional<std::set<QString>>> fetchTombstones(std::vector<QString> chunk) override {
        if (s.fetchTombstones) return s.fetchTombstones(std::move(chunk));
        // This is `std::nullopt`, not an empty set; a test that wants an empty set of tombstones
        // must set the function and return one.
        return []() -> QCoro::Task<std::optional<std::set<QString>>> { co_return std::nullopt; }();
    }

    Script s;
};
