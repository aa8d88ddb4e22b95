/*
 * Seeds one demo user in a fake cloud: the account, a routing document naming its region, its user
 * document and two webhooks. The routing document sits in the default database and decides which
 * database holds the rest, so it has to be there before demoUserDatabase is asked. Documents are
 * written only where none is found, so a second run changes nothing but the password.
 */
#include "demo_account.h"

#include "fake_cloud.h"

#include <QDateTime>

QString prepareDemoAccount(firebase::fake::FakeCloud &cloud, const QString &password, const QString &region) {
    const QString email = QString::fromLatin1(kDemoEmail);
    QString uid;
    // An account found by its e-mail keeps its uid, so the document paths built from it below
    // still lead to the data of earlier runs.
    if (auto existing = cloud.uidForEmail(email)) {
        uid = *existing;
        cloud.setPassword(uid, password);
    } else {
        uid = cloud.createUser(email, password, {}, QStringLiteral("Demo"));
    }
    // The routing table is global; the user's own documents live in its region's database.
    const QString routingDatabase = QString::fromLatin1(kDemoDatabase);
    const QString routing = QStringLiteral("routing/") + uid;
    // `region` counts only while no routing exists: a user first prepared with "us" and then with
    // "eu" keeps "us".
    if (!cloud.document(routingDatabase, routing))
        cloud.putDocument(routingDatabase, routing, firebase::Map{{QStringLiteral("region"), firebase::Value(region)}});
    // Taken from the stored routing and not from `region`, as the two can differ for an existing
    // user. Asked before the routing is written, a new "eu" user would get its document in
    // "(default)".
    const QString database = demoUserDatabase(cloud, uid);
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

QString demoUserDatabase(const firebase::fake::FakeCloud &cloud, const QString &uid) {
    const std::optional<firebase::Map> routed = cloud.document(QString::fromLatin1(kDemoDatabase), QStringLiteral("routing/") + uid);
    // Only the exact text "eu" selects the EU database; no routing document, "us" or "EU" all end
    // in the default one.
    const bool eu = routed && routed->value(u"region").toString() == QLatin1String("eu");
    return eu ? QStringLiteral("rozi-eu") : QString::fromLatin1(kDemoDatabase);
}

void writeDemoWebhooks(firebase::fake::FakeCloud &cloud, const QString &uid) {
    const QString database = demoUserDatabase(cloud, uid);
    const QString prefix = QStringLiteral("users/") + uid + QStringLiteral("/webhooks/");
    // A single document under the prefix is enough to stop here, so if one of the two was deleted
    // it stays deleted; with both gone, the next call writes them anew.
    if (!cloud.documentPaths(database, prefix).isEmpty()) return;
    // Made a week and a day ago, as the cloud side stores them (milliseconds).
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const auto list = [](std::initializer_list<const char *> names) {
        firebase::Array out;
        for (const char *name : names) out.push_back(firebase::Value(QString::fromLatin1(name)));
        return firebase::Value(out);
    };
    cloud.putDocument(database, prefix + QStringLiteral("demo-webhook-crm"),
                      firebase::Map{{QStringLiteral("name"), firebase::Value(QStringLiteral("Team CRM"))},
                                    {QStringLiteral("url"), firebase::Value(QStringLiteral("https://crm.example.com/hooks/rozi"))},
                                    {QStringLiteral("events"), list({"session.ended", "session.exported", "todo.exported"})},
                                    {QStringLiteral("createdAt"), firebase::Value(now - 7 * 86'400'000LL)},
                                    {QStringLiteral("updatedAt"), firebase::Value(now - 7 * 86'400'000LL)},
                                    {QStringLiteral("enabled"), firebase::Value(true)}});
    // Has no "name" key at all, so that a reader of the list also meets a webhook known only by
    // its url.
    cloud.putDocument(database, prefix + QStringLiteral("demo-webhook-notes"),
                      firebase::Map{{QStringLiteral("url"), firebase::Value(QStringLiteral("https://automation.example.org/incoming/meeting-notes"))},
                                    {QStringLiteral("events"), list({"session.ended", "highlight.created"})},
                                    {QStringLiteral("createdAt"), firebase::Value(now - 86'400'000LL)},
                                    {QStringLiteral("updatedAt"), firebase::Value(now - 86'400'000LL)},
                                    {QStringLiteral("enabled"), firebase::Value(true)}});
}
