#pragma once

// What the session chat's answers report to the feature that asked: the callbacks of one question.
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

// What one chat question reports back: exactly one of onComplete, onError and onCancelled ends it.
struct ChatCallbacks {
    std::function<void()> onCancelled;
    std::function<void()> onComplete;
    // isPartial is absent only for the no-network case.
    std::function<void(const QString &message, std::optional<bool> isPartial)> onError;
    std::function<void(const QStringList &)> onFollowUps;
    std::function<void(const QString &)> onAnswer;
    // A retry notice: attempt `attempt` (of `maxRetries`, 5 when none is given) follows; the call
    // goes on and still ends in one of the three endings above.
    std::function<void(const QString &message, int attempt, bool isPartial, std::optional<int> maxRetries)> onRetry;
};
