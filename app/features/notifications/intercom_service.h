#pragma once

#include <QObject>
#include <QString>

#include <optional>

#include <qcoro/qcorotask.h>

// startup placeholder: the support chat, standing in until its own subsystem is built. It offers only
// what start-up and sign-out call.
class IntercomService : public QObject {
    Q_OBJECT
public:
    static constexpr const char *kChannel = "com.example.dize_dedare/intercom";

    explicit IntercomService(QObject *parent = nullptr) : QObject(parent) { }

    // Forgets the chat's user (every entry in flight becomes stale) and logs the native chat out,
    // waiting for it. A missing native chat is a warning and a refusal of the native side an error
    // line; any other failure reaches the caller.
    QCoro::Task<void> logout();

    quint64 generation() const { return generation_; }
    const std::optional<QString> &enteredUserId() const { return enteredUserId_; }

private:
    QCoro::Task<void> logoutNative();

    quint64 generation_ = 0;
    std::optional<QString> enteredUserId_;
    std::optional<qint64> lastEnteredAtMs_;
};
