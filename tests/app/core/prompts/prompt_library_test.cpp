// The built-in type lookups, the onboarding mapping, the chat's flexibility block and the fixed texts.
#include "core/prompts/known_session_types.h"
#include "core/prompts/onboarding_session_type_mapper.h"
#include "core/prompts/prompt_library.h"
#include "core/prompts/prompt_library_defaults.h"

#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <QSet>

namespace {

// Checks the built-in type lookups and the fixed prompt texts against values spelled out here. The
// id list below is the yardstick of the first test, which compares it with
// KnownSessionTypes::all() and then walks it by index beside the display names and the default
// JSON's meetingTypes, so these lists must stay in one order. The other tests stand alone: tables
// of inputs for the id lookups, the onboarding mapping with its log line and the primer, and
// string checks that fix wording, blank lines and placeholder handling.
const QStringList kIds = {"business_meetings", "lecture_class",   "coaching_mentoring",    "recruitment_call",
                          "job_interview_candidate", "negotiation", "sales_meeting",      "journalism",
                          "spiritual_teaching", "solo_brainstorm", "group_brainstorm", "personal_conversation",
                          "medical_consultation"};

TEST(KnownSessionTypes, ListTheThirteenIdsAndNamesInListOrder) {
    EXPECT_EQ(KnownSessionTypes::all(), kIds);
    const QStringList names = builtInSessionTypeNames();
    // This check is fatal because front(), names[2] and the loop's names[i] would read past the
    // end of a shorter list.
    ASSERT_EQ(names.size(), 13);
    EXPECT_EQ(names.front(), "Business Meetings");
    EXPECT_EQ(names[2], "Coaching & Mentoring");
    EXPECT_EQ(names.back(), "Medical Consultation");
    // Each id's name is found by the lookup, and each entry's icon key has a glyph.
    const nlohmann::ordered_json &types = meetingTypesDefault()["meetingTypes"];
    QSet<QString> iconKeys;
    for (qsizetype i = 0; i < kIds.size(); ++i) {
        // The lookup gives an optional, and an empty one never equals a string, so an id without a
        // name fails here as well.
        EXPECT_EQ(builtInSessionTypeName(kIds[i]), names[i]);
        const QString key = QString::fromStdString(types[i]["meetingTypeIcon"].get<std::string>());
        iconKeys.insert(key);
        EXPECT_EQ(meetingTypeIcons().value(key).size(), 1) << key.toStdString();
    }
    // The set drops duplicates, so 13 keys from 13 entries means no two types share an icon. As
    // each key was found in the glyph map above, a map of 13 also has no glyph left unused.
    EXPECT_EQ(iconKeys.size(), 13);
    EXPECT_EQ(meetingTypeIcons().size(), 13);
}

// Ids are compared as given, with no trimming or case folding, so a leading space or a capital B
// is a miss. A miss gives nullopt for the name, false from contains() and the word "session" as
// the display text.
TEST(KnownSessionTypes, LookupsAreExactAndFallBack) {
    struct Case {
        QString id;
        std::optional<QString> name;
        // A wording of its own, not the name in lower case: journalism is named "Journalism" but
        // reads "interview".
        QString plain;
    } cases[] = {
        {"journalism", QString("Journalism"), "interview"},
        {"recruitment_call", QString("Recruitment"), "recruitment interview"},
        {" business_meetings", std::nullopt, "session"},
        {"Business_meetings", std::nullopt, "session"},
        {"custom:abc", std::nullopt, "session"},
        {"", std::nullopt, "session"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(builtInSessionTypeName(c.id), c.name) << c.id.toStdString();
        EXPECT_EQ(getSessionTypeDisplayName(c.id), c.plain) << c.id.toStdString();
        EXPECT_EQ(KnownSessionTypes::contains(c.id), c.name.has_value()) << c.id.toStdString();
    }
}

TEST(OnboardingSessionTypeMapper, MapsKnownPairsAndWarnsOnOthers) {
    struct Case {
        const char *useCase;
        const char *challenge;
        const char *type;
        // Needed beside the type because the fallback is also a regular result:
        // professional/actionItems maps to business_meetings, and so does the unmapped
        // professional/university. Only the log line tells the two apart.
        bool warns;
    } cases[] = {
        {"professional", "salesCalls", "sales_meeting", false},
        {"professional", "actionItems", "business_meetings", false},
        {"learning", "coaching", "coaching_mentoring", false},
        {"personal", "research", "journalism", false},
        {"content", "summaries", "lecture_class", false},
        {"professional", "university", "business_meetings", true},
        {"content", "medical", "business_meetings", true},
    };
    for (const Case &c : cases) {
        // Made anew for each row and before the call, so a warning from one row cannot count for
        // the next.
        rozi::test::ScopedLogCapture capture;
        EXPECT_EQ(OnboardingSessionTypeMapper::getSessionType(c.useCase, c.challenge), c.type) << c.challenge;
        const QString warning = QStringLiteral("No session type mapping for %1/%2, using default").arg(c.useCase, c.challenge);
        // Checked in both directions: a mapped pair must not log the line either.
        EXPECT_EQ(capture->contains(warning), c.warns) << c.challenge;
    }
}

TEST(SessionTypeFlexibilityBlock, FillsPlaceholdersInOnePass) {
    // Each input is itself the other placeholder. Replacing one after the other would expand text
    // that had just been put in, for instance turning the selected "{AVAILABLE_TYPES}" into the
    // list; both must come out literally.
    const QString block = buildSessionTypeFlexibilityBlock({"{SELECTED_TYPE}", "Journalism"}, "{AVAILABLE_TYPES}");
    EXPECT_TRUE(block.startsWith("\nThe role above describes your specialty for this session, based on the session type "
                                 "the user selected: \"{AVAILABLE_TYPES}\". Treat it as a lens"));
    EXPECT_TRUE(block.contains("The available session types are: {SELECTED_TYPE}, Journalism.\n\nNever decline"));
    EXPECT_TRUE(block.endsWith("doesn't match your specialty."));
    EXPECT_EQ(block.count("\n\n"), 2);

    // An empty list keeps the sentence, with nothing between the colon and the full stop.
    EXPECT_TRUE(buildSessionTypeFlexibilityBlock({}, "Sales Meeting").contains("The available session types are: ."));
}

TEST(TranscriptCleanupPrompt, HoldsTheMarkerOnceBetweenTheFactsAndStepFour) {
    const QString prompt = transcriptCleanupPrompt();
    // Counts UTF-16 units, not bytes, so the long dash in step 8 counts as one. An edit that
    // changes the length needs a new number here.
    EXPECT_EQ(prompt.size(), 3949);
    EXPECT_TRUE(prompt.endsWith("Do not include any explanations or markup.\n"));
    const QString marker = QStringLiteral("{TRANSCRIPT_CLEANUP_SPEAKER_SECTION}");
    // The check below would still pass with a second marker elsewhere in the text; this one rules
    // that out.
    EXPECT_EQ(prompt.count(marker), 1);
    EXPECT_TRUE(prompt.contains("When uncertain, preserve the original wording.\n\n" + marker +
                                "\n\n4. If something in the transcript is unclear"));
    EXPECT_TRUE(prompt.contains("8. Guardrails for speaker cleanup \u2014 the transcript remains ground truth"));
}

// Trimming has to come before the cut: with three leading newlines, cutting at the first blank
// line would give an empty primer. The paragraph is trimmed at its end too, as the space before
// the break in "help you. " shows. Only two newlines in a row end a paragraph.
TEST(WhisperPrimer, IsTheFirstParagraphTrimmed) {
    struct Case {
        const char *name;
        QString welcome;
        QString primer;
    } cases[] = {
        {"empty", "", ""},
        {"no blank line", "  I am excited to help you.\nAsk me anything. ", "I am excited to help you.\nAsk me anything."},
        {"first paragraph", "I am excited to help you. \n\nHere is what I can do.\n\nMore.", "I am excited to help you."},
        {"leading blank lines", "\n\n\n  Ich freue mich, dir zu helfen.\n\nMehr.", "Ich freue mich, dir zu helfen."},
        {"blank line of spaces is no blank line", "Hello.\n \nWorld", "Hello.\n \nWorld"},
    };
    for (const Case &c : cases) EXPECT_EQ(whisperPrimerFromWelcomePrompt(c.welcome), c.primer) << c.name;
}

}  // namespace
