/*
 * Sends Qt's messages through the App's redaction and on to the handler that was installed before.
 */
#include "qt_message_redaction.h"

#include "runtime/log_redaction.h"

#include <QtGlobal>

#include <atomic>

namespace {

// Atomic because Qt may call the handler from any thread.
std::atomic<QtMessageHandler> g_next{nullptr};

void redactedMessage(QtMsgType type, const QMessageLogContext &context, const QString &message) {
    if (const QtMessageHandler next = g_next.load()) next(type, context, log_redaction::redactSecrets(message));
}

}  // namespace

void installQtMessageRedaction() {
    const QtMessageHandler previous = qInstallMessageHandler(redactedMessage);
    // A second installation keeps the handler found by the first.
    if (previous != redactedMessage) g_next.store(previous);
}
