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

// The demo organisation's company context "Company handbook" (about 1,200 characters) with its
// machine-read file "handbook.pdf": two chunk pages, one of its two pages not fully read.
void seedDemoCompanyContext(firebase::fake::FakeCloud &cloud, const QString &orgId, const QString &ownerUid) {
    using firebase::Array;
    using firebase::Map;
    using firebase::Value;
    const QString text = QStringLiteral(
        "Rozi Demo Team works in two-week cycles. Every cycle starts with a planning session on Monday morning, where the team "
        "agrees on the goals, names an owner for each goal and writes down what done means. Daily check-ins are short: what moved, "
        "what is blocked and who can help. Decisions are recorded in the session recap the same day, with the reason behind them, "
        "so that anyone who missed the meeting can follow.\n\n"
        "Customers come first. A customer question gets an answer within one working day, even when the answer is that we need more "
        "time. Promises to customers are made only by the owner of the account, and every promise becomes a to-do with a date.\n\n"
        "We write in plain words. Recaps name people by their first names, keep numbers exact and say what is still open. Internal "
        "project names are explained the first time they appear. Confidential figures, salaries and personal matters never go into "
        "shared notes.\n\n"
        "Reviews happen on the last Friday of the cycle: what we shipped, what we learned, what we stop doing. The retrospective ends "
        "with at most three changes for the next cycle, each with an owner. Holidays and time off are planned in the team calendar "
        "at least two weeks ahead.");
    const qint64 updatedAtMs = 1767225600000;  // 2026-01-01
    const auto chunk = [](qint64 ordinal, const QString &source, const QString &locator, const QString &body) {
        return Value(Map{{QStringLiteral("ordinal"), Value(ordinal)}, {QStringLiteral("source"), Value(source)},
                         {QStringLiteral("locator"), Value(locator)}, {QStringLiteral("text"), Value(body)},
                         {QStringLiteral("attachmentId"), Value(QStringLiteral("demo-handbook-pdf"))}});
    };
    const std::vector<Array> pages{
        Array{chunk(0, QStringLiteral("text"), QStringLiteral("Page 1"),
                    QStringLiteral("Onboarding. New teammates get a buddy for their first month and a list of the ten sessions worth reading.")),
              chunk(1, QStringLiteral("text"), QStringLiteral("Page 1"),
                    QStringLiteral("Meetings. Every meeting has an owner, an agenda shared a day ahead and a recap within the day."))},
        Array{chunk(2, QStringLiteral("ocr"), QStringLiteral("Page 2"),
                    QStringLiteral("Travel. Book trains where the trip takes under five hours; expenses are filed within a week."))},
    };
    const Map file{{QStringLiteral("id"), Value(QStringLiteral("demo-handbook-pdf"))},
                   {QStringLiteral("kind"), Value(QStringLiteral("file"))},
                   {QStringLiteral("displayName"), Value(QStringLiteral("handbook.pdf"))},
                   {QStringLiteral("mimeType"), Value(QStringLiteral("application/pdf"))},
                   {QStringLiteral("revision"), Value(QStringLiteral("rev-1"))},
                   {QStringLiteral("pageCount"), Value(qint64(pages.size()))},
                   {QStringLiteral("chunkCount"), Value(qint64(3))},
                   {QStringLiteral("unitCount"), Value(qint64(2))},
                   {QStringLiteral("unreadUnits"), Value(Array{Value(qint64(2))})},
                   {QStringLiteral("hasOcr"), Value(true)},
                   {QStringLiteral("uploading"), Value(false)},
                   {QStringLiteral("updatedAtMs"), Value(updatedAtMs)},
                   {QStringLiteral("searchIndex"), Value()}};
    const Map context{{QStringLiteral("id"), Value(QStringLiteral("demo-handbook"))},
                      {QStringLiteral("name"), Value(QStringLiteral("Company handbook"))},
                      {QStringLiteral("text"), Value(text)},
                      {QStringLiteral("revision"), Value(qint64(1))},
                      {QStringLiteral("updatedBy"), Value(ownerUid)},
                      {QStringLiteral("textPublished"), Value(true)},
                      {QStringLiteral("updatedAtMs"), Value(updatedAtMs)},
                      {QStringLiteral("files"), Value(Array{Value(file)})}};
    cloud.seedOrgContext(orgId, context, {{QStringLiteral("demo-handbook-pdf"), pages}});
}

// The team's topic "Launch", made by Ana and open to the whole team, so that the pickers list a
// team topic beside the own ones.
void seedDemoTeamTopic(firebase::fake::FakeCloud &cloud, const QString &orgId, const QString &creatorUid) {
    using firebase::Array;
    using firebase::Map;
    using firebase::Timestamp;
    using firebase::Value;
    const QString path = QStringLiteral("orgs/") + orgId + QStringLiteral("/shared_topics/demo-launch");
    if (cloud.document(QStringLiteral("(default)"), path)) return;
    const Value createdAt(Timestamp::fromMilliseconds(1767225600000));  // 2026-01-01
    cloud.putDocument(QStringLiteral("(default)"), path,
                      Map{{QStringLiteral("name"), Value(QStringLiteral("Launch"))},
                          {QStringLiteral("createdByUid"), Value(creatorUid)},
                          {QStringLiteral("status"), Value(QStringLiteral("active"))},
                          {QStringLiteral("access"), Value(QStringLiteral("everyone"))},
                          {QStringLiteral("memberUids"), Value(Array{})},
                          {QStringLiteral("useOtherSessions"), Value(true)},
                          {QStringLiteral("useOtherSessionsChangedAt"), Value()},
                          {QStringLiteral("contextText"), Value(QStringLiteral(""))},
                          {QStringLiteral("color"), Value(QStringLiteral("818cf8"))},
                          {QStringLiteral("createdAt"), createdAt},
                          {QStringLiteral("updatedAt"), createdAt}});
}

}  // namespace

std::vector<std::pair<QString, QString>> prepareDemoOrganization(firebase::fake::FakeCloud &cloud, const QString &ownerUid,
                                                                 QString (*newPassword)()) {
    const QString orgId = QString::fromLatin1(kDemoOrgId);
    cloud.seedOrganization(orgId, QString::fromLatin1(kDemoOrgName), QStringLiteral("membersChoice"));
    cloud.addOrganizationMember(orgId, ownerUid, QStringLiteral("owner"));
    seedDemoCompanyContext(cloud, orgId, ownerUid);
    std::vector<std::pair<QString, QString>> out;
    for (const auto &[email, name] : {std::pair{QStringLiteral("ana@rozi.dev"), QStringLiteral("Ana")},
                                      std::pair{QStringLiteral("ben@rozi.dev"), QStringLiteral("Ben")}}) {
        const QString password = newPassword();
        const QString uid = prepareMember(cloud, email, name, password);
        cloud.addOrganizationMember(orgId, uid, QStringLiteral("member"));
        if (name == QLatin1String("Ana")) seedDemoTeamTopic(cloud, orgId, uid);
        out.emplace_back(email, password);
    }
    return out;
}
