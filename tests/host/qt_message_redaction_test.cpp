// Qt's own messages reach the handler before them with the secrets of page addresses hidden, and
// a second installation does not loop.
#include "qt_message_redaction.h"

#include <QStringList>
#include <QtGlobal>

#include <gtest/gtest.h>

namespace {

QStringList g_seen;
void record(QtMsgType, const QMessageLogContext &, const QString &message) { g_seen << message; }

TEST(HostQtMessages, ALaunchFailureKeepsNoSecretOfItsPage) {
    g_seen.clear();
    const QtMessageHandler before = qInstallMessageHandler(record);
    installQtMessageRedaction();
    installQtMessageRedaction();
    qWarning("Launch failed (xdg-open http://127.0.0.1:4000/google-auth?redirect=davezuv://auth&state=s1&secret=dev-s3cret)");
    qInstallMessageHandler(before);
    ASSERT_EQ(g_seen.size(), 1);
    EXPECT_EQ(g_seen[0], "Launch failed (xdg-open http://127.0.0.1:4000/google-auth?redirect=davezuv://auth&state=s1&secret=REDACTED)");
}

}  // namespace
