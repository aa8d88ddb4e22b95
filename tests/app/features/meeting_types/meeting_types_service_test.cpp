// Parsing the built-in session types and their quick prompt libraries, start-up's import, and the
// copies handed to the translation.
#include "features/meeting_types/meeting_types_service.h"
#include "features/meeting_types/prompt_library.h"

#include "core/prompts/known_session_types.h"
#include "core/prompts/prompt_library.h"
#include "core/prompts/prompt_library_defaults_quick_prompts.h"

#include "support/log_capture.h"
#include "support/run_task.h"

#include <gtest/gtest.h>

#include <QSet>

namespace {

using Json = nlohmann::ordered_json;

// Takes Json and not strings, so a test can put a number, a bool or null where a text belongs.
Json prompt(Json shortPrompt, Json friendlyPrompt, Json longPrompt) {
    return Json{{"shortPrompt", std::move(shortPrompt)},
                {"friendlyPrompt", std::move(friendlyPrompt)},
                {"longPrompt", std::move(longPrompt)}};
}

// A prompt with all three texts filled, used wherever a case needs one that survives parsing.
const Json kGood = prompt("Label", "Friendly?", "Long instruction.");

// The library may be any Json value, even a plain string, so broken libraries can be built with it
// too. The other fields are fixed and filled, which leaves the library as the only reason to drop
// the entry.
Json entry(const char *id, Json library) {
    return Json{{"meetingType", id},
                {"meetingTypeName", "Name"},
                {"meetingTypeDescription", "Description"},
                {"meetingTypeIcon", "work_outline"},
                {"meetingTypeJSON", "x_JSON"},
                {"meetingTypeJSONDefault", std::move(library)}};
}

Json goals(Json list) { return Json{{"goals", std::move(list)}}; }
// A braced list of one value is an array under every compiler only when it is spelled as one.
Json goals(std::initializer_list<Json> list) {
    Json array = Json::array();
    for (const Json &goal : list) array.push_back(goal);
    // Calls the overload above, as the argument is a Json and not a braced list. So
    // goals({goodGoal}) gives {"goals": [goodGoal]}, a list even with one goal in it.
    return goals(std::move(array));
}

int promptCount(const QList<Goal> &goals) {
    int n = 0;
    for (const Goal &g : goals) n += int(g.prompts.size());
    return n;
}

TEST(BuiltInLibrary, ImportsThirteenTypesWithEveryPromptInOrder) {
    rozi::test::ScopedLogCapture capture;
    MeetingTypesService service;
    // Must run before importedPrompts() is read, since the import fills the list that it returns.
    rozi::test::runTask(PromptLibrary::importPrompts(&service));
    const QList<MeetingType> &types = importedPrompts();
    // Fatal, because the loop below uses each type's position as an index into two arrays of
    // thirteen figures.
    ASSERT_EQ(types.size(), 13);

    // One figure per type in import order, so a moved type fails here as well as a lost prompt.
    // Adding or removing a built-in prompt means changing its figure and the total of 272 below.
    const int wantPrompts[] = {34, 21, 30, 20, 20, 20, 19, 18, 13, 18, 23, 21, 15};
    const int wantGoals[] = {6, 5, 6, 5, 5, 5, 6, 4, 4, 5, 5, 6, 5};
    int total = 0;
    QStringList ids;
    for (qsizetype i = 0; i < types.size(); ++i) {
        const MeetingType &t = types[i];
        ids << t.meetingType;
        EXPECT_EQ(promptCount(t.goals), wantPrompts[i]) << t.meetingType.toStdString();
        EXPECT_EQ(t.goals.size(), wantGoals[i]) << t.meetingType.toStdString();
        total += promptCount(t.goals);
        // The data's own form: labels unique within a library, texts within their length ranges.
        QSet<QString> labels;
        // The label set starts empty for each type, so two libraries may share a label but one
        // library may not repeat it.
        for (const Goal &g : t.goals) {
            for (const Prompt &p : g.prompts) {
                const std::string where = t.meetingType.toStdString() + " / " + p.shortPrompt.toStdString();
                EXPECT_FALSE(labels.contains(p.shortPrompt)) << where;
                labels.insert(p.shortPrompt);
                EXPECT_GE(p.shortPrompt.size(), 5) << where;
                EXPECT_LE(p.shortPrompt.size(), 31) << where;
                EXPECT_GE(p.friendlyPrompt.size(), 17) << where;
                EXPECT_LE(p.friendlyPrompt.size(), 74) << where;
                EXPECT_GE(p.longPrompt.size(), 74) << where;
                EXPECT_LE(p.longPrompt.size(), 767) << where;
            }
        }
    }
    EXPECT_EQ(total, 272);
    // Compares whole lists, so the order has to agree with KnownSessionTypes and not just the set
    // of ids.
    EXPECT_EQ(ids, KnownSessionTypes::all());
    // The parser drops unusable prompts with a log line; none may appear for the built-in data.
    EXPECT_FALSE(capture->contains("Skipping prompt"));
    EXPECT_TRUE(capture->contains("importPrompts called - using local defaults"));

    // Indexes count from zero: the second prompt of the first type's third goal. The texts are
    // matched letter for letter as the library has them, so editing that wording means editing
    // this test.
    EXPECT_EQ(types[0].goals[2].prompts[1].shortPrompt, "Answer the last question");
    EXPECT_TRUE(types[0].goals[2].prompts[1].longPrompt.contains("Focus specicially on the last question asked."));
    EXPECT_EQ(types[10].meetingType, "group_brainstorm");
    EXPECT_EQ(types[10].goals[2].prompts[2].shortPrompt, "SWOT analysis");
    EXPECT_TRUE(types[0].goals[4].prompts[0].longPrompt.contains("more approachablle and"));
}

TEST(BuiltInLibrary, LongTextsKeepTheirInnerLineBreaks) {
    // Parses one library directly, without the entry around it or the import.
    const QList<Goal> goals = MeetingTypesService().createPromptsFromJSON(jobInterviewCandidateDefault());
    ASSERT_GE(goals.size(), 1);
    const Prompt &star = goals[0].prompts.at(3);
    EXPECT_EQ(star.shortPrompt, "Use STAR method");
    EXPECT_EQ(star.friendlyPrompt, "Help me structure this behavioral answer");
    // Single breaks part the bullet lines and a double one sets off the last paragraph. Trimming
    // or joining the lines while parsing would fail here.
    EXPECT_EQ(star.longPrompt,
              QStringLiteral("The interviewer is asking for a behavioral example. Help me structure my response using "
                             "the STAR method:\n\u2022 Situation: [Set the context]\n\u2022 Task: [What was your "
                             "responsibility]\n\u2022 Action: [What you specifically did]\n\u2022 Result: [The "
                             "outcome/impact]\n\nProvide a brief outline based on my experience that fits their question."));
}

TEST(MeetingTypesParse, AnAllEmptyLibraryGivesTheDefaultBusinessMeeting) {
    rozi::test::ScopedLogCapture capture;
    Json types = Json::array();
    // Each entry has one prompt, and its label is empty. The prompt is dropped, which leaves the
    // goal without prompts, the library without goals and the entry without a library, so no type
    // is left and the default steps in.
    for (const char *id : {"business_meetings", "journalism"})
        types.push_back(entry(id, goals(Json::array({Json{{"goal", "G"}, {"prompts", Json::array({prompt("", "F", "L")})}}}))));
    const QList<MeetingType> parsed = MeetingTypesService().createMeetingTypesFromJSON(Json{{"meetingTypes", types}});
    EXPECT_TRUE(capture->contains("Skipping prompt with empty fields"));

    ASSERT_EQ(parsed.size(), 1);
    const MeetingType &fallback = parsed[0];
    EXPECT_EQ(fallback.meetingType, "business_meetings");
    // Tells the default from the input: the first entry has the id business_meetings as well, but
    // entry() calls it "Name".
    EXPECT_EQ(fallback.meetingTypeName, "Business Meetings");
    EXPECT_EQ(fallback.meetingTypeIcon, "work_outline");
    ASSERT_EQ(fallback.goals.size(), 3);
    const QStringList titles = {"Help understand", "Lead the meeting", "Contribute ideas"};
    const QStringList labels = {"Summarize last 5 minutes", "Explain it like I'm 5", "Outline next steps",
                                "Recap decisions and actions", "Say something smart", "Answer the last question"};
    QStringList gotLabels;
    for (qsizetype g = 0; g < 3; ++g) {
        EXPECT_EQ(fallback.goals[g].goal, titles[g]);
        // Fatal, since the prompts are later reached by index.
        ASSERT_EQ(fallback.goals[g].prompts.size(), 2);
        for (const Prompt &p : fallback.goals[g].prompts) {
            gotLabels << p.shortPrompt;
            EXPECT_FALSE(p.friendlyPrompt.isEmpty());
            EXPECT_FALSE(p.longPrompt.isEmpty());
        }
    }
    // The labels were gathered across the three goals, so this one comparison checks all six and
    // their order.
    EXPECT_EQ(gotLabels, labels);
    // The library's texts, with the one typo mended in the fallback only.
    const Prompt &summary = fallback.goals[0].prompts[0];
    const QList<Goal> library = MeetingTypesService().createPromptsFromJSON(businessMeetingDefault());
    EXPECT_EQ(summary, library[0].prompts[0]);
    const QString answer = fallback.goals[2].prompts[1].longPrompt;
    EXPECT_TRUE(answer.contains("Focus specifically on the last question asked."));
    // Swapping that one word in the library's text must give the fallback's text exactly, so the
    // two can't drift apart anywhere else.
    EXPECT_EQ(answer, QString(library[2].prompts[1].longPrompt).replace("specicially", "specifically"));
}

TEST(MeetingTypesParse, MissingOrEmptyListGivesTheDefaultAndAnotherKindThrows) {
    MeetingTypesService service;
    // No key, a null and an empty list are treated alike: one default type and a log line.
    for (const Json &map : {Json::object(), Json{{"meetingTypes", nullptr}}, Json{{"meetingTypes", Json::array()}}}) {
        // A new capture for each input, so the line logged for one can't satisfy the check for the
        // next.
        rozi::test::ScopedLogCapture capture;
        const QList<MeetingType> parsed = service.createMeetingTypesFromJSON(map);
        ASSERT_EQ(parsed.size(), 1) << map.dump();
        EXPECT_EQ(parsed[0].goals.size(), 3);
        EXPECT_TRUE(capture->contains("Invalid meeting types JSON structure")) << map.dump();
    }
    // A value that is there but is no list isn't taken for a missing one: the default doesn't step
    // in, and the caller has to expect an exception.
    EXPECT_THROW(service.createMeetingTypesFromJSON(Json{{"meetingTypes", "business_meetings"}}), std::exception);
}

TEST(MeetingTypesParse, EntriesAndLibrariesDropOnlyWhatIsBroken) {
    const Json goodGoal = Json{{"goal", "Good"}, {"prompts", Json::array({kGood})}};
    // One row of the table: an entry to parse, the goal titles it should end up with and the log
    // line it should leave.
    struct Case {
        const char *name;
        Json entry;
        QStringList wantGoals;  // empty: the entry is dropped
        const char *log;        // a log line the case must leave, or nullptr for none about prompts
    };
    // Both libraries are usable and differ only in the goal's title, so the title that comes out
    // shows which one was read.
    Json resolved = entry("resolved", goals({goodGoal}));
    resolved["resolvedPrompts"] = goals({Json{{"goal", "Resolved"}, {"prompts", Json::array({kGood})}}});
    Json nullResolved = entry("null_resolved", goals({goodGoal}));
    nullResolved["resolvedPrompts"] = nullptr;
    Json noName = entry("no_name", goals({goodGoal}));
    noName["meetingTypeName"] = "";
    // The scope of the damage is the point. A goal titled 3 with a usable prompt loses the whole
    // library, Good included; with no usable prompt the same goal is only skipped and Good stays.
    // So the prompts decide first, and the title counts only when some are left.
    const Case cases[] = {
        {"a prompt lacking a key is skipped silently",
         entry("lacking", goals({Json{{"goal", "G"},
                                      {"prompts", {Json{{"shortPrompt", "a"}, {"friendlyPrompt", "b"}}, kGood}}}})),
         {"G"}, nullptr},
        {"a null goal is skipped", entry("null_goal", goals({Json{{"goal", nullptr}, {"prompts", Json::array({kGood})}}, goodGoal})),
         {"Good"}, nullptr},
        {"a numeric goal title spoils the library",
         entry("numeric_goal", goals({goodGoal, Json{{"goal", 3}, {"prompts", Json::array({kGood})}}})), {}, "Error parsing prompts JSON"},
        {"a numeric title without usable prompts is only skipped",
         entry("numeric_empty", goals({Json{{"goal", 3}, {"prompts", Json::array({prompt("a", "", "c")})}}, goodGoal})), {"Good"},
         "Skipping prompt with empty fields"},
        {"prompts that are no list spoil the library",
         entry("prompt_map", goals({goodGoal, Json{{"goal", "G"}, {"prompts", "x"}}})), {}, "Error parsing prompts JSON"},
        {"goals that are no list", entry("goal_map", Json{{"goals", Json{{"goal", "G"}}}}), {}, "Error parsing prompts JSON"},
        {"a library that is no map", entry("text_library", "library"), {}, "Invalid or missing prompts data for: text_library"},
        {"resolved prompts win", resolved, {"Resolved"}, nullptr},
        {"null resolved prompts fall back", nullResolved, {"Good"}, nullptr},
        {"an empty name drops the entry", noName, {}, nullptr},
    };
    MeetingTypesService service;
    for (const Case &c : cases) {
        rozi::test::ScopedLogCapture capture;
        // The case stands between a good entry and a bare 7. "keep" must come through whatever the
        // case does, and the 7, which is no map, must be dropped without stopping the parse.
        const Json map = Json{{"meetingTypes", Json::array({entry("keep", goals({goodGoal})), c.entry, 7})}};
        const QList<MeetingType> parsed = service.createMeetingTypesFromJSON(map);
        QStringList wantIds = {"keep"};
        // The case's own id is expected only if some of its goals should survive.
        if (!c.wantGoals.isEmpty()) wantIds << QString::fromStdString(c.entry["meetingType"].get<std::string>());
        QStringList gotIds;
        for (const MeetingType &t : parsed) gotIds << t.meetingType;
        EXPECT_EQ(gotIds, wantIds) << c.name;
        // The id check above isn't fatal, so the size is tested again before parsed[1] is read.
        if (!c.wantGoals.isEmpty() && parsed.size() == 2) {
            QStringList titles;
            for (const Goal &g : parsed[1].goals) titles << g.goal;
            EXPECT_EQ(titles, c.wantGoals) << c.name;
        }
        // With no log line given, the case only rules out "Skipping prompt"; other lines may still
        // be logged.
        if (c.log) EXPECT_TRUE(capture->contains(c.log)) << c.name;
        else EXPECT_FALSE(capture->contains("Skipping prompt")) << c.name;
    }
}

TEST(MeetingTypesParse, PromptValuesOfOtherKindsBecomeText) {
    // 5 and true turn into the texts "5" and "true", so the first prompt stays. The null in the
    // second counts as an empty field and drops that prompt, which leaves one of the two.
    const QList<Goal> parsed = MeetingTypesService().createPromptsFromJSON(
        goals({Json{{"goal", "G"}, {"prompts", {prompt(5, true, "Long"), prompt("a", nullptr, "c")}}}}));
    ASSERT_EQ(parsed.size(), 1);
    ASSERT_EQ(parsed[0].prompts.size(), 1);
    EXPECT_EQ(parsed[0].prompts[0], (Prompt{"5", "true", "Long"}));
    // Null goals give an empty list and no exception.
    EXPECT_TRUE(MeetingTypesService().createPromptsFromJSON(Json{{"goals", nullptr}}).isEmpty());
}

TEST(MeetingTypesCopies, AreDistinctFromEachOtherAndTheBuiltInMap) {
    MeetingTypesService service;
    Json first = rozi::test::runTask(service.getMeetingTypes());
    // Taken before first is changed, so any sharing between the two would show in it.
    const Json second = rozi::test::runTask(service.getMeetingTypes());
    // Establishes that both start out equal; otherwise the differences below would prove nothing.
    ASSERT_EQ(first, meetingTypesDefault());
    // One change deep inside and one at the top level, so a copy that shared only its nested parts
    // would be caught as well.
    first["meetingTypes"][0]["meetingTypeJSONDefault"]["goals"][0]["goal"] = "Changed";
    first["meetingTypes"].erase(1);
    EXPECT_EQ(second, meetingTypesDefault());
    // A copy asked for after the changes must be untouched too.
    EXPECT_EQ(rozi::test::runTask(service.getMeetingTypes()), meetingTypesDefault());
    // Compares with a literal, because the checks above would also hold if the built-in map had
    // been changed along with the copies.
    EXPECT_EQ(meetingTypesDefault()["meetingTypes"][0]["meetingTypeJSONDefault"]["goals"][0]["goal"], "Help understand");
}

}  // namespace
