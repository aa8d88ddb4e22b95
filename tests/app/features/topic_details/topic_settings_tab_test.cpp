// The topic settings tab: what its autosave writes and when, the status line, and the icon choice.
#include "features/topic_details/topic_settings_tab_model.h"
#include "runtime/async_event.h"
#include "runtime/clock.h"
#include "ui/controls/auto_save_manager.h"

#include "../../../support/run_task.h"
#include "../../../support/topic_settings_tab_twin.h"

#include <gtest/gtest.h>

#include <memory>

using namespace std::chrono_literals;

namespace {

// The saved state that the tests edit away from. Later cases rely on its colour being the one at
// index 0 of the tab's choices, and on its icon not counting as an emoji. The description stays
// unset, so a description that was never saved reads as nullopt in the baseline. The fixed
// updatedAt lets a test build copies that are newer by an exact number of seconds.
Topic stored() {
    Topic t;
    t.id = 3;
    t.userId = QStringLiteral("u1");
    t.name = QStringLiteral("Budget planning");
    t.color = QStringLiteral("FDE68A");
    t.iconName = QStringLiteral("57559");
    t.updatedAt = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000, Qt::UTC);
    return t;
}

// Records each write; a write takes 500 virtual ms and answers `answer`.
struct ScriptedTopics {
    std::vector<TopicSettingsUpdatePayload> writes;
    bool answer = true;
    // The callback captures this, so the ScriptedTopics object has to outlive the model and any
    // write still running. The tests declare it before the tab, and it is therefore destroyed
    // after it.
    TopicSettingsTabTwin::Script environment() {
        TopicSettingsTabTwin::Script e;
        e.updateTopic = [this](Topic, TopicSettingsUpdatePayload payload) -> QCoro::Task<bool> {
            // Recorded before the sleep, so the vector counts writes that have started, not writes
            // that have finished. That is why a test can see one write while the status is still
            // "saving".
            writes.push_back(payload);
            co_await Clock::instance().sleep(500ms);
            // Read after the sleep, so the value that counts is the one set when the write ends,
            // not when it begins.
            co_return answer;
        };
        return e;
    }
};

TEST(TopicSettingsTab, SavesOnceTwoSecondsAfterTheLastEditAndShowsItsProgress) {
    ScopedVirtualClock clock;
    ScriptedTopics topics;
    TopicSettingsTabModel tab(topics.environment(), stored());
    std::vector<Topic> updated;
    QObject::connect(&tab, &TopicSettingsTabModel::topicUpdated, [&](const Topic &t) { updated.push_back(t); });
    const QString typed = QStringLiteral("Budget 2027");
    // The name has 11 characters, typed one a second from 0 s to 10 s. The gaps are shorter than
    // the two-second pause, so a new character always restarts the pause before it runs out. The
    // loop ends at 11 s, one second after the last edit.
    for (int i = 1; i <= typed.size(); ++i) {
        tab.setName(typed.left(i));
        clock->advance(1s);
    }
    EXPECT_TRUE(topics.writes.empty()) << "typing keeps delaying the save";
    // This reaches 12 s, two seconds after the last character. The write has started but needs 500
    // ms more, so the status must be "saving" here.
    clock->advance(1s);
    ASSERT_EQ(topics.writes.size(), 1u);
    EXPECT_EQ(topics.writes[0].name, typed);
    EXPECT_EQ(tab.statusKind(), QStringLiteral("saving"));
    EXPECT_EQ(tab.statusText(), QStringLiteral("Saving..."));
    // The write answers at 12.5 s. Success does three things that are checked together: the status
    // changes, topicUpdated fires once, and the baseline takes the new name.
    clock->advance(500ms);
    EXPECT_EQ(tab.statusText(), QStringLiteral("Saved"));
    ASSERT_EQ(updated.size(), 1u);
    EXPECT_EQ(updated[0].name, typed);
    EXPECT_EQ(tab.baseline().name, typed);
    clock->advance(3s);
    EXPECT_EQ(tab.statusKind(), QString()) << "\"Saved\" goes 3 seconds later";
    // Long enough for another pause and write to run, so a save that set off a further save by
    // updating the baseline would show up here.
    clock->advance(10s);
    EXPECT_EQ(topics.writes.size(), 1u) << "one write in all";
}

// The expected status tells two kinds of no-op apart. Blanks around the name still end in "saved",
// because the name differs as typed but not once trimmed, while an edit that leaves the stored
// value in place shows no status.
TEST(TopicSettingsTab, EditsThatChangeNothingStoredWriteNothing) {
    struct Case {
        const char *what;
        std::function<void(TopicSettingsTabModel &)> edit;
        const char *status;
    };
    const Case cases[] = {
        {"blanks around the name", [](TopicSettingsTabModel &t) { t.setName(QStringLiteral("  Budget planning ")); }, "saved"},
        {"the stored colour chosen again", [](TopicSettingsTabModel &t) { t.selectColor(0); }, ""},
        {"an edit undone within the pause",
         [](TopicSettingsTabModel &t) {
             t.setName(QStringLiteral("Budget"));
             t.setName(QStringLiteral("Budget planning"));
         },
         ""},
        {"an empty name", [](TopicSettingsTabModel &t) { t.setName(QString()); }, "nameRequired"},
    };
    for (const Case &c : cases) {
        // Declared first in the loop body, so the clock outlives the tab and its timers. A fresh
        // set for each case also keeps a pending save from leaking into the next one.
        ScopedVirtualClock clock;
        ScriptedTopics topics;
        TopicSettingsTabModel tab(topics.environment(), stored());
        c.edit(tab);
        // 2500 ms covers the two-second pause plus the 500 ms a write would take. It also stays
        // inside the three seconds for which "Saved" is shown, so the first case can still read
        // it.
        clock->advance(2500ms);
        EXPECT_TRUE(topics.writes.empty()) << c.what;
        EXPECT_EQ(tab.statusKind(), QString::fromLatin1(c.status)) << c.what;
    }
    ScopedVirtualClock clock;
    ScriptedTopics topics;
    TopicSettingsTabModel tab(topics.environment(), stored());
    // The clock is not advanced here: the message for an empty name has to appear at once, without
    // waiting for the pause.
    tab.setName(QString());
    EXPECT_EQ(tab.statusText(), QStringLiteral("Topic name is required to save changes"));
}

TEST(TopicSettingsTab, AFailedWriteShowsTheErrorAndTheNextEditRetries) {
    ScopedVirtualClock clock;
    ScriptedTopics topics;
    // The write itself runs to its end and returns false, so this covers a refused update and not
    // one that throws.
    topics.answer = false;
    TopicSettingsTabModel tab(topics.environment(), stored());
    std::vector<Topic> updated;
    QObject::connect(&tab, &TopicSettingsTabModel::topicUpdated, [&](const Topic &t) { updated.push_back(t); });
    tab.setDescription(QStringLiteral("Planning for 2027"));
    clock->advance(2500ms);
    ASSERT_EQ(topics.writes.size(), 1u);
    EXPECT_EQ(tab.statusText(),
              QStringLiteral("Failed to update topic details: TopicSettingsSaveException: updateTopic returned false"));
    EXPECT_TRUE(updated.empty()) << "a failed write is not reported as saved";
    // The baseline must keep the old description after a failure. If it took the unsaved text, the
    // tab would compare later edits with something that was never stored.
    EXPECT_EQ(tab.baseline().description, std::nullopt);
    topics.answer = true;
    // The text differs from the failed one by a full stop, which lets the last check tell the
    // retry's payload from the first.
    tab.setDescription(QStringLiteral("Planning for 2027."));
    EXPECT_EQ(tab.statusKind(), QString()) << "an edit clears the error";
    clock->advance(2500ms);
    ASSERT_EQ(topics.writes.size(), 2u);
    EXPECT_EQ(topics.writes[1].description, QStringLiteral("Planning for 2027."));
}

TEST(TopicSettingsTab, ClosingDuringThePauseStillWrites) {
    ScopedVirtualClock clock;
    ScriptedTopics topics;
    // Held by pointer so that the test can destroy the tab in the middle of the pause, while
    // topics and the clock live on.
    auto tab = std::make_unique<TopicSettingsTabModel>(topics.environment(), stored());
    tab->setContext(QStringLiteral("Finance"));
    clock->advance(1s);
    // The edit is one second old, so the two-second pause has not run out. The pending change must
    // survive the destruction of the model that held it.
    tab.reset();
    clock->advance(1s);
    ASSERT_EQ(topics.writes.size(), 1u);
    EXPECT_EQ(topics.writes[0].topicContext, QStringLiteral("Finance"));
    // A second write here would mean that closing the tab wrote the change and the old pause then
    // wrote it again.
    clock->advance(5s);
    EXPECT_EQ(topics.writes.size(), 1u);
}

TEST(TopicSettingsTab, EmojiAndIconsStoreTheirFirstCodePoint) {
    ScopedVirtualClock clock;
    ScriptedTopics topics;
    TopicSettingsTabModel tab(topics.environment(), stored());
    EXPECT_FALSE(tab.useEmoji());
    // indexOf gives -1 when the emoji is not in the set, hence the assertion before the index is
    // used.
    const int airplane = int(TopicSettingsTabModel::emojiSet().indexOf(QStringLiteral("✈️")));
    ASSERT_GE(airplane, 0);
    tab.selectEmoji(airplane);
    // The airplane is U+2708 followed by a variation selector. Icon names hold the code point in
    // decimal, and 0x2708 is 9992.
    EXPECT_EQ(tab.iconName(), QStringLiteral("9992")) << "the variation selector is not stored";
    EXPECT_TRUE(tab.useEmoji());
    // One such emoji takes two UTF-16 units in a QString, so cutting the input to its first QChar
    // would leave half a surrogate pair. The cut has to be made by code point.
    tab.setCustomEmoji(QStringLiteral("🙂🙂"));
    EXPECT_EQ(tab.customEmoji(), QStringLiteral("🙂"));
    EXPECT_EQ(tab.iconName(), QString::number(0x1F642));
    clock->advance(2500ms);
    // Both choices fall within one pause, so they end in a single write that carries the later
    // icon.
    ASSERT_EQ(topics.writes.size(), 1u);
    EXPECT_EQ(topics.writes[0].iconName, QString::number(0x1F642));
}

TEST(TopicSettingsTab, ARemoteChangeWaitsWhileTheUserTypes) {
    ScopedVirtualClock clock;
    ScriptedTopics topics;
    TopicSettingsTabModel tab(topics.environment(), stored());
    tab.setName(QStringLiteral("Budget 2"));
    Topic remote = stored();
    remote.description = QStringLiteral("from another device");
    // The copy is 60 seconds newer than the baseline, so its age is no reason to refuse it. What
    // holds it back is the unsaved name.
    remote.updatedAt = remote.updatedAt.addSecs(60);
    tab.setTopic(remote);
    EXPECT_EQ(tab.name(), QStringLiteral("Budget 2")) << "typing is not overwritten";
    EXPECT_EQ(tab.description(), QString());
    // Lets the user's own save finish, after which no edit is pending and a remote copy may be
    // applied again.
    clock->advance(2500ms);
    Topic later = remote;
    later.name = QStringLiteral("Budget 2");
    later.updatedAt = remote.updatedAt.addSecs(60);
    tab.setTopic(later);
    EXPECT_EQ(tab.description(), QStringLiteral("from another device")) << "once saved, the next change is applied";
    Topic older = stored();
    older.name = QStringLiteral("Old");
    // This copy carries the original updatedAt, 120 seconds behind the one just applied, so its
    // name must be ignored although no edit is pending.
    tab.setTopic(older);
    EXPECT_EQ(tab.name(), QStringLiteral("Budget 2")) << "an older copy never replaces a newer baseline";
}

TEST(TopicSettingsTab, AnInviteSharedTopicIsReadOnly) {
    ScopedVirtualClock clock;
    ScriptedTopics topics;
    // The topic is marked as shared but names no owner, so it cannot count as the user's own.
    Topic shared = stored();
    shared.isShared = true;
    TopicSettingsTabModel tab(topics.environment(), shared);
    EXPECT_FALSE(tab.canEdit());
    EXPECT_FALSE(tab.showSessionContextChoice());
    EXPECT_EQ(tab.sharedNotice(), QStringLiteral("Shared by someone - View only"));
    // The setters may still be called on a read-only topic. They must leave the value alone and
    // start no autosave, which is why the name and the status are checked as well as the writes.
    tab.setName(QStringLiteral("Mine now"));
    tab.selectColor(3);
    tab.selectEmoji(1);
    clock->advance(5s);
    EXPECT_TRUE(topics.writes.empty());
    EXPECT_EQ(tab.name(), QStringLiteral("Budget planning"));
    EXPECT_EQ(tab.statusKind(), QString());
}

}  // namespace

namespace {

TEST(TopicSettingsTab, ASaveThatEndsAfterAnotherAccountSignedInIsNotTakenAsTheTopicsNewState) {
    ScopedVirtualClock clock;
    ScriptedTopics topics;
    // The model takes the script by move, so the test keeps a shared pointer to the user id in
    // order to change the answer afterwards.
    auto uid = std::make_shared<QString>(QStringLiteral("u1"));
    TopicSettingsTabTwin::Script e = topics.environment();
    e.currentUid = [uid] { return *uid; };
    TopicSettingsTabModel tab(std::move(e), stored());
    std::vector<Topic> updated;
    QObject::connect(&tab, &TopicSettingsTabModel::topicUpdated, [&](const Topic &t) { updated.push_back(t); });
    tab.setName(QStringLiteral("Budget 2027"));
    // Exactly the pause: the write has started for u1 and has 500 ms to go, which leaves room to
    // switch the account before it answers.
    clock->advance(2s);
    ASSERT_EQ(topics.writes.size(), 1u);
    *uid = QStringLiteral("u2");  // while the write is on its way
    clock->advance(500ms);
    EXPECT_TRUE(updated.empty()) << "the screen of the new account does not take the earlier account's topic";
    // The write returned true, yet the baseline stays as it was, since the result belongs to an
    // account that is no longer signed in.
    EXPECT_EQ(tab.baseline().name, QStringLiteral("Budget planning"));
}

}  // namespace

namespace {

// Being shared does not hide the section by itself: the second and third cases differ in the owner
// alone. A team topic or a row with another userId hides it even though the topic is not marked as
// shared.
TEST(TopicSettingsTabFiles, TheFilesSectionIsShownOnlyForTheSignedInUsersOwnTopic) {
    struct Case {
        const char *name;
        std::function<void(Topic &)> change;
        bool shown;
    };
    const Case cases[] = {
        {"own topic", [](Topic &) {}, true},
        {"shared by its owner", [](Topic &t) { t.isShared = true, t.ownerId = QStringLiteral("u1"); }, true},
        {"invite-shared by someone else", [](Topic &t) { t.isShared = true, t.ownerId = QStringLiteral("u9"); }, false},
        {"team topic", [](Topic &t) { t.orgId = QStringLiteral("org1"); }, false},
        {"another user's row", [](Topic &t) { t.userId = QStringLiteral("u2"); }, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedTopics topics;
        TopicSettingsTabTwin::Script e = topics.environment();
        e.currentUid = [] { return QStringLiteral("u1"); };
        Topic topic = stored();
        c.change(topic);
        TopicSettingsTabModel tab(std::move(e), topic);
        EXPECT_EQ(tab.showFiles(), c.shown);
    }
}

// A topic without a file parent gets one reserved when files are first attached; the tab and the
// screen take it only while the tab still shows that topic for its owner.
TEST(TopicSettingsTabFiles, AReservedParentIdReachesTheTopicOnlyWhileTheSameTopicIsShownForItsOwner) {
    struct Case {
        const char *name;
        // Runs between the request for an id and its answer, and gets the user id by reference so
        // that a case can change the account.
        std::function<void(TopicSettingsTabModel &, QString &uid)> meanwhile;
        bool taken;
    };
    const Case cases[] = {
        {"nothing changed", [](TopicSettingsTabModel &, QString &) {}, true},
        {"another account signed in", [](TopicSettingsTabModel &, QString &uid) { uid = QStringLiteral("u2"); }, false},
        {"another topic shown",
         [](TopicSettingsTabModel &tab, QString &) {
             Topic other = stored();
             other.id = 4;
             tab.setTopic(other);
         },
         false},
        {"an id arrived by the upload",
         [](TopicSettingsTabModel &tab, QString &) {
             Topic uploaded = stored();
             uploaded.firestoreId = QStringLiteral("cloud1");
             tab.setTopic(uploaded);
         },
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedTopics topics;
        auto uid = std::make_shared<QString>(QStringLiteral("u1"));
        auto gate = std::make_shared<AsyncEvent>();
        std::vector<Topic> asked;
        TopicSettingsTabTwin::Script e = topics.environment();
        e.currentUid = [uid] { return *uid; };
        // The cloud id comes before the reserved one. In this script, storing the reserved id in
        // syncDocId is therefore enough for filesParentId to return it.
        e.fileParentId = [](const Topic &t) { return t.firestoreId ? t.firestoreId : t.syncDocId; };
        e.ensureFileParentId = [gate, &asked](Topic t) -> QCoro::Task<std::optional<QString>> {
            asked.push_back(t);
            // Holds the answer back until the test sets the gate, so the order of events is fixed
            // without any use of time.
            co_await *gate;
            co_return QStringLiteral("reserved1");
        };
        TopicSettingsTabModel tab(std::move(e), stored());
        EXPECT_EQ(tab.filesParentId(), QString());
        std::vector<Topic> updated;
        QObject::connect(&tab, &TopicSettingsTabModel::topicUpdated, [&](const Topic &t) { updated.push_back(t); });

        // A QCoro task starts running when it is called, so the request is already waiting at the
        // gate when the next line changes the tab.
        QCoro::Task<std::optional<QString>> ensuring = tab.ensureFilesParent();
        c.meanwhile(tab, *uid);
        gate->set();
        const std::optional<QString> id = rozi::test::runTask(std::move(ensuring));
        EXPECT_EQ(id, QStringLiteral("reserved1")) << "the section still gets the id";
        ASSERT_EQ(asked.size(), 1u);
        // The request is made for the topic shown at the time of the call, even in the case where
        // the tab has moved on to topic 4.
        EXPECT_EQ(asked[0].id, stored().id);
        ASSERT_EQ(updated.size(), c.taken ? 1u : 0u);
        if (c.taken) {
            EXPECT_EQ(updated[0].syncDocId, QStringLiteral("reserved1"));
            EXPECT_EQ(tab.baseline().syncDocId, QStringLiteral("reserved1"));
            EXPECT_EQ(tab.filesParentId(), QStringLiteral("reserved1"));
        } else {
            // When the id is not taken, the topic now shown must not carry it, or its files would
            // hang on a parent reserved for another state.
            EXPECT_NE(tab.baseline().syncDocId, QStringLiteral("reserved1"));
        }
    }
}

}  // namespace
