#include "demo_org.h"

#include "demo_account.h"
#include "fake_cloud.h"

namespace {

// An onboarded member account in region "us" (created once; its password replaced every run).
QString prepareMember(firebase::fake::FakeCloud &cloud, const QString &email, const QString &name, const QString &password) {
    QString uid;
    if (auto existing = cloud.uidForEmail(email)) {
        uid = *existing;
        cloud.setPassword(uid, password);
    } else {
        uid = cloud.createUser(email, password, {}, name);
    }
    const QString database = QString::fromLatin1(kDemoDatabase);
    const QString routing = QStringLiteral("routing/") + uid;
    if (!cloud.document(database, routing))
        cloud.putDocument(database, routing, firebase::Map{{QStringLiteral("region"), firebase::Value(QStringLiteral("us"))}});
    const QString path = QStringLiteral("users/") + uid;
    if (!cloud.document(database, path))
        cloud.putDocument(database, path,
                          firebase::Map{{QStringLiteral("email"), firebase::Value(email)},
                                        {QStringLiteral("name"), firebase::Value(name)},
                                        {QStringLiteral("onboardingCompleted"), firebase::Value(true)},
                                        {QStringLiteral("preferredLanguage"), firebase::Value(QStringLiteral("en"))},
                                        {QStringLiteral("preferredMeetingLanguage"), firebase::Value(QStringLiteral("en"))},
                                        {QStringLiteral("preferredMeetingType"), firebase::Value(QStringLiteral("business_meetings"))}});
    return uid;
}

}  // namespace

std::vector<std::pair<QString, QString>> prepareDemoOrganization(firebase::fake::FakeCloud &cloud, const QString &ownerUid,
                                                                 QString (*newPassword)()) {
    const QString orgId = QString::fromLatin1(kDemoOrgId);
    cloud.seedOrganization(orgId, QString::fromLatin1(kDemoOrgName), QStringLiteral("membersChoice"));
    cloud.addOrganizationMember(orgId, ownerUid, QStringLiteral("owner"));
    std::vector<std::pair<QString, QString>> out;
    for (const auto &[email, name] : {std::pair{QStringLiteral("ana@rozi.dev"), QStringLiteral("Ana")},
                                      std::pair{QStringLiteral("ben@rozi.dev"), QStringLiteral("Ben")}}) {
        const QString password = newPassword();
        cloud.addOrganizationMember(orgId, prepareMember(cloud, email, name, password), QStringLiteral("member"));
        out.emplace_back(email, password);
    }
    return out;
}
