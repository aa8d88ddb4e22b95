#pragma once

#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

#include <functional>

#include <qcoro/qcorotask.h>

// What a team topic's screen hands the session details it opens: taking the shown session out of
// that topic. `remove` answers true once the session has left it; the details then close.
class SessionTeamTopicRemoval : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the screen of the team topic")
public:
    using Remove = std::function<QCoro::Task<bool>()>;
    explicit SessionTeamTopicRemoval(Remove remove, QObject *parent = nullptr) : QObject(parent), remove_(std::move(remove)) {}

    // False when the removal has gone meanwhile or has no action.
    static QCoro::Task<bool> run(QPointer<SessionTeamTopicRemoval> self) {
        if (!self || !self->remove_) co_return false;
        const Remove remove = self->remove_;
        const bool removed = co_await remove();
        co_return removed;
    }

private:
    Remove remove_;
};
