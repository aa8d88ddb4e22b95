#include "demo_account.h"

#include "fake_cloud.h"

QString prepareDemoAccount(firebase::fake::FakeCloud &cloud, const QString &password) {
    const QString email = QString::fromLatin1(kDemoEmail);
    QString uid;
    if (auto existing = cloud.uidForEmail(email)) {
        uid = *existing;
        cloud.setPassword(uid, password);
    } else {
        uid = cloud.createUser(email, password, {}, QStringLiteral("Demo"));
    }
    const QString database = QString::fromLatin1(kDemoDatabase);
    const QString routing = QStringLiteral("routing/") + uid;
    if (!cloud.document(database, routing))
        cloud.putDocument(database, routing,
                          firebase::Map{{QStringLiteral("region"), firebase::Value(QStringLiteral("us"))}});
    const QString path = QStringLiteral("users/") + uid;
    if (!cloud.document(database, path)) {
        cloud.putDocument(database, path,
                          firebase::Map{{QStringLiteral("email"), firebase::Value(email)},
                                        {QStringLiteral("name"), firebase::Value(QStringLiteral("Demo"))},
                                        {QStringLiteral("onboardingCompleted"), firebase::Value(true)},
                                        {QStringLiteral("preferredLanguage"), firebase::Value(QStringLiteral("en"))},
                                        {QStringLiteral("preferredMeetingLanguage"), firebase::Value(QStringLiteral("en"))},
                                        {QStringLiteral("preferredMeetingType"),
                                         firebase::Value(QStringLiteral("business_meetings"))}});
    }
    return uid;
}
