/*
 * Fills the fake cloud with a demo organisation: its owner and two teammates, a company context
 * with one machine-read file, three team topics, and sessions with a private overview of one
 * topic. prepareDemoOrganization sets the order: organisation and context first, then the members,
 * then the topics and sessions that need their uids. The cloud is the state the helpers share, and
 * they find earlier work in it by fixed paths and e-mail addresses. Member profiles and topics are
 * written only where absent, while the passwords, the organisation and its context are set on
 * every run. Dates and ids are constants, so a fresh state gets the same content each time.
 */
#include "demo_org.h"

#include "demo_account.h"
#include "fake_cloud.h"
#include "core/config/deployment_config.h"
#include "features/attachments/embedding_profile.h"

#include <QRegularExpression>

#include <cmath>

namespace {

// An onboarded member account in region "us" (created once; its password replaced every run).
QString prepareMember(firebase::fake::FakeCloud &cloud, const QString &email, const QString &name, const QString &password) {
    // The uid decides both document paths below. An account that is already there therefore keeps
    // its uid and its documents, and only its password changes; a new account takes the password
    // when it is created.
    QString uid;
    if (auto existing = cloud.uidForEmail(email)) {
        uid = *existing;
        // The caller returns this run's password to its own caller, so an existing account has to
        // take it too. Without this call the returned pair would name a password that the account
        // was never given.
        cloud.setPassword(uid, password);
    } else {
        uid = cloud.createUser(email, password, {}, name);
    }
    const QString database = QString::fromLatin1(kDemoDatabase);
    const QString routing = QStringLiteral("routing/") + uid;
    // The routing entry and the user document are checked separately, so a state that holds just
    // one of them gets the other, and values changed since the first run stay as they are.
    if (!cloud.document(database, routing))
        cloud.putDocument(database, routing, firebase::Map{{QStringLiteral("region"), firebase::Value(QStringLiteral("us"))}});
    const QString path = QStringLiteral("users/") + uid;
    // The profile starts with onboardingCompleted set and with languages and a meeting type filled
    // in. Because it is written only once, a change to these literals does not reach an account
    // whose document is already stored.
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

// The demo organisation's team topic "Launch plan", open only to the demo user (its creator) and Ana.
void seedDemoTeamTopic(firebase::fake::FakeCloud &cloud, const QString &orgId, const QString &ownerUid, const QString &anaUid) {
    using firebase::Array;
    using firebase::Map;
    using firebase::Value;
    const QString path = QStringLiteral("orgs/") + orgId + QStringLiteral("/shared_topics/demo-launch-plan");
    // The topic id is fixed, so one lookup tells whether an earlier run made the topic. In that
    // case nothing is written, which keeps edits but also keeps the stored member list, even if
    // ownerUid or anaUid now differ.
    if (cloud.document(QStringLiteral("(default)"), path)) return;
    const Value at(firebase::Timestamp::fromMilliseconds(1767225600000));  // 2026-01-01
    // With restricted access the members are listed in memberUids, here the creator and Ana; Ben
    // belongs to the organisation but is not in the list. The two topics with access for everyone
    // store an empty array instead.
    cloud.putDocument(QStringLiteral("(default)"), path,
                      Map{{QStringLiteral("name"), Value(QStringLiteral("Launch plan"))},
                          {QStringLiteral("createdByUid"), Value(ownerUid)},
                          {QStringLiteral("status"), Value(QStringLiteral("active"))},
                          {QStringLiteral("access"), Value(QStringLiteral("restricted"))},
                          {QStringLiteral("memberUids"), Value(Array{Value(ownerUid), Value(anaUid)})},
                          {QStringLiteral("useOtherSessions"), Value(true)},
                          {QStringLiteral("useOtherSessionsChangedAt"), Value()},
                          {QStringLiteral("contextText"), Value(QString())},
                          {QStringLiteral("color"), Value(QStringLiteral("fde68a"))},
                          {QStringLiteral("createdAt"), at},
                          {QStringLiteral("updatedAt"), at}});
}

// The demo organisation's company context "Company handbook" (about 1,200 characters) with its
// machine-read file "handbook.pdf": two chunk pages, one of its two pages not fully read.
// A vector page of the file for `profile`: entry n is passage n's input hash and a vector made from
// n alone, so every run serves the same page.
firebase::Map demoVectorPage(const EmbeddingProfile &profile, const QString &displayName, const std::vector<QString> &passages) {
    using firebase::Map;
    using firebase::Value;
    // The keys are passage indexes as text: "0", "1" and "2" for the handbook. With firstOrdinal 0
    // they equal the chunk ordinals, so the passages must arrive in ordinal order and without
    // gaps.
    Map entries;
    for (std::size_t n = 0; n < passages.size(); ++n) {
        std::vector<float> floats(std::size_t(profile.dimensions()));
        // Position i of passage n holds sin((i + 1) * (n + 1) * 0.37). The first value is
        // sin(0.37), about 0.36, for passage 0 and sin(0.74), about 0.67, for passage 1. The + 1
        // on n matters: a factor of 0 would turn the whole vector of passage 0 into zeros. The
        // text has no influence on the numbers, so closeness between two vectors says nothing
        // about what the passages mean.
        for (std::size_t i = 0; i < floats.size(); ++i) floats[i] = float(std::sin(double(i + 1) * double(n + 1) * 0.37));
        const QuantizedEmbedding vector = QuantizedEmbedding::fromFloat32(profile, floats);
        // The hash is made from the display name and the passage together, so both must be the
        // same strings that the file record and the chunks carry. The vector bytes are stored as
        // Base64 because the field is a string, and the scale beside them comes from the same
        // quantisation, so the two belong together.
        entries.set(QString::number(n), Value(Map{{QStringLiteral("inputHash"), Value(profile.inputHash(displayName, passages[n]))},
                                                  {QStringLiteral("vector"), Value(QString::fromLatin1(vector.vector().toBase64()))},
                                                  {QStringLiteral("scale"), Value(vector.scale())}}));
    }
    return Map{{QStringLiteral("status"), Value(QStringLiteral("ready"))},
               {QStringLiteral("firstOrdinal"), Value(qint64(0))},
               {QStringLiteral("entries"), Value(std::move(entries))}};
}

// Builds the chunk pages, the file record and the context around it, hands them over in one call,
// and adds the vectors in a second call if a model digest is given. Unlike the topic helpers it
// does not look for an existing record first, so it seeds the context on every run.
void seedDemoCompanyContext(firebase::fake::FakeCloud &cloud, const QString &orgId, const QString &ownerUid,
                            const std::optional<QString> &searchModelSha256) {
    using firebase::Array;
    using firebase::Map;
    using firebase::Value;
    // The adjacent literals join into one string. A line that breaks off inside a paragraph must
    // keep its trailing space, or two words run together; the blank lines between paragraphs come
    // from the explicit line breaks.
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
    // Every chunk carries the file's id as attachmentId. The same id stands in the file record, in
    // the map passed to seedOrgContext and in the vector call, so it has to change in all of these
    // places at once.
    const auto chunk = [](qint64 ordinal, const QString &source, const QString &locator, const QString &body) {
        return Value(Map{{QStringLiteral("ordinal"), Value(ordinal)}, {QStringLiteral("source"), Value(source)},
                         {QStringLiteral("locator"), Value(locator)}, {QStringLiteral("text"), Value(body)},
                         {QStringLiteral("attachmentId"), Value(QStringLiteral("demo-handbook-pdf"))}});
    };
    // One list feeds both the chunk texts and the vector page. That keeps each input hash in step
    // with the stored text: an edited passage changes in both places.
    const std::vector<QString> passages{
        QStringLiteral("Onboarding. New teammates get a buddy for their first month and a list of the ten sessions worth reading."),
        QStringLiteral("Meetings. Every meeting has an owner, an agenda shared a day ahead and a recap within the day."),
        QStringLiteral("Travel. Book trains where the trip takes under five hours; expenses are filed within a week."),
    };
    // The position in passages is also the chunk's ordinal, and ordinals run on across pages: 0
    // and 1 on the first page, 2 on the second. Chunks 0 and 1 both come from Page 1 of the
    // document.
    const std::vector<Array> pages{
        Array{chunk(0, QStringLiteral("text"), QStringLiteral("Page 1"), passages[0]),
              chunk(1, QStringLiteral("text"), QStringLiteral("Page 1"), passages[1])},
        Array{chunk(2, QStringLiteral("ocr"), QStringLiteral("Page 2"), passages[2])},
    };
    const QString fileName = QStringLiteral("handbook.pdf");
    std::optional<EmbeddingProfile> profile;
    // The profile exists only for a given digest and steers two things together: the searchIndex
    // field below and the vector page at the end. Without it the field is a default Value and no
    // vectors are seeded, so the record does not announce an index that has nothing behind it.
    if (searchModelSha256) profile.emplace(*searchModelSha256);
    // vectorCount follows the passages, 3 here, and modelTag is the tag under which the vectors
    // are seeded below. The announced index and the stored page therefore agree.
    const Value searchIndex = profile ? Value(Map{{QStringLiteral("status"), Value(QStringLiteral("ready"))},
                                                  {QStringLiteral("modelTag"), Value(profile->tag())},
                                                  {QStringLiteral("vectorCount"), Value(qint64(passages.size()))}})
                                      : Value();
    // chunkCount and unitCount are literals that must follow the data above: three passages, and
    // the two locators Page 1 and Page 2. pageCount counts chunk pages, not document pages, though
    // both are 2 here. Unit 2 is listed as unread, and its chunk has the source "ocr", which is
    // what hasOcr reflects.
    const Map file{{QStringLiteral("id"), Value(QStringLiteral("demo-handbook-pdf"))},
                   {QStringLiteral("kind"), Value(QStringLiteral("file"))},
                   {QStringLiteral("displayName"), Value(fileName)},
                   {QStringLiteral("mimeType"), Value(QStringLiteral("application/pdf"))},
                   {QStringLiteral("revision"), Value(QStringLiteral("rev-1"))},
                   {QStringLiteral("pageCount"), Value(qint64(pages.size()))},
                   {QStringLiteral("chunkCount"), Value(qint64(3))},
                   {QStringLiteral("unitCount"), Value(qint64(2))},
                   {QStringLiteral("unreadUnits"), Value(Array{Value(qint64(2))})},
                   {QStringLiteral("hasOcr"), Value(true)},
                   {QStringLiteral("uploading"), Value(false)},
                   {QStringLiteral("updatedAtMs"), Value(updatedAtMs)},
                   {QStringLiteral("searchIndex"), searchIndex}};
    // The context embeds the file record, but not the file's text: the chunk pages travel beside
    // it in the seedOrgContext call, keyed by the file's id.
    const Map context{{QStringLiteral("id"), Value(QStringLiteral("demo-handbook"))},
                      {QStringLiteral("name"), Value(QStringLiteral("Company handbook"))},
                      {QStringLiteral("text"), Value(text)},
                      {QStringLiteral("revision"), Value(qint64(1))},
                      {QStringLiteral("updatedBy"), Value(ownerUid)},
                      {QStringLiteral("textPublished"), Value(true)},
                      {QStringLiteral("updatedAtMs"), Value(updatedAtMs)},
                      {QStringLiteral("files"), Value(Array{Value(file)})}};
    cloud.seedOrgContext(orgId, context, {{QStringLiteral("demo-handbook-pdf"), pages}});
    // Vector page 0 covers all three passages although their chunks are spread over two pages, so
    // vector pages and chunk pages do not pair up. fileName is passed along because it enters each
    // input hash.
    if (profile)
        cloud.seedOrgContextVectors(orgId, QStringLiteral("demo-handbook"), QStringLiteral("demo-handbook-pdf"), profile->tag(), 0,
                                    demoVectorPage(*profile, fileName, passages));
}

// The demo user's own overview of a team topic, made from the sessions named by `sessionKeys`, and
// one question with its answer in their private chat of it.
void seedDemoPrivateOverlay(firebase::fake::FakeCloud &cloud, const QString &orgId, const QString &topicId, const QString &ownerUid,
                            QStringList sessionKeys) {
    using firebase::Array;
    using firebase::Map;
    using firebase::Timestamp;
    using firebase::Value;
    // Organisation and topic ids are joined into one document id, here
    // "rozi-demo-org__demo-product-review", so chats about topics of different organisations can
    // sit in one collection under the user.
    const QString path = QStringLiteral("users/") + ownerUid + QStringLiteral("/shared_topic_chats/") + orgId + QStringLiteral("__") + topicId;
    const QString database = QString::fromLatin1(kDemoDatabase);
    // Sorting makes the stored list independent of the order in which the caller names the
    // sessions: "b/x" and "a/y" are stored as "a/y", "b/x". The list is taken by value, so the
    // caller's copy keeps its order.
    sessionKeys.sort();
    Array keys;
    for (const QString &key : sessionKeys) keys.push_back(Value(key));
    // The overview is stored as a JSON string rather than a nested map, so its quotes are escaped
    // and an edit must leave valid JSON. Its facts repeat the seeded sessions: the 18% and the
    // free tier come from the recap of "Launch retro", and the task due Jan 16 is that session's
    // to-do "t2". Change them together.
    const QString overview = QStringLiteral(
        "{\"topicName\":\"Product review\",\"sessionType\":\"business_meetings\",\"overviewParagraphs\":["
        "\"The launch went out on time and sign-ups ran 18% above plan; the free tier stays as it is.\","
        "\"The pricing page test moves to the next cycle, and the roadmap for that cycle is agreed.\"],"
        "\"insightSections\":[{\"sectionId\":\"action_items\",\"title\":\"Action Items\",\"items\":["
        "{\"type\":\"task\",\"text\":\"[p1] Draft the pricing page test\",\"owner\":\"Ben\",\"dueDate\":\"Jan 16\",\"additionalContext\":null},"
        "{\"type\":\"task\",\"text\":\"Ask support about the onboarding e-mails\",\"owner\":null,\"dueDate\":null,\"additionalContext\":null}]},"
        "{\"sectionId\":\"key_decisions\",\"title\":\"Key Decisions\",\"items\":["
        "{\"type\":\"bullet\",\"text\":\"Keep the free tier as it is\",\"owner\":null,\"dueDate\":null,\"additionalContext\":null}]}]}");
    // All three sessions start earlier, the latest on 2026-01-06 at 09:00 UTC, so the overview is
    // dated after everything it is said to be made from.
    const Value made(Timestamp::fromMilliseconds(1767776400000));  // 2026-01-07 09:00 UTC
    cloud.putDocument(database, path,
                      Map{{QStringLiteral("overview"), Value(overview)},
                          {QStringLiteral("overviewUpdatedAt"), made},
                          {QStringLiteral("overviewSessionKeys"), Value(std::move(keys))},
                          {QStringLiteral("updatedAt"), made}});
    // Each message becomes a document of its own under the overlay's path, with the given id as
    // its name. It is stored as sent and not loading, so it stands for a finished exchange.
    const auto item = [&](const char *id, const char *sender, const char *message, qint64 ms) {
        cloud.putDocument(database, path + QStringLiteral("/chat_items/") + QString::fromLatin1(id),
                          Map{{QStringLiteral("sender"), Value(QString::fromLatin1(sender))},
                              {QStringLiteral("message"), Value(QString::fromUtf8(message))},
                              {QStringLiteral("timestamp"), Value(Timestamp::fromMilliseconds(ms))},
                              {QStringLiteral("is_sent"), Value(true)},
                              {QStringLiteral("is_loading"), Value(false)}});
    };
    // The question is dated 100 seconds after the overview, at 09:01:40 UTC, and the answer 5
    // seconds after that. The gap gives the two messages a definite order by timestamp.
    item("demo-topic-question", "ChatItemSender.user", "What did we decide about pricing?", 1767776500000);
    item("demo-topic-answer", "ChatItemSender.ai",
         "The pricing page test moves to the next cycle; Ben drafts it by Jan 16. The free tier stays as it is.", 1767776505000);
}

// The demo organisation's team topic "Product review", open to everyone in the team, with Ben's
// session "Launch retro" (recap, to-dos, detailed notes, notes and two speaker turns), Ana's
// "Pricing check-in" with nothing written yet and the demo user's own "Roadmap sync", all filed
// under it.
void seedDemoTeamTopicSessions(firebase::fake::FakeCloud &cloud, const QString &orgId, const QString &ownerUid) {
    using firebase::Array;
    using firebase::Map;
    using firebase::Value;
    // The same id goes into the topic's path, the topicId of each session and the path of the
    // private overlay. Keeping it in one variable is what ties these records together.
    const QString topicId = QStringLiteral("demo-product-review");
    const QString path = QStringLiteral("orgs/") + orgId + QStringLiteral("/shared_topics/") + topicId;
    // The teammates are looked up by e-mail instead of being passed in, so both accounts must
    // exist before this call.
    const std::optional<QString> ben = cloud.uidForEmail(QStringLiteral("ben@rozi.dev"));
    const std::optional<QString> ana = cloud.uidForEmail(QStringLiteral("ana@rozi.dev"));
    // The topic document stands for the whole group. Once it exists, neither the sessions nor the
    // overlay are written again, so a deleted session does not come back while its topic remains.
    // If Ben or Ana is missing, nothing is written at all, and a later run can still seed the
    // complete set.
    if (cloud.document(QStringLiteral("(default)"), path) || !ben || !ana) return;
    const Value at(firebase::Timestamp::fromMilliseconds(1767225600000));  // 2026-01-01
    cloud.putDocument(QStringLiteral("(default)"), path,
                      Map{{QStringLiteral("name"), Value(QStringLiteral("Product review"))},
                          {QStringLiteral("createdByUid"), Value(ownerUid)},
                          {QStringLiteral("status"), Value(QStringLiteral("active"))},
                          {QStringLiteral("access"), Value(QStringLiteral("everyone"))},
                          {QStringLiteral("memberUids"), Value(Array{})},
                          {QStringLiteral("useOtherSessions"), Value(true)},
                          {QStringLiteral("useOtherSessionsChangedAt"), Value()},
                          {QStringLiteral("contextText"), Value(QString())},
                          {QStringLiteral("color"), Value(QStringLiteral("bfdbfe"))},
                          {QStringLiteral("createdAt"), at},
                          {QStringLiteral("updatedAt"), at}});
    const auto turn = [](qint64 speaker, const char *label, const char *text) {
        return Value(Map{{QStringLiteral("speakerId"), Value(speaker)},
                         {QStringLiteral("speakerLabel"), Value(QString::fromUtf8(label))},
                         {QStringLiteral("text"), Value(QString::fromUtf8(text))}});
    };
    // A null due leaves the dueDate key out. Without the test, fromUtf8 would turn the null
    // pointer into an empty string, and the to-do would carry a blank date: "t1" has no key, "t2"
    // has "Jan 16".
    const auto todo = [](const char *id, const char *text, bool completed, const char *due) {
        Map t{{QStringLiteral("id"), Value(QString::fromLatin1(id))},
              {QStringLiteral("text"), Value(QString::fromUtf8(text))},
              {QStringLiteral("completed"), Value(completed)}};
        if (due) t.set(QStringLiteral("dueDate"), Value(QString::fromUtf8(due)));
        return Value(std::move(t));
    };
    // A session lives under its author, not under the topic. It needs topicId and topicOrgId
    // together, because the topic's own path contains the organisation id.
    cloud.putDocument(QString::fromLatin1(kDemoDatabase), QStringLiteral("users/") + *ben + QStringLiteral("/sessions/demo-launch-retro"),
                      Map{{QStringLiteral("title"), Value(QStringLiteral("Launch retro"))},
                          {QStringLiteral("sessionType"), Value(QStringLiteral("business_meetings"))},
                          {QStringLiteral("startTime"), Value(firebase::Timestamp::fromMilliseconds(1767690000000))},  // 2026-01-06
                          {QStringLiteral("duration"), Value(qint64(32))},
                          {QStringLiteral("topicId"), Value(topicId)},
                          {QStringLiteral("topicOrgId"), Value(orgId)},
                          {QStringLiteral("recap"),
                           Value(QStringLiteral("## Overview\nThe launch went out on time; sign-ups were **18%** above plan.\n\n"
                                                "## Decisions\n- Keep the free tier as it is\n- Move the pricing page test to next cycle"))},
                          {QStringLiteral("meeting_minutes"),
                           Value(QStringLiteral("### What went well\n- The release checklist caught two late bugs\n\n"
                                                "### What to change\n- Freeze the copy a week earlier"))},
                          {QStringLiteral("session_notes"), Value(QStringLiteral("Ask support about the onboarding e-mails."))},
                          {QStringLiteral("transcript"),
                           Value(QStringLiteral("Ben: The launch went out on time.\nAna: Sign-ups are above plan."))},
                          {QStringLiteral("conversations"), Value(Array{turn(0, "Ben", "The launch went out on time."),
                                                                       turn(1, "Ana", "Sign-ups are above plan, by about eighteen percent.")})},
                          {QStringLiteral("user_todos"), Value(Array{todo("t1", "Share the launch numbers with sales", true, nullptr),
                                                                    todo("t2", "Draft the pricing page test", false, "Jan 16")})}});
    // No recap, notes, transcript or to-dos are set, so this is the example of a session that is
    // filed under a topic but has no content. It still counts among the overlay's session keys.
    cloud.putDocument(QString::fromLatin1(kDemoDatabase), QStringLiteral("users/") + *ana + QStringLiteral("/sessions/demo-pricing-check-in"),
                      Map{{QStringLiteral("title"), Value(QStringLiteral("Pricing check-in"))},
                          {QStringLiteral("sessionType"), Value(QStringLiteral("business_meetings"))},
                          {QStringLiteral("startTime"), Value(firebase::Timestamp::fromMilliseconds(1767603600000))},  // 2026-01-05
                          {QStringLiteral("duration"), Value(qint64(12))},
                          {QStringLiteral("topicId"), Value(topicId)},
                          {QStringLiteral("topicOrgId"), Value(orgId)}});
    // This one lies in the between: it has a recap but no transcript, notes or to-dos. Being the
    // owner's, it puts a session of the demo user beside those of the teammates.
    cloud.putDocument(QString::fromLatin1(kDemoDatabase), QStringLiteral("users/") + ownerUid + QStringLiteral("/sessions/demo-roadmap-sync"),
                      Map{{QStringLiteral("title"), Value(QStringLiteral("Roadmap sync"))},
                          {QStringLiteral("sessionType"), Value(QStringLiteral("business_meetings"))},
                          {QStringLiteral("startTime"), Value(firebase::Timestamp::fromMilliseconds(1767517200000))},  // 2026-01-04
                          {QStringLiteral("duration"), Value(qint64(20))},
                          {QStringLiteral("topicId"), Value(topicId)},
                          {QStringLiteral("topicOrgId"), Value(orgId)},
                          {QStringLiteral("recap"), Value(QStringLiteral("## Overview\nThe roadmap for the next cycle is agreed."))}});
    // A session key is the author's uid, a slash and the session id, without the "users" and
    // "sessions" parts of the document path. Each key must match a session written above.
    seedDemoPrivateOverlay(cloud, orgId, topicId, ownerUid, {*ana + QStringLiteral("/demo-pricing-check-in"), *ben + QStringLiteral("/demo-launch-retro"),
                                                              ownerUid + QStringLiteral("/demo-roadmap-sync")});
}

// The team's topic "Launch", made by Ana and open to the whole team, so that the pickers list a
// team topic beside the own ones.
void seedDemoWholeTeamTopic(firebase::fake::FakeCloud &cloud, const QString &orgId, const QString &creatorUid) {
    using firebase::Array;
    using firebase::Map;
    using firebase::Timestamp;
    using firebase::Value;
    const QString path = QStringLiteral("orgs/") + orgId + QStringLiteral("/shared_topics/demo-launch");
    // Only this topic's own document is checked, so the three team topics are seeded
    // independently, and deleting one brings back that one on the next run.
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

// The result can go straight into prepareDemoOrganization. A refused value becomes nullopt, which
// means there that the handbook gets neither an index entry nor vectors.
std::optional<QString> searchModelDigest(const QByteArray &devEmbeddingModel) {
    const auto model = DeploymentConfig::developmentEmbeddingModel(devEmbeddingModel);
    if (!model) return std::nullopt;
    return model->sha256;
}

// newPassword is called once per member and must point to a function. The returned pairs come in
// the order of the loop, Ana before Ben, and the owner is not among them.
std::vector<std::pair<QString, QString>> prepareDemoOrganization(firebase::fake::FakeCloud &cloud, const QString &ownerUid,
                                                                 QString (*newPassword)(), const std::optional<QString> &searchModelSha256) {
    const QString orgId = QString::fromLatin1(kDemoOrgId);
    cloud.seedOrganization(orgId, QString::fromLatin1(kDemoOrgName), QStringLiteral("membersChoice"));
    cloud.addOrganizationMember(orgId, ownerUid, QStringLiteral("owner"));
    seedDemoCompanyContext(cloud, orgId, ownerUid, searchModelSha256);
    std::vector<std::pair<QString, QString>> out;
    QStringList memberUids;
    // Ana has to stay first, because her uid is later read back as element 0 of memberUids.
    // Swapping the two would give Ben access to the restricted topic in her place.
    for (const auto &[email, name] : {std::pair{QStringLiteral("ana@rozi.dev"), QStringLiteral("Ana")},
                                      std::pair{QStringLiteral("ben@rozi.dev"), QStringLiteral("Ben")}}) {
        const QString password = newPassword();
        const QString uid = prepareMember(cloud, email, name, password);
        cloud.addOrganizationMember(orgId, uid, QStringLiteral("member"));
        memberUids << uid;
        // The topic "Launch" names Ana as its creator, so it can be seeded only once her uid is
        // known, which is here. The test on the name keeps it from being seeded for Ben.
        if (name == QLatin1String("Ana")) seedDemoWholeTeamTopic(cloud, orgId, uid);
        out.emplace_back(email, password);
    }
    // This and the next call come after the loop: the first needs Ana's uid, and the second finds
    // both teammates by e-mail and would write nothing if they did not exist yet.
    seedDemoTeamTopic(cloud, orgId, ownerUid, memberUids.value(0));
    seedDemoTeamTopicSessions(cloud, orgId, ownerUid);
    return out;
}
