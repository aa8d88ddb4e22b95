#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

// What the live session tells the user through the registered notification service: the sticky
// warning cards of a session that ended itself and of a lost microphone. Without the service
// each is logged and skipped; none throws.
namespace notifications {

QCoro::Task<void> showSessionEndedCard(QString title, QString body);
QCoro::Task<void> dismissSessionEndedCard();
QCoro::Task<void> showMicrophoneLostCard(QString title, QString body);
QCoro::Task<void> dismissMicrophoneLostCard();

}  // namespace notifications
