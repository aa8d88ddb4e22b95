#pragma once

#include <QObject>

#include <qcoro/qcorotask.h>

#include <QString>

#include <functional>
#include <optional>

// startup placeholder: the session start progress, standing in until its own subsystem is built. It offers only
// what start-up and sign-out call.
class SessionStartProgress : public QObject {
    Q_OBJECT
public:
    explicit SessionStartProgress(QObject *parent = nullptr) : QObject(parent) { }
    // The slow-start listener: answers whether sessions exist, and shows a notice (returns its id).
    struct SlowNotice {
        std::function<bool()> hasPriorSessions;
        std::function<std::optional<QString>(bool firstStart)> showNotice;
    };
    static SessionStartProgress &instance() {
        static SessionStartProgress progress;
        return progress;
    }
    void setListener(SlowNotice listener) { listener_ = std::move(listener); }
    const SlowNotice &listener() const { return listener_; }

private:
    SlowNotice listener_;
};
