// The configuration selector's model over a caller twin: what each dropdown lists and shows, which
// parts the two layouts show, and what each choice writes back into the caller's values.
#include "app/features/meeting_types/session_configuration_selector_twin.h"

#include "support/log_capture.h"
#include "support/run_task.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

namespace {

using rozi::test::Caller;
using rozi::test::builtIn;
using rozi::test::custom;
using rozi::test::topic;
using rozi::test::contexts;

// The model is built on first use, so a test fills caller_ before it first calls model(). Because
// the twin refers to caller_ rather than copying it, values changed later are seen by the same
// model. The sections are the exception: they are copied into the Layout when the model is built.
class AppSelectorModel : public ::testing::Test {
protected:
    // Later calls return the same object. A test that wants a new one resets model_ first, and the
    // next call builds it from the caller's values at that moment.
    SessionConfigurationSelectorModel &model() {
        if (!model_) model_ = caller_.model();
        return *model_;
    }
    // Labels keep the order of topicEntries(), so the number from topicIndex() can be used
    // directly as an index into this list.
    QStringList topicLabels() {
        QStringList out;
        for (const QVariant &v : model().topicEntries()) out << v.toMap().value("label").toString();
        return out;
    }
    // Declared ahead of model_ so that it is destroyed after it: the model's owner and neighbours
    // hold references into this object.
    Caller caller_;
    std::unique_ptr<SessionConfigurationSelectorModel> model_;
};

TEST(AppSelectorStatics, SearchFieldFromThirteenContextsAndTheirSearchTexts) {
    EXPECT_EQ(SessionConfigurationSelectorModel::contextDropdownSearchThreshold(contexts(12)), std::nullopt);
    // The threshold is the largest list without a search field: 12 contexts give none, and 13 give
    // 12.
    EXPECT_EQ(SessionConfigurationSelectorModel::contextDropdownSearchThreshold(contexts(13)), 12);
    EXPECT_EQ(SessionConfigurationSelectorModel::contextDropdownSearchThreshold({}), std::nullopt);

    const std::vector<SelectorContext> list = contexts(3);
    struct Case { const char *entry; const char *text; };
    // An entry has a search text only if it is a known context. The empty entry, the create entry
    // and the unknown id "c-gone" all give an empty text. Numbering starts at c0, so "c1" is the
    // second of the three.
    const Case cases[] = {{"", ""}, {"__create_new_context__", ""}, {"c-gone", ""}, {"c1", "Context 1"}};
    for (const Case &c : cases)
        EXPECT_EQ(SessionConfigurationSelectorModel::contextDropdownSearchText(list, c.entry), c.text) << c.entry;

    EXPECT_EQ(sessionConfigSectionText(SessionConfigSection::saveAudio), "SessionConfigSection.saveAudio");
}

TEST(AppSelectorStatics, AssignableTopicsDropSharedAndIdlessOnesWithAWarning) {
    rozi::test::ScopedLogCapture logs;
    SelectorTopic shared = topic(1, "t1");
    // This topic has both a local and a cloud id, so the shared flag alone is what removes it.
    shared.isShared = true;
    SelectorTopic idless;
    idless.name = "No id";
    SelectorTopic cloudOnly;
    cloudOnly.firestoreId = "t3";
    // One id of either kind is enough to be kept: cloudOnly has just "t3", and the last topic just
    // the local id 4. The kept topics stay in their given order.
    const auto kept = SessionConfigurationSelectorModel::filterAssignableTopics({shared, idless, cloudOnly, topic(4, "")});
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0].firestoreId, "t3");
    EXPECT_EQ(kept[1].id, 4);
    // The quoted text in the message is "null" even though the topic carries the name "No id".
    EXPECT_TRUE(logs->lines.join("\n").contains("Filtered out topic \"null\" - missing valid ID"));
}

TEST_F(AppSelectorModel, SearchFieldsAppearFromThirteenContextsOrTopics) {
    caller_.savedContexts = contexts(12);
    for (qint64 i = 1; i <= 12; ++i) caller_.topics.push_back(topic(i, "t" + QString::number(i)));
    // Where the static function answers nullopt, the model's value is -1.
    EXPECT_EQ(model().contextSearchThresholdValue(), -1);
    EXPECT_EQ(model().topicSearchThreshold(), -1);
    // Both lists grow under the same model, so this also checks that the thresholds follow the
    // caller's current lists and are not fixed when the model is built.
    caller_.savedContexts = contexts(13);
    caller_.topics.push_back(topic(13, "t13"));
    EXPECT_EQ(model().contextSearchThresholdValue(), 12);
    EXPECT_EQ(model().topicSearchThreshold(), 12);
    // The create entries are last and searched by no text, so the view keeps them visible.
    EXPECT_EQ(model().contextEntryIds().last(), "__create_new_context__");
    EXPECT_EQ(model().topicEntryKeys().last(), "__create_new_topic__");
}

TEST_F(AppSelectorModel, AnUnknownTopicKeyShowsNoTopicAndKeepsTheStoredKey) {
    rozi::test::ScopedLogCapture logs;
    // Topic 2 has no cloud id, so its local id "2" is the stored key. Topic 1 can be stored under
    // "t1" while its entry is keyed "1".
    caller_.topics = {topic(1, "t1"), topic(2, "")};
    struct Case { const char *stored; const char *shown; };
    // A cloud id shows as the local id's entry; a key of no topic shows the empty entry.
    const Case cases[] = {{"t1", "1"}, {"2", "2"}, {"t-gone", ""}, {"", ""}};
    for (const Case &c : cases) {
        caller_.topicKey = c.stored;
        EXPECT_EQ(model().topicValue(), c.shown) << c.stored;
        // Reading the shown value must not write to the caller. A topic list that is not loaded
        // yet would otherwise cost the user the stored choice.
        EXPECT_EQ(caller_.topicKey, c.stored);
    }
    caller_.topicKey = "t-gone";
    // The index has to point at the empty entry as well, so that the closed dropdown and the value
    // agree.
    EXPECT_EQ(topicLabels().value(model().topicIndex()), "No topic");
    EXPECT_TRUE(logs->lines.join("\n").contains(
        "Topic dropdown: Reset selectedTopicId \"t-gone\" - no matching topic found (2 available)"));
    // With no topics the dropdown is not shown at all.
    caller_.topics.clear();
    EXPECT_FALSE(model().topicShown());
}

TEST_F(AppSelectorModel, ACustomChoiceMovesTheBuiltInTypeToItsBase) {
    caller_.customTypes = {custom("ct1", "coaching_mentoring"), custom("ct2", "no_such_type")};
    const QStringList ids = model().typeEntryIds();
    // The order is part of the expectation: custom types in the caller's order, then the built-in
    // types, then the two action entries.
    EXPECT_EQ(ids, (QStringList{"custom:ct1", "custom:ct2", "business_meetings", "lecture_class", "coaching_mentoring",
                                "sales_meeting", "custom:create", "picker:customize"}));

    rozi::test::runTask(model().selectType("custom:ct1"));
    ASSERT_TRUE(caller_.selectedCustom);
    EXPECT_EQ(caller_.selectedCustom->id, "ct1");
    // The base "coaching_mentoring" is stored next to the custom type. The dropdown still shows
    // the custom entry, so a selected custom type takes precedence over the built-in one.
    EXPECT_EQ(caller_.selectedType.meetingType, "coaching_mentoring");
    EXPECT_EQ(model().typeValue(), "custom:ct1");
    EXPECT_EQ(model().typeIndex(), 0);

    // A base that is not a built-in type leaves the built-in selection as it was.
    rozi::test::runTask(model().selectType("custom:ct2"));
    EXPECT_EQ(caller_.selectedCustom->id, "ct2");
    EXPECT_EQ(caller_.selectedType.meetingType, "coaching_mentoring");

    // An id the list does not hold changes nothing.
    rozi::test::runTask(model().selectType("custom:gone"));
    EXPECT_EQ(caller_.selectedCustom->id, "ct2");

    // A built-in choice clears the custom type.
    rozi::test::runTask(model().selectType("sales_meeting"));
    EXPECT_FALSE(caller_.selectedCustom);
    EXPECT_EQ(caller_.selectedType.meetingType, "sales_meeting");
    // Four calls have been made so far: ct1, ct2, the unknown id and sales_meeting. The unknown id
    // therefore counts as a choice reported to the owner, although it stored nothing.
    EXPECT_EQ(caller_.typeChoices, 4);

    // "picker:customize" only asks for the visibility dialog.
    int pickers = 0;
    QObject::connect(&model(), &SessionConfigurationSelectorModel::sessionTypePickerRequested, [&] { ++pickers; });
    rozi::test::runTask(model().selectType("picker:customize"));
    EXPECT_EQ(pickers, 1);
    // The count stays at 4, so asking for the dialog is not reported as a choice of type.
    EXPECT_EQ(caller_.typeChoices, 4);
    EXPECT_EQ(caller_.selectedType.meetingType, "sales_meeting");
}

TEST_F(AppSelectorModel, CreatingACustomTypeSelectsItWithItsBase) {
    // caller_.created is still empty here, which the twin returns as a creation that gave nothing.
    rozi::test::runTask(model().selectType("custom:create"));  // cancelled: nothing changes
    EXPECT_FALSE(caller_.selectedCustom);
    EXPECT_EQ(caller_.selectedType.meetingType, "business_meetings");

    caller_.created = custom("new", "lecture_class");
    rozi::test::runTask(model().selectType("custom:create"));
    ASSERT_TRUE(caller_.selectedCustom);
    EXPECT_EQ(caller_.selectedCustom->id, "new");
    EXPECT_EQ(caller_.selectedType.meetingType, "lecture_class");
    // First in the list because the twin puts a created type at the front of customTypes, as
    // createCustomType() does before it returns.
    EXPECT_EQ(model().typeEntryIds().first(), "custom:new");
}

TEST_F(AppSelectorModel, ATypeNoLongerListedShowsAsAShimOnTop) {
    caller_.customTypes = {custom("ct1", "coaching_mentoring")};
    // The selected type is held by the caller itself, apart from customTypes, so its name is
    // available for the entry even though the list has no "gone".
    caller_.selectedCustom = custom("gone", "sales_meeting");
    caller_.selectedCustom->name = "Deleted type";
    const QVariantList entries = model().typeEntries();
    ASSERT_FALSE(entries.isEmpty());
    EXPECT_EQ(entries[0].toMap().value("key"), "custom:gone");
    EXPECT_EQ(entries[0].toMap().value("label"), "Deleted type");
    EXPECT_EQ(entries[1].toMap().value("key"), "custom:ct1");
    EXPECT_EQ(model().typeIndex(), 0);

    // Without a registered controller no custom type is listed, and the selected one still shows.
    caller_.controllerRegistered = false;
    // Dropping the model makes the next call build one that meets the caller without its
    // controller from the start.
    model_.reset();
    EXPECT_EQ(model().typeEntryIds().first(), "custom:gone");
    EXPECT_FALSE(model().typeEntryIds().contains("custom:ct1"));
}

TEST_F(AppSelectorModel, HiddenTypesStayWhenSelectedOrTheDefault) {
    caller_.customTypes = {custom("ct1", "coaching_mentoring"), custom("ct2", "sales_meeting")};
    // Hidden ids are written bare, without the "custom:" prefix. Of these five, business_meetings
    // survives as the default and lecture_class as the selected type, while sales_meeting, ct1 and
    // ct2 drop out.
    caller_.hiddenTypes = {"business_meetings", "lecture_class", "sales_meeting", "ct2", "ct1"};
    caller_.selectedType = builtIn("lecture_class");
    EXPECT_EQ(model().typeEntryIds(), (QStringList{"business_meetings", "lecture_class", "coaching_mentoring",
                                                   "custom:create", "picker:customize"}));
    // The custom type now takes over the place of the one selected entry to keep. So custom:ct2
    // returns and lecture_class disappears, although selectedType still holds it.
    caller_.selectedCustom = custom("ct2", "sales_meeting");
    EXPECT_EQ(model().typeEntryIds(), (QStringList{"custom:ct2", "business_meetings", "coaching_mentoring",
                                                   "custom:create", "picker:customize"}));
}

// One row of the layout table: the first four flags are set on the caller, and the last two are
// what the model must answer.
struct LayoutCase {
    const char *name;
    bool grouped;
    bool detects;
    bool omi;
    bool saveAudio;
    bool languageShown;  // in either place
    // Whether a "more options" row exists at all. It needs at least one part to hold.
    bool moreRow;
};

class AppSelectorLayout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(AppSelectorLayout, DetectedLanguageHidesTheLanguageDropdownInBothLayouts) {
    const LayoutCase &c = GetParam();
    Caller caller;
    caller.detectsLanguage = c.detects;
    caller.omi = c.omi;
    caller.saveAudioGiven = c.saveAudio;
    // Having any value selects the grouped layout, and true also expands it. Without the expansion
    // the language check below would fail for the plain grouped case.
    if (c.grouped) caller.moreOptions = true;
    const auto made = caller.model();
    SessionConfigurationSelectorModel &model = *made;
    EXPECT_EQ(model.grouped(), c.grouped);
    // The two layouts expose the language dropdown through different calls. In the grouped one it
    // is visible when the row exists, is expanded and the language is not detected.
    const bool language = c.grouped ? model.hasMoreOptions() && model.moreOptionsExpanded() && !model.languageDetected()
                                    : model.languageShown();
    EXPECT_EQ(language, c.languageShown);
    EXPECT_EQ(model.hasMoreOptions(), c.moreRow);
    if (c.grouped) {
        // The same two inputs decide these parts in either layout; what changes is where they are
        // placed.
        EXPECT_EQ(model.sourceInMoreOptions(), c.omi);
        EXPECT_EQ(model.saveAudioInMoreOptions(), c.saveAudio);
    } else {
        EXPECT_EQ(model.sourceOnTop(), c.omi);
        EXPECT_EQ(model.saveAudioOnTop(), c.saveAudio);
    }
}

// With a detected language and neither Omi nor save audio, nothing is left for the grouped row, so
// moreRow is false. Adding either one brings it back. The names become part of the test names, so
// they must be unique and use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(AppSelector, AppSelectorLayout,
                         ::testing::Values(LayoutCase{"flat", false, false, false, false, true, false},
                                           LayoutCase{"flat_detected", false, true, true, true, false, false},
                                           LayoutCase{"grouped", true, false, false, false, true, true},
                                           LayoutCase{"grouped_detected_nothing_more", true, true, false, false, false, false},
                                           LayoutCase{"grouped_detected_omi", true, true, true, false, false, true},
                                           LayoutCase{"grouped_detected_audio", true, true, false, true, false, true}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(AppSelectorModel, SectionsAndSideBySideChooseTheFlatParts) {
    caller_.savedContexts = contexts(2);
    // Must be set before the first model() call, since the sections are copied into the layout at
    // that point.
    caller_.sections = QSet<SessionConfigSection>{SessionConfigSection::language, SessionConfigSection::context};
    model();
    EXPECT_FALSE(model().typeShown());
    // The caller does give a save-audio value, so it is the missing section that hides this part.
    EXPECT_FALSE(model().saveAudioOnTop());
    EXPECT_TRUE(model().languageShown());
    EXPECT_TRUE(model().contextShown());
    // Showing both parts does not by itself put them in one row.
    EXPECT_FALSE(model().languageAndContextInRow());
}

TEST_F(AppSelectorModel, TheEnglishOnlyEngineFixesTheLanguage) {
    caller_.englishOnly = true;
    // The caller's stored language is "de" throughout this part, so "en" comes from the engine and
    // not from the stored value.
    EXPECT_EQ(model().languageValue(), "en");
    EXPECT_FALSE(model().languageEnabled());
    EXPECT_EQ(model().languageClosedText(), "English (English-only speech model)");
    int pickers = 0;
    QObject::connect(&model(), &SessionConfigurationSelectorModel::languagePickerRequested, [&] { ++pickers; });
    rozi::test::runTask(model().selectLanguage("picker:customize"));
    // With the language fixed, even the entry that opens the picker is ignored.
    EXPECT_EQ(pickers, 0);
    EXPECT_EQ(caller_.language, "de");  // the stored language is not rewritten

    caller_.englishOnly = false;
    // The text is the native name followed by the English name in brackets. "en" has "English" for
    // both, so the brackets are left out.
    EXPECT_EQ(model().languageClosedText(), "Deutsch (German)");
    caller_.language = "en";  // one name where both are the same
    EXPECT_EQ(model().languageClosedText(), "English");
    // Guards the loop: without it, a list that lacks "en" would pass because the label check would
    // not run.
    bool listed = false;
    for (const QVariant &row : model().languageEntries())
        if (row.toMap().value("key") == "en") {
            listed = true;
            EXPECT_EQ(row.toMap().value("label").toString(), "English");
        }
    EXPECT_TRUE(listed);
    caller_.language = "xx";  // not in the table: shown as English, stored as it is
    EXPECT_EQ(model().languageValue(), "en");
    EXPECT_EQ(caller_.language, "xx");
    rozi::test::runTask(model().selectLanguage("fr"));
    EXPECT_EQ(caller_.language, "fr");
    rozi::test::runTask(model().selectLanguage("picker:customize"));
    EXPECT_EQ(pickers, 1);
}

TEST_F(AppSelectorModel, ChoosingTheStoredTopicAgainChangesNothing) {
    caller_.topics = {topic(1, "t1", "lecture_class"), topic(2, "t2", "no_such_type")};
    caller_.topicKey = "t1";
    rozi::test::runTask(model().selectTopic("1"));
    // The choice is reported to the owner before it is compared with the stored key, and it is
    // reported under the entry key "1", not the stored "t1".
    EXPECT_EQ(caller_.chosenTopics, QStringList{"1"});
    // No busy change at all, so the repeated choice ends before any work starts. The type also
    // stays, although this topic's dominant type is lecture_class.
    EXPECT_TRUE(caller_.busyChanges.isEmpty());
    EXPECT_EQ(caller_.selectedType.meetingType, "business_meetings");

    // Another topic: its key is stored and its dominant type selected; one whose dominant type is
    // not built in leaves the type.
    caller_.topicKey.clear();
    rozi::test::runTask(model().selectTopic("1"));
    EXPECT_EQ(caller_.topicKey, "t1");
    EXPECT_EQ(caller_.selectedType.meetingType, "lecture_class");
    // Exactly one pair: busy is set once for the choice and cleared once after it.
    EXPECT_EQ(caller_.busyChanges, (QList<bool>{true, false}));
    rozi::test::runTask(model().selectTopic("2"));
    EXPECT_EQ(caller_.topicKey, "t2");
    EXPECT_EQ(caller_.selectedType.meetingType, "lecture_class");
    // While busy a choice is ignored.
    caller_.busy = true;
    rozi::test::runTask(model().selectTopic(""));
    EXPECT_EQ(caller_.topicKey, "t2");
}

TEST_F(AppSelectorModel, CreatingATopicRestoresOnNothingAndClearsBusyOnAnError) {
    caller_.topics = {topic(1, "t1")};
    caller_.topicKey = "t1";
    // createdTopic is empty, so the creation returns nothing and the earlier topic has to remain
    // selected.
    rozi::test::runTask(model().selectTopic("__create_new_topic__"));
    EXPECT_EQ(caller_.topicKey, "t1");
    EXPECT_FALSE(caller_.busy);

    // Created after the element closed: not applied.
    caller_.createdTopic = topic(6, "t6", "lecture_class");
    // The twin still adds topic 6 to the caller's topics. What must not happen once the element is
    // closed is that its key or its dominant type is written back.
    caller_.shown = false;
    rozi::test::runTask(model().selectTopic("__create_new_topic__"));
    EXPECT_EQ(caller_.topicKey, "t1");
    EXPECT_EQ(caller_.selectedType.meetingType, "business_meetings");
    EXPECT_FALSE(caller_.busy);
    caller_.shown = true;

    caller_.createdTopic = topic(7, "t7", "sales_meeting");
    rozi::test::runTask(model().selectTopic("__create_new_topic__"));
    EXPECT_EQ(caller_.topicKey, "t7");
    EXPECT_EQ(caller_.selectedType.meetingType, "sales_meeting");

    caller_.createTopicThrows = true;
    // The error reaches whoever awaits the choice, yet busy must be cleared on the way out. If it
    // stayed set, later topic choices would be ignored.
    EXPECT_THROW(rozi::test::runTask(model().selectTopic("__create_new_topic__")), std::runtime_error);
    EXPECT_FALSE(caller_.busy);
    EXPECT_EQ(caller_.topicKey, "t7");
}

// An uploaded own topic's entry is keyed by its local id: picking it selects it under its
// selection key (the cloud id) and shows it chosen.
TEST_F(AppSelectorModel, AnUploadedOwnTopicPickedByItsEntryIsChosenUnderItsCloudId) {
    // Makes the neighbours act as the topic control, so entry keys and selection keys are resolved
    // through them.
    caller_.topicControl = true;
    caller_.topics = {topic(1, "t1"), topic(2, "t2")};
    const QStringList keys = model().topicEntryKeys();
    // Topic 2 is at index 2 because the empty entry and topic 1 come before it.
    ASSERT_EQ(keys.value(2), "2");
    rozi::test::runTask(model().selectTopic(keys.value(2)));
    EXPECT_EQ(caller_.topicKey, "t2");
    EXPECT_EQ(model().topicIndex(), 2) << "the picked entry shows as chosen";
    EXPECT_FALSE(caller_.busy);
}

TEST_F(AppSelectorModel, ATeamTopicWhosePreparationFailsIsNotSelected) {
    caller_.topicControl = true;
    SelectorTopic team = topic(5, "tt5");
    team.orgId = "org1";
    caller_.topics = {topic(1, "t1"), team};
    // The form that the twin's keyOf() builds for a team topic: the prefix, the organisation id
    // and the cloud id.
    const QString key = "team-topic:org1:tt5";
    EXPECT_TRUE(model().topicEntryKeys().contains(key));
    caller_.prepareAnswer = false;
    rozi::test::runTask(model().selectTopic(key));
    EXPECT_EQ(caller_.prepares, 1);
    // Preparation runs before the key is stored, so a refusal leaves the selection empty and needs
    // no undoing.
    EXPECT_EQ(caller_.topicKey, "");
    EXPECT_FALSE(caller_.busy);
    caller_.prepareAnswer = true;
    rozi::test::runTask(model().selectTopic(key));
    EXPECT_EQ(caller_.topicKey, key);
    EXPECT_EQ(model().topicValue(), key);  // shown as the team entry, not reset
}

TEST_F(AppSelectorModel, ContextChoicesAndACancelledCreation) {
    caller_.savedContexts = contexts(3);
    caller_.context = "c2";
    EXPECT_EQ(model().contextValue(), "c2");
    rozi::test::runTask(model().selectContext("__create_new_context__"));
    EXPECT_EQ(caller_.context, "c2");
    caller_.createdContext = "c9";
    rozi::test::runTask(model().selectContext("__create_new_context__"));
    // The new id is stored although savedContexts does not hold it yet, since the twin returns
    // "c9" without adding it to the list.
    EXPECT_EQ(caller_.context, "c9");
    EXPECT_EQ(model().contextValue(), "");  // not (yet) among the saved contexts
    rozi::test::runTask(model().selectContext(""));
    EXPECT_EQ(caller_.context, "");
    caller_.savedContexts.clear();
    EXPECT_FALSE(model().contextShown());
}

TEST_F(AppSelectorModel, OmiHidesTheSaveAudioCardAndAFailedChangeIsOnlyLogged) {
    caller_.omi = true;
    // The source is still "microphone" here. Availability of Omi alone does not hide the card;
    // choosing it as the source does.
    EXPECT_TRUE(model().saveAudioOnTop());
    model().chooseTranscriptSource("omi");
    EXPECT_EQ(caller_.source, "omi");
    EXPECT_FALSE(model().saveAudioOnTop());
    EXPECT_TRUE(model().sourceOnTop());

    rozi::test::ScopedLogCapture logs;
    caller_.audioFails = true;
    // The twin's callback throws, and runTask() returning normally shows that the model caught it.
    // Contrast the topic creation, whose error is passed on.
    rozi::test::runTask(model().changeAudioRecording(true));
    // The request is recorded before the failure, so this confirms that the value did reach the
    // caller.
    EXPECT_EQ(caller_.audioRequests, QList<bool>{true});
    EXPECT_FALSE(caller_.saveAudio);  // the caller's callback sets the flag, not the selector
    EXPECT_TRUE(logs->lines.join("\n").contains("Failed to update audio recording preference from start sheet"));
}

}  // namespace
