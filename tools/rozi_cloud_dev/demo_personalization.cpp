/*
 * Builds a fixed set of custom session types, saved contexts and custom prompts and writes them
 * under one user in the fake cloud. The three builders only make model objects with constant ids
 * and times; writeDemoPersonalization turns each into a field map and stores it where its path is
 * still free. The fixed ids are what lets a later run recognise the records it wrote before.
 */
#include "demo_personalization.h"

#include "core/models/custom_prompt.h"
#include "core/models/custom_session_type.h"
#include "core/models/session_context.h"

#include "fake_cloud.h"

#include <firebase/rest_codec.h>

#include <vector>

namespace {

// The argument must be valid RFC 3339 text, because the parse result is dereferenced directly. It
// is meant for the literals below, not for input from outside.
firebase::Timestamp at(const char *rfc3339) { return *firebase::Timestamp::parseRfc3339(QString::fromLatin1(rfc3339)); }

// Fixed ids (UUID version 4 in form) keep the records the same across restarts.
std::vector<CustomSessionType> demoSessionTypes() {
    // The id becomes the last part of the document path. Changing it would make the next run add a
    // second record beside the one stored under the old id.
    CustomSessionType therapy;
    therapy.id = QStringLiteral("6f1c9e52-3a4b-4d8e-9f20-7b5a1c3d4e01");
    therapy.name = QStringLiteral("Therapy session");
    therapy.iconKey = QStringLiteral("heart_handshake");
    therapy.baseSessionType = QStringLiteral("coaching_mentoring");
    therapy.conversationDescription = QStringLiteral("Weekly therapy sessions with individual clients.");
    therapy.notesRequest = QStringLiteral("DAP format.");
    therapy.notesOutline = {QStringLiteral("Data"), QStringLiteral("Assessment"), QStringLiteral("Plan")};
    therapy.quickPrompts = {{QStringLiteral("Risk check"), QStringLiteral("Did the client mention any risk?")},
                            {QStringLiteral("Progress"), QStringLiteral("What progress did the client report since last week?")}};
    therapy.interpretationVersion = 2;
    therapy.createdAt = at("2026-01-12T09:30:00Z");
    therapy.updatedAt = at("2026-01-12T09:30:00Z");

    // This type has three outline headings and three quick prompts, against three and two in the
    // first, so the set shows that the two lists vary in length independently.
    CustomSessionType retro;
    retro.id = QStringLiteral("b84d2f17-6c0e-4a93-8e5b-2d9f0a6c7e02");
    retro.name = QStringLiteral("Sprint retrospective");
    retro.iconKey = QStringLiteral("rocket");
    retro.baseSessionType = QStringLiteral("group_brainstorm");
    retro.conversationDescription =
        QStringLiteral("Fortnightly retrospectives with the product team: what went well, what did not, what we change.");
    retro.notesRequest = QStringLiteral("Group the points by theme and give every action an owner.");
    retro.notesOutline = {QStringLiteral("Went well"), QStringLiteral("Did not go well"), QStringLiteral("Actions")};
    retro.quickPrompts = {{QStringLiteral("Themes"), QStringLiteral("Which themes keep coming up?")},
                          {QStringLiteral("Owners"), QStringLiteral("Which actions have no owner yet?")},
                          {QStringLiteral("Last sprint"), QStringLiteral("Did we follow up on last sprint's actions?")}};
    retro.interpretationVersion = 2;
    retro.createdAt = at("2026-01-14T15:00:00Z");
    retro.updatedAt = at("2026-01-14T15:00:00Z");
    return {therapy, retro};
}

// Orders 1, 2, 3: the order the App gives prompts added one after another.
std::vector<CustomPrompt> demoPrompts() {
    // The position of a row decides its order number, and the times rise by one minute per row to
    // agree with it. A new row belongs at the end, with a later time.
    const struct {
        const char *id;
        const char *text;
        const char *time;
    } rows[] = {
        {"0c7a3e91-5f2d-4b68-a1c4-9e8d7f6a5b01", "Summarise the decisions made so far in three bullet points.", "2026-01-10T08:00:00Z"},
        {"4e9b1d62-8a3f-4c75-b2e6-1f0a9c8d7e02", "Which questions are still open, and who should answer them?", "2026-01-10T08:01:00Z"},
        {"a2f6c840-1d9e-4f3b-8c57-6b4a3e2d1c03", "Draft a short follow-up e-mail to the participants.", "2026-01-10T08:02:00Z"},
    };
    std::vector<CustomPrompt> out;
    int order = 0;
    for (const auto &row : rows) {
        CustomPrompt p;
        p.id = QString::fromLatin1(row.id);
        p.prompt = QString::fromLatin1(row.text);
        p.createdAt = at(row.time);
        p.updatedAt = p.createdAt;
        // The counter is raised before it is stored, so numbering starts at 1: the summary prompt
        // gets 1, the open questions 2 and the follow-up e-mail 3.
        p.order = ++order;
        out.push_back(p);
    }
    return out;
}

// Both contexts are given an id, which the writer relies on: it dereferences context.id to build
// the path.
std::vector<SessionContext> demoContexts() {
    return {SessionContext::make(QStringLiteral("0b7e4d2a-5c61-4f3e-8a90-1d2c3b4a5e01"), QStringLiteral("Sales discovery calls"),
                                 QStringLiteral("I'm Dana Reyes, account executive at Northwind. I usually meet with IT leads at "
                                                "mid-size retailers. Note budget, timeline and who decides."),
                                 true, at("2026-01-14T10:00:00Z"), at("2026-01-14T10:00:00Z")),
            SessionContext::make(QStringLiteral("0b7e4d2a-5c61-4f3e-8a90-1d2c3b4a5e02"), QStringLiteral("Weekly team sync"),
                                 QStringLiteral("Team: Priya (design), Tomasz (backend), Lea (QA). Track owners and due dates."),
                                 false, at("2026-01-13T08:00:00Z"), at("2026-01-13T08:00:00Z"))};
}

}  // namespace

// The result lies between 0 and 7: two types, two contexts and three prompts. An empty state gives
// 7, an unchanged restart 0, and a restart after one deletion 1.
int writeDemoPersonalization(firebase::fake::FakeCloud &cloud, const QString &database, const QString &uid) {
    int written = 0;
    // The test looks only at whether a document exists, not at its content, so changed constants
    // above do not update a stored record. The counter rises only after a write.
    auto putAbsent = [&](const QString &path, const firebase::Map &fields) {
        if (cloud.document(database, path)) return;
        cloud.putDocument(database, path, fields);
        ++written;
    };
    // The sync's cloud forms: a custom type's map with its times as timestamps, a custom prompt's
    // JSON payload as it is stored (times as UTC text).
    for (const CustomSessionType &type : demoSessionTypes())
        putAbsent(QStringLiteral("users/%1/customSessionTypes/%2").arg(uid, type.id), type.toMap());
    // Both values go to a single arg call, which fills the two places in one pass, so a percent
    // sign in the uid cannot be taken for a place marker.
    for (const SessionContext &context : demoContexts())
        putAbsent(QStringLiteral("users/%1/contexts/%2").arg(uid, *context.id), context.toMap());
    // Prompts take a different way from the other two kinds: their JSON is decoded into plain
    // values and the resulting map is stored, which leaves the times as text.
    for (const CustomPrompt &prompt : demoPrompts())
        putAbsent(QStringLiteral("users/%1/customPrompts/%2").arg(uid, prompt.id),
                  firebase::rest::decodePlain(prompt.toJson()).map());
    return written;
}
