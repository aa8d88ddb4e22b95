/*
 * Checks the smaller text blocks that prompts are built from: session context segments, the German
 * style rule, date lines and the topic insights templates. Most comparisons are on exact strings,
 * including the leading blank line that lets a block be appended to a prompt. The date tests
 * depend on a time zone and a clock that are shared by the process, so their fixture sets both and
 * takes its clock out again. The template tests fix the section ids and their order for each type.
 */
#include "core/prompts/date_context_helper.h"
#include "core/prompts/llm_output_style_prompt.h"
#include "core/prompts/session_context_prompt_builder.h"
#include "core/prompts/topic_insights_prompt_templates.h"
#include "runtime/clock.h"
#include "support/scoped_time_zone.h"

#include <QRegularExpression>
#include <QSet>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

namespace {

TEST(SessionContextPromptBuilder, JoinsTaggedAndRawSegmentsInOrder) {
    SessionContextPromptBuilder empty;
    EXPECT_EQ(empty.build(), QString());

    SessionContextPromptBuilder builder;
    // Blank segments are judged after trimming, and a segment without a body is dropped together
    // with its heading and tag. The later exact comparison also proves that these two leave no
    // separator behind.
    builder.addRawSegment(QStringLiteral(" \n\t\n "));
    builder.addTaggedSegment(QStringLiteral("  \n "), QStringLiteral("Heading without a body"), QStringLiteral("skipped"));
    EXPECT_EQ(builder.build(), QString()) << "blank segments add nothing";

    // In a tagged segment both the body and the heading are trimmed, and the segment brings its
    // own blank line in front.
    builder.addTaggedSegment(QStringLiteral("\n  Ana leads the rollout.  \n"), QStringLiteral("  Session context:  "),
                             QStringLiteral("user_context"));
    // A heading of spaces counts as no heading, so the tag follows the blank line directly.
    builder.addTaggedSegment(QStringLiteral("Q3 numbers"), QStringLiteral("   "), QStringLiteral("user_notes"));
    // Raw text is written as it is, with its spaces and without a separator. A caller who wants a
    // blank line before it has to include one, which is why it follows the closing tag directly in
    // the result.
    builder.addRawSegment(QStringLiteral("  raw tail\n"));
    EXPECT_EQ(builder.build(), QStringLiteral("\n\nSession context:\n<user_context>\nAna leads the rollout.\n</user_context>"
                                              "\n\n<user_notes>\nQ3 numbers\n</user_notes>"
                                              "  raw tail\n"));
}

TEST(SessionContextPromptBuilder, TrimsUnicodeSpaceButWritesTheTagUnchanged) {
    SessionContextPromptBuilder builder;
    // U+3000 and U+0085 count as white space; the tag is not checked or trimmed.
    builder.addTaggedSegment(QStringLiteral("\u3000body\u0085"), QString(), QStringLiteral(" odd tag"));
    EXPECT_EQ(builder.build(), QStringLiteral("\n\n< odd tag>\nbody\n</ odd tag>"));
}

TEST(GermanOutputStyle, AppliesToGermanCodesAndNamesOnly) {
    const QString rule = QStringLiteral(
        "\n\nGerman style: Write with \"du\". Avoid gender punctuation and Binnen-I forms like Nutzer:innen, Nutzer*innen, "
        "TeilnehmerInnen; use neutral nouns or rewrite instead.");
    struct Case {
        const char *language;
        bool german;
    };
    // The value is trimmed and compared without regard to case. The code de may be followed by an
    // underscore or a hyphen and whatever comes after it, even nothing as in "de_", but not by a
    // letter, or "dev" would count as German. The names must match in full, so "Germanic" does
    // not.
    for (const Case &c : {Case{"de", true}, Case{"DE", true}, Case{"de_AT", true}, Case{"de-CH", true}, Case{" German ", true},
                          Case{"\tDeutsch\n", true}, Case{"en", false}, Case{"dev", false}, Case{"Germanic", false},
                          Case{"de_", true}, Case{"", false}, Case{"d e", false}}) {
        SCOPED_TRACE(c.language);
        EXPECT_EQ(germanLlmOutputStylePromptForLanguage(QString::fromUtf8(c.language)), c.german ? rule : QString());
    }
}

// Runs in St. John's local time on a virtual clock.
class DateContext : public ::testing::Test {
protected:
    // Clock keeps the plain pointer given to it in at(), while the fixture owns the object. It has
    // to be reset here, before clock_ is destroyed with the fixture, or later tests would read a
    // dead clock.
    void TearDown() override { Clock::setInstance(nullptr); }
    // Switches the zone in the middle of a test, so that one instant can be looked at from two
    // places.
    static void useZone(const char *zone) { rozi::test::ScopedTimeZone::set(zone); }
    void at(const char *isoUtc) {
        clock_ = std::make_unique<VirtualClock>(QDateTime::fromString(QString::fromLatin1(isoUtc), Qt::ISODate));
        Clock::setInstance(clock_.get());
    }

private:
    // The default zone is behind UTC by a number of hours and a half, which shows up mistakes in
    // the sign, the minutes and the local date at once.
    rozi::test::ScopedTimeZone zone_{"America/St_Johns"};
    std::unique_ptr<VirtualClock> clock_;
};

TEST_F(DateContext, TemporalContextNamesTheLocalZoneAndItsOffset) {
    // 02:00 UTC on January 6 is still January 5 in St. John's (UTC-03:30).
    at("2026-01-06T02:00:00Z");
    EXPECT_EQ(DateContextHelper::getTemporalContext(),
              QStringLiteral("\n\nTEMPORAL CONTEXT:\nCurrent date: Monday, January 5, 2026 (NST, UTC-03:30).\nDates before today are "
                             "past/overdue. Use past tense for passed deadlines."));
    EXPECT_EQ(DateContextHelper::getCompactDateContext(),
              QStringLiteral("\n\nThe current date is January 5, 2026. Treat any date before today as past/already occurred."));

    // The clock still stands at 02:00 UTC, which is 07:45 on January 6 here. The abbreviation of
    // the zone is left out of both checks, as it can differ between time zone databases.
    useZone("Asia/Kathmandu");
    EXPECT_TRUE(DateContextHelper::getTemporalContext().contains(QStringLiteral("Tuesday, January 6, 2026 (")));
    EXPECT_TRUE(DateContextHelper::getTemporalContext().contains(QStringLiteral(", UTC+05:45).")));
}

// No clock is set, because the date comes from the argument. 17:35 UTC is 14:05 in St. John's,
// three and a half hours earlier.
TEST_F(DateContext, SessionDateIsWrittenInLocalTimeOnA24HourClock) {
    EXPECT_EQ(DateContextHelper::getSessionDateContext(QDateTime::fromString(QStringLiteral("2026-03-03T17:35:00Z"), Qt::ISODate)),
              QStringLiteral("\n\nThis session took place on Tuesday, March 3, 2026 at 14:05."));
    useZone("UTC");
    // The input has an offset of its own: 07:05 at +02:00 is 05:05 in UTC. The offset must be
    // applied and not just cut off.
    EXPECT_EQ(DateContextHelper::getSessionDateContext(QDateTime::fromString(QStringLiteral("2026-03-03T07:05:00+02:00"), Qt::ISODate)),
              QStringLiteral("\n\nThis session took place on Tuesday, March 3, 2026 at 05:05."));
}

TEST(DateContextOffset, FormatsSignHoursAndMinutes) {
    struct Case {
        int seconds;
        const char *text;
    };
    // The sign is written once and the rest comes from the absolute value: -12600 seconds are 3
    // hours and 1800 seconds, so -03:30. Zero takes the plus sign.
    for (const Case &c : {Case{-12600, "UTC-03:30"}, Case{0, "UTC+00:00"}, Case{20700, "UTC+05:45"}, Case{7200, "UTC+02:00"},
                          Case{-36000, "UTC-10:00"}, Case{50400, "UTC+14:00"}}) {
        SCOPED_TRACE(c.seconds);
        EXPECT_EQ(DateContextHelper::formatOffset(c.seconds), QString::fromLatin1(c.text));
    }
}

TEST(TopicInsightsTemplate, FallsBackForMissingAndUnknownTypes) {
    const QString none = topicInsightsTemplate(std::nullopt);
    EXPECT_EQ(none, QStringLiteral("No session type provided. Summarize recent activity and clearly state that specialized insights were "
                                   "skipped. Set metadata.insightsEnabled to false and insightSections to an empty array.\n"));
    // An empty id means the same as none at all, but three spaces do not: below, they count as an
    // unknown type and get the business template.
    EXPECT_EQ(topicInsightsTemplate(QString()), none);

    const QString business = topicInsightsTemplate(QStringLiteral("business_meetings"));
    EXPECT_TRUE(business.startsWith(QStringLiteral("Lens: upcoming business meeting. Ground every insight")));
    EXPECT_TRUE(business.endsWith(
        QStringLiteral("\nKeep tone professional and forward-looking; avoid speculation beyond the transcript.\n")));
    for (const char *other : {"custom:9b1c", "   ", "Business_meetings", "unknown_type"}) {
        SCOPED_TRACE(other);
        EXPECT_EQ(topicInsightsTemplate(QString::fromLatin1(other)), business);
    }
    const QString lecture = topicInsightsTemplate(QStringLiteral("lecture_class"));
    // The id is trimmed before the lookup, so stray white space does not turn a known type into an
    // unknown one.
    EXPECT_EQ(topicInsightsTemplate(QStringLiteral("  lecture_class\n")), lecture);
    EXPECT_TRUE(lecture.startsWith(QStringLiteral("Lens: study guide for a lecture/class topic.")));
}

// The section ids and item types are what the topic overview's answer is read by: every template
// has the lens, header, section and closing lines, and each type its sections in order.
TEST(TopicInsightsTemplate, EveryTypeListsItsSectionsInOrder) {
    struct Case {
        const char *id;
        const char *header;
        // In the order in which the template must list them, since the comparison goes by
        // position.
        std::vector<const char *> sections;
    };
    const char *plain = "Sections:";
    const std::vector<Case> cases = {
        {"business_meetings",
         "Populate insightSections with the following entries (use these sectionIds exactly and emit them in this order):",
         {"next_agenda", "progress_summary", "action_items", "unresolved_decisions", "stakeholder_positions"}},
        {"lecture_class", "Sections to populate:",
         {"core_concepts", "key_takeaways", "study_questions", "connections_context", "exam_preparation"}},
        {"coaching_mentoring", plain, {"goals_progress", "accountability_commitments", "breakthroughs", "obstacles", "growth_actions"}},
        {"recruitment_call", plain,
         {"qualifications_fit", "concerns_risks", "culture_alignment", "compensation_alignment", "unanswered_questions", "next_steps"}},
        {"job_interview_candidate", plain,
         {"questions_and_answers", "questions_to_ask", "culture_signals", "culture_concerns", "emphasized_skills", "follow_up_actions"}},
        {"negotiation", plain, {"position_evolution", "leverage_concessions", "agreement_progress", "risks_concerns", "next_moves"}},
        {"sales_meeting", "Sections to populate (use these sectionIds exactly and emit them in this order):",
         {"recurring_objections", "competitor_watch", "qualification_gaps", "discovery_trend", "next_step_continuity"}},
        {"journalism", plain, {"story_angles", "key_quotes", "verification_items", "stakeholder_perspectives", "follow_up_actions"}},
        {"spiritual_teaching", plain, {"core_teachings", "referenced_texts", "reflection_themes", "life_application", "growth_actions"}},
        {"solo_brainstorm", plain,
         {"key_ideas", "decision_criteria", "decision_framework", "breakthrough_moments", "pros_cons_patterns", "next_thinking_steps"}},
        {"group_brainstorm", plain,
         {"recurring_themes", "decision_history", "group_dynamics", "breakthrough_moments", "open_threads", "next_group_steps"}},
        {"personal_conversation", plain,
         {"important_events", "emotional_themes", "follow_up_promises", "shared_interests", "support_opportunities"}},
        {"medical_consultation", plain,
         {"symptom_progression", "medication_updates", "test_results", "doctor_questions", "follow_up_actions"}},
    };
    // Matches a whole section line such as: - competitor_watch (type "note"): text. A second type
    // after "or" is allowed. The ~ in the raw string delimiter is needed because the pattern
    // itself contains a closing bracket followed by a quotation mark, which would otherwise end
    // the string.
    static const QRegularExpression section(QStringLiteral(R"~(^- ([a-z_]+) \(type "(bullet|task|note)"(?: or "(?:bullet|task|note)")?\): \S)~"));
    QSet<QString> distinct;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.id);
        const QString text = topicInsightsTemplate(QString::fromLatin1(c.id));
        distinct.insert(text);
        ASSERT_TRUE(text.endsWith(QLatin1Char('\n')));
        // The final line break is cut off first, or split would add an empty last line and the
        // count below would be one too high.
        const QStringList lines = text.chopped(1).split(QLatin1Char('\n'));
        // The three extra lines are the lens, the header and the closing line, so
        // business_meetings with five sections has eight. The assertion also protects the indexing
        // that follows.
        ASSERT_EQ(lines.size(), qsizetype(c.sections.size()) + 3);
        EXPECT_TRUE(lines.first().startsWith(QStringLiteral("Lens: ")));
        EXPECT_EQ(lines[1], QString::fromLatin1(c.header));
        for (std::size_t i = 0; i < c.sections.size(); ++i) {
            // Skips the lens and the header, so the first section is on line index 2.
            const auto m = section.match(lines[qsizetype(i) + 2]);
            ASSERT_TRUE(m.hasMatch()) << lines[qsizetype(i) + 2].toStdString();
            EXPECT_EQ(m.captured(1), QString::fromLatin1(c.sections[i]));
        }
        // The last line must be the closing sentence, not one more section that the table does not
        // know.
        EXPECT_FALSE(lines.last().startsWith(QStringLiteral("- ")));
    }
    // All the templates must differ. An id that the lookup does not know would return the business
    // text and make the set smaller.
    EXPECT_EQ(distinct.size(), qsizetype(cases.size()));
    EXPECT_TRUE(topicInsightsTemplate(QStringLiteral("sales_meeting"))
                    .contains(QStringLiteral("- competitor_watch (type \"note\"): ")));
    EXPECT_TRUE(topicInsightsTemplate(QStringLiteral("personal_conversation"))
                    .contains(QStringLiteral("- important_events (type \"note\" or \"task\"): ")));
}

}  // namespace
