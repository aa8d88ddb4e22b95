#pragma once

// The suggestions' timer sources scripted by tests: each operation a test sets runs its function;
// one a test leaves unset answers as an App without that neighbour would (capture stopped, no
// engine, no cycle, the default interval, no alert side, no reference work).
#include "features/chat/feedback_controller.h"

#include <functional>
#include <memory>

struct SuggestionTimerTwin {
    std::function<bool()> isSessionResuming;
    std::function<FeedbackController::CaptureView()> capture;
    std::function<bool()> speechEngineRunning;
    std::function<FeedbackController::CloudSttView()> cloudStt;
    std::function<QCoro::Task<bool>()> analyze;
    std::function<qint64()> configuredIntervalSeconds;
    std::function<std::shared_ptr<FeedbackAlertPermissions>()> findNotifications;
    std::function<QCoro::Task<void>()> stopReferenceWork;
    std::function<std::vector<QMetaObject::Connection>(QObject *context, std::function<void()> changed)> watchReferenceTriggers;
};

class SuggestionTimerSourcesTwin final : public SuggestionTimerSources {
public:
    explicit SuggestionTimerSourcesTwin(SuggestionTimerTwin twin) : t_(std::move(twin)) { }

    bool isSessionResuming() override { return t_.isSessionResuming && t_.isSessionResuming(); }
    FeedbackController::CaptureView capture() override { return t_.capture ? t_.capture() : FeedbackController::CaptureView{}; }
    bool speechEngineRunning() override { return t_.speechEngineRunning && t_.speechEngineRunning(); }
    FeedbackController::CloudSttView cloudStt() override { return t_.cloudStt ? t_.cloudStt() : FeedbackController::CloudSttView{}; }
    QCoro::Task<bool> analyze() override { return t_.analyze ? t_.analyze() : ready(false); }
    qint64 configuredIntervalSeconds() override {
        return t_.configuredIntervalSeconds ? t_.configuredIntervalSeconds() : FeedbackController::kDefaultIntervalSeconds;
    }
    std::shared_ptr<FeedbackAlertPermissions> findNotifications() override { return t_.findNotifications ? t_.findNotifications() : nullptr; }
    QCoro::Task<void> stopReferenceWork() override { return t_.stopReferenceWork ? t_.stopReferenceWork() : nothing(); }
    std::vector<QMetaObject::Connection> watchReferenceTriggers(QObject *context, std::function<void()> changed) override {
        return t_.watchReferenceTriggers ? t_.watchReferenceTriggers(context, std::move(changed)) : std::vector<QMetaObject::Connection>();
    }

private:
    static QCoro::Task<bool> ready(bool value) { co_return value; }
    static QCoro::Task<void> nothing() { co_return; }

    SuggestionTimerTwin t_;
};

// An alert side that grants every permission and asks nothing.
class GrantedAlertPermissions final : public FeedbackAlertPermissions {
public:
    QCoro::Task<bool> check() override { co_return true; }
    QCoro::Task<void> request() override { co_return; }
};
