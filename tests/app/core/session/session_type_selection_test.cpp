// A start's type choice against the listed custom types: a listed custom type is frozen as it is
// listed now, under its base type; anything else starts as the chosen built-in type without one.
#include "core/session/session_type_selection.h"

#include "runtime/clock.h"

#include <gtest/gtest.h>

#include <optional>

using namespace std::chrono_literals;

namespace {

// Builds a new value on each call, so a test can edit its listed copy while therapy().id still
// gives the untouched id to look up. The base type differs from the built-in types chosen in the
// cases below, so a result tells which of the two was used.
CustomSessionType therapy() {
    CustomSessionType type;
    type.id = QStringLiteral("0b6f6c1e-8a39-4d55-9b1a-6cf0f0d2a001");
    type.name = QStringLiteral("Therapy session");
    type.iconKey = QStringLiteral("heart_handshake");
    type.baseSessionType = QStringLiteral("coaching_mentoring");
    type.conversationDescription = QStringLiteral("Weekly therapy sessions with individual clients.");
    type.notesRequest = QStringLiteral("DAP format.");
    type.notesOutline = {QStringLiteral("Data"), QStringLiteral("Assessment"), QStringLiteral("Plan")};
    type.quickPrompts = {CustomQuickPrompt{QStringLiteral("Risk check"), QStringLiteral("Did the client mention any risk?")}};
    type.interpretationVersion = 2;
    return type;
}

// Leaves the text, outline and prompt fields at their defaults. A custom type with just an id, a
// name and a base type must still resolve.
CustomSessionType interview() {
    CustomSessionType type;
    type.id = QStringLiteral("5d0e0c55-4f1b-4a5e-8e53-0d3f7c9a0002");
    type.name = QStringLiteral("Panel interview");
    type.baseSessionType = QStringLiteral("recruitment_call");
    return type;
}

struct ResolveCase {
    const char *name;
    const char *builtIn;
    // Three inputs matter here: no value, a value holding a null string, and an id. The null
    // string must end like no value.
    std::optional<QString> customId;
    bool signedIn;
    const char *wantType;
    // Also decides whether a snapshot is expected, so one column covers both the id and its
    // presence.
    std::optional<QString> wantCustomId;  // none: no snapshot
};

// The upper-case row turns "0b6f..." into "0B6F...", which matches no listed id, so the chosen
// "business_meetings" stays. In the listed rows the chosen type is replaced by the base type, for
// example "business_meetings" by "coaching_mentoring".
const ResolveCase kResolveCases[] = {
    {"built_in_only", "sales_meeting", std::nullopt, true, "sales_meeting", std::nullopt},
    {"listed_custom_takes_its_base", "business_meetings", therapy().id, true, "coaching_mentoring", therapy().id},
    {"second_listed_custom", "business_meetings", interview().id, true, "recruitment_call", interview().id},
    {"deleted_custom", "business_meetings", QStringLiteral("9f9f9f9f-dead-4bad-8bad-000000000000"), true, "business_meetings",
     std::nullopt},
    {"deleted_custom_keeps_the_chosen_built_in", "negotiation", QStringLiteral("gone"), true, "negotiation", std::nullopt},
    {"id_compared_exactly", "business_meetings", therapy().id.toUpper(), true, "business_meetings", std::nullopt},
    {"blank_id_is_no_custom_type", "lecture_class", QString(), true, "lecture_class", std::nullopt},
    // Signed out the controller lists nothing: a remembered custom choice is not frozen.
    {"signed_out", "business_meetings", therapy().id, false, "business_meetings", std::nullopt},
};

class SessionTypeSelectionResolve : public ::testing::TestWithParam<ResolveCase> {
protected:
    // Built before the test body and destroyed after it, so a snapshot taken in resolve() reads
    // virtual time.
    ScopedVirtualClock clock_;
};

TEST_P(SessionTypeSelectionResolve, GivesTheTypeToStoreAndTheSnapshotToCarry) {
    const ResolveCase &c = GetParam();
    // The therapy type comes second, so finding it means looking past the first entry. Being
    // signed out reaches resolve() just as an empty list.
    const QList<CustomSessionType> listed = c.signedIn ? QList<CustomSessionType>{interview(), therapy()} : QList<CustomSessionType>{};
    const SessionTypeSelection selection = SessionTypeSelection::resolve(QString::fromLatin1(c.builtIn), c.customId, listed);
    EXPECT_EQ(selection.sessionType, QString::fromLatin1(c.wantType));
    // Compares optionals, so an empty string held in the result would not pass for "no custom
    // type".
    EXPECT_EQ(selection.customSessionTypeId(), c.wantCustomId);
    // Must stop the test on a mismatch, because the next line dereferences wantCustomId whenever a
    // snapshot exists.
    ASSERT_EQ(selection.snapshot.has_value(), c.wantCustomId.has_value());
    if (selection.snapshot) EXPECT_EQ(selection.snapshot->customSessionTypeId, *c.wantCustomId);
}

// The case name becomes part of the test name, so it has to be unique and made of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Session, SessionTypeSelectionResolve, ::testing::ValuesIn(kResolveCases),
                         [](const auto &info) { return std::string(info.param.name); });

// The snapshot is of the version listed when the session starts, taken at that moment; a later
// edit of the listed type leaves it as it was.
TEST(SessionTypeSelection, FreezesTheListedVersionAtTheStart) {
    ScopedVirtualClock clock;
    // The odd 234 ms show that the stamp keeps milliseconds: 22:13:20.000 plus 1.234 s gives the
    // 21.234 expected at the end.
    clock->advance(1234ms);
    QList<CustomSessionType> listed{therapy()};
    // Edits made before resolve() have to appear in the snapshot. The id is left alone, so the
    // lookup still matches.
    listed[0].name = QStringLiteral("Therapy session (renamed)");
    listed[0].notesOutline.append(QStringLiteral("Follow-up"));

    const SessionTypeSelection selection = SessionTypeSelection::resolve(QStringLiteral("business_meetings"), therapy().id, listed);
    listed[0].name = QStringLiteral("Edited after the start");
    // If the snapshot shared its prompts with the list, the size check below would find 0 instead
    // of 1.
    listed[0].quickPrompts.clear();

    ASSERT_TRUE(selection.snapshot);
    const CustomSessionTypeSnapshot &s = *selection.snapshot;
    EXPECT_EQ(s.name, QStringLiteral("Therapy session (renamed)"));
    EXPECT_EQ(s.conversationDescription, QStringLiteral("Weekly therapy sessions with individual clients."));
    EXPECT_EQ(s.notesRequest, QStringLiteral("DAP format."));
    EXPECT_EQ(s.notesOutline,
              (QStringList{QStringLiteral("Data"), QStringLiteral("Assessment"), QStringLiteral("Plan"), QStringLiteral("Follow-up")}));
    ASSERT_EQ(s.quickPrompts.size(), 1);
    EXPECT_EQ(s.quickPrompts[0].label, QStringLiteral("Risk check"));
    // Holds because nothing advances the virtual clock between resolve() and this line.
    EXPECT_EQ(s.snapshottedAt.toMilliseconds(), Clock::instance().now().toMSecsSinceEpoch());
    EXPECT_EQ(s.toJsonMap()["snapshottedAt"], "2023-11-14T22:13:21.234Z");
}

}  // namespace
