// The topic chip and the assignment dialog driven offscreen, light and dark: what a pick reports.
#include "features/topics/team_topic_assignment_gate.h"
#include "support/team_topic_assignment_gate_twin.h"
#include "features/topics/topic_assignment_requests.h"
#include "support/qml_driving.h"
#include "support/qml_loader.h"
#include "support/run_task.h"
#include "ui/theme/component_theme.h"

#include <QQuickItem>

using namespace rozi::test;

namespace {

const char *kRows = "[{key: 'abc', name: 'Budget', isTeam: false, iconText: '\\uE0D7', iconIsEmoji: false, hasColor: true, color: '#fde68a'},"
                    " {key: '5', name: 'Hiring', isTeam: false, iconText: '\\u2708', iconIsEmoji: true, hasColor: false, color: ''}]";

// The parameter is the theme: true runs the test in dark, false in light.
class TopicPickersQml : public ::testing::TestWithParam<bool> {};

}  // namespace

// Opens the list twice and picks once from each: row 1, then the entry for no topic.
TEST_P(TopicPickersQml, TheChipReportsThePickedKeyAndNoTopic) {
    ComponentTheme::instance()->setDark(GetParam());
    // Created before the QML is loaded and read after the inner block has destroyed the window, so
    // warnings raised while loading, running or tearing down all count against the test.
    QmlWarningCollector warnings;
    {
        // Each pick assigns a new array made by concat, so picks keeps every reported key in
        // order, including an empty one.
        LoadedQml qml = loadQml(QStringLiteral("Item { property var picks: []\n"
                                               "  TopicFilterChip { objectName: 'chip'; x: 40; y: 40; topics: %1; selectedKey: 'abc'\n"
                                               "    canViewTopic: true; onTopicSelected: (key) => parent.picks = parent.picks.concat([key]) } }")
                                    .arg(QString::fromLatin1(kRows)),
                                {800, 600});
        ASSERT_TRUE(qml.root) << qml.error.toStdString();
        ASSERT_TRUE(clickItem(qml.window.get(), QStringLiteral("topicFilterChipFace")));
        ASSERT_TRUE(spinUntil([&] { return itemShown(qml.window.get(), QStringLiteral("topicFilterRow_1")); }));
        EXPECT_TRUE(itemShown(qml.window.get(), QStringLiteral("topicFilterGoToTopic")));
        EXPECT_FALSE(itemShown(qml.window.get(), QStringLiteral("topicFilterSearch"))) << "two topics: no search";
        ASSERT_TRUE(clickItem(qml.window.get(), QStringLiteral("topicFilterRow_1")));
        // The chip must be closed before its face is clicked again, since the next click is meant
        // to open the list and not to act on one still closing.
        ASSERT_TRUE(spinUntil([&] { return !qml.root->findChild<QObject *>(QStringLiteral("chip"))->property("open").toBool(); }));
        ASSERT_TRUE(clickItem(qml.window.get(), QStringLiteral("topicFilterChipFace")));
        ASSERT_TRUE(spinUntil([&] { return itemShown(qml.window.get(), QStringLiteral("topicFilterNoTopic")); }));
        ASSERT_TRUE(clickItem(qml.window.get(), QStringLiteral("topicFilterNoTopic")));
        // Row 1 reports its key "5", and choosing no topic reports an empty string instead of
        // staying silent.
        EXPECT_EQ(qml.root->property("picks").toStringList(), QStringList({"5", ""}));
    }
    // The theme object is shared by the whole process, so it goes back to light for whatever runs
    // next.
    ComponentTheme::instance()->setDark(false);
    EXPECT_TRUE(QmlWarningCollector::warnings().isEmpty()) << QmlWarningCollector::warnings().join(u'\n').toStdString();
}

// A chip near the window's bottom opens its dropdown upwards, right above the chip even when the
// list is much shorter than the room above.
TEST_P(TopicPickersQml, AnUpwardDropdownSitsRightAboveTheChip) {
    ComponentTheme::instance()->setDark(GetParam());
    QmlWarningCollector warnings;
    {
        // At y 500 in a window 600 high there are at most 100 pixels below the chip's top and 500
        // above it, which pushes the dropdown upwards.
        LoadedQml qml = loadQml(QStringLiteral("Item { TopicFilterChip { objectName: 'chip'; x: 40; y: 500; topics: %1 } }").arg(QString::fromLatin1(kRows)),
                                {800, 600});
        ASSERT_TRUE(qml.root) << qml.error.toStdString();
        QQuickWindow *w = qml.window.get();
        ASSERT_TRUE(clickItem(w, QStringLiteral("topicFilterChipFace")));
        ASSERT_TRUE(spinUntil([&] { return itemShown(w, QStringLiteral("topicFilterRow_1")); }));
        // Positions are read only after the layout has settled; earlier values could belong to a
        // dropdown that is still being sized.
        settleLayout(w);
        QQuickItem *face = findItem(w, QStringLiteral("topicFilterChipFace"));
        // Looked up through the QObject tree and read by property name, so the test doesn't depend
        // on the dropdown being a QQuickItem.
        QObject *dropdown = qml.root->findChild<QObject *>(QStringLiteral("topicFilterChipDropdown"));
        ASSERT_TRUE(face && dropdown);
        const double chipTop = face->mapToScene(QPointF(0, 0)).y();
        const double bottom = dropdown->property("y").toDouble() + dropdown->property("height").toDouble();
        // Guards the premise of the next check: a list that filled the room above would end near
        // the chip wherever it was anchored, and the test would prove nothing.
        EXPECT_LT(dropdown->property("height").toDouble(), 300.0) << "three rows, far less than the room above";
        // The gap is 4 pixels, with half a pixel of tolerance. With the face at 500 and a list 150
        // high, the list has to start at 346 and end at 496; one placed at the top of the free
        // room would end far higher.
        EXPECT_NEAR(bottom, chipTop - 4, 0.5);
    }
    ComponentTheme::instance()->setDark(false);
    EXPECT_TRUE(QmlWarningCollector::warnings().isEmpty()) << QmlWarningCollector::warnings().join(u'\n').toStdString();
}

// The dropdown is made on the chip's first opening; that first one must already take the typed
// search, and a reopened one starts from the whole list again.
TEST_P(TopicPickersQml, TheChipMakesItsDropdownOnFirstOpenWithTheSearchFocused) {
    ComponentTheme::instance()->setDark(GetParam());
    QmlWarningCollector warnings;
    {
        QStringList rows;
        // Thirteen topics are enough to bring up the search, which the two in kRows are not. A
        // single arg(i) fills both %1 marks, so i = 3 gives key 'k3' and name 'Topic 3'.
        for (int i = 0; i < 13; ++i)
            rows << QStringLiteral("{key: 'k%1', name: 'Topic %1', isTeam: false, iconText: '\\uE0D7', iconIsEmoji: false, hasColor: false, color: ''}")
                        .arg(i);
        LoadedQml qml = loadQml(QStringLiteral("Item { TopicFilterChip { objectName: 'chip'; x: 40; y: 40; topics: [%1] } }").arg(rows.join(u',')),
                                {800, 600});
        ASSERT_TRUE(qml.root) << qml.error.toStdString();
        settleLayout(qml.window.get());
        // Checked before the first click, because afterwards the dropdown exists and this state
        // can't be seen again on the same chip.
        EXPECT_FALSE(qml.root->findChild<QObject *>(QStringLiteral("topicFilterChipDropdown"))) << "a closed chip has no dropdown yet";

        ASSERT_TRUE(clickItem(qml.window.get(), QStringLiteral("topicFilterChipFace")));
        ASSERT_TRUE(spinUntil([&] { return itemShown(qml.window.get(), QStringLiteral("topicFilterSearch")); }));
        // The search item wraps its real input, which it exposes as inputItem, and that inner item
        // is what receives keys. The wait comes before typing because keys go to whatever has the
        // focus at that moment.
        ASSERT_TRUE(spinUntil([&] {
            auto *input = findItem(qml.window.get(), QStringLiteral("topicFilterSearch"))->property("inputItem").value<QQuickItem *>();
            return input && input->hasActiveFocus();
        })) << "the first opening focuses the search";
        // No name from "Topic 0" to "Topic 12" contains "zz", so the list must turn to its message
        // for no matches. That message appearing proves that the keys arrived.
        typeKeys(qml.window.get(), QStringLiteral("zz"));
        EXPECT_TRUE(spinUntil([&] { return itemShown(qml.window.get(), QStringLiteral("topicFilterNoMatches")); })) << "the typed text reached the search";
        // The entry for no topic is hidden as well while a search finds nothing.
        EXPECT_FALSE(itemShown(qml.window.get(), QStringLiteral("topicFilterNoTopic")));

        // One Escape closes the list even though the search still holds text; it isn't used up by
        // clearing the field.
        QTest::keyClick(qml.window.get(), Qt::Key_Escape);
        QObject *chip = qml.root->findChild<QObject *>(QStringLiteral("chip"));
        ASSERT_TRUE(spinUntil([&] { return !chip->property("open").toBool(); }));
        ASSERT_TRUE(clickItem(qml.window.get(), QStringLiteral("topicFilterChipFace")));
        ASSERT_TRUE(spinUntil([&] { return itemShown(qml.window.get(), QStringLiteral("topicFilterNoTopic")); })) << "reopened with the search cleared";
        EXPECT_FALSE(itemShown(qml.window.get(), QStringLiteral("topicFilterNoMatches")));
        // Row 0 is back, so the old "zz" no longer filters the reopened list.
        EXPECT_TRUE(itemShown(qml.window.get(), QStringLiteral("topicFilterRow_0")));
    }
    ComponentTheme::instance()->setDark(false);
    EXPECT_TRUE(QmlWarningCollector::warnings().isEmpty()) << QmlWarningCollector::warnings().join(u'\n').toStdString();
}

// A list opened from the keyboard and closed by Escape or a row picked by key gives the focus back
// to the chip (its face, or the suggestion in its place), with or without the search; a press on
// another field keeps the focus there.
TEST_P(TopicPickersQml, TheKeyboardComesBackToTheChipWhenItsListCloses) {
    ComponentTheme::instance()->setDark(GetParam());
    QmlWarningCollector warnings;
    {
        QStringList many;
        for (int i = 0; i < 13; ++i)
            many << QStringLiteral("{key: 'k%1', name: 'Topic %1', isTeam: false, iconText: '\\uE0D7', iconIsEmoji: false, hasColor: false, color: ''}")
                        .arg(i);
        // Each row names the item that has to own the focus after closing. An empty suggestion
        // leaves the chip's normal face in place, while "Budget" replaces it with the compact
        // suggestion button, and the focus must then land on that button.
        const struct {
            const char *name;
            QString topics;
            const char *suggestion;
            const char *focusTarget;
            Qt::Key closeKey;
        } cases[] = {
            {"Escape, two topics", QString::fromLatin1(kRows), "", "topicFilterChipFace", Qt::Key_Escape},
            {"Escape from the search", QStringLiteral("[%1]").arg(many.join(u',')), "", "topicFilterChipFace", Qt::Key_Escape},
            {"a row picked with Space", QString::fromLatin1(kRows), "", "topicFilterChipFace", Qt::Key_Space},
            {"Escape, suggestion in the chip's place", QString::fromLatin1(kRows), "Budget", "topicSuggestionCompactButton", Qt::Key_Escape},
        };
        for (const auto &c : cases) {
            SCOPED_TRACE(c.name);
            // The text field beside the chip is there as a rival for the focus in the second half.
            // The arg call with two values fills both marks in one pass, so the inserted topics
            // aren't searched for marks again.
            LoadedQml qml = loadQml(QStringLiteral("Item { TextField { objectName: 'before'; x: 300; y: 40; width: 120 }\n"
                                                   "  TopicFilterChip { objectName: 'chip'; x: 40; y: 40; topics: %1; suggestedTopicName: '%2' } }")
                                        .arg(c.topics, QString::fromLatin1(c.suggestion)),
                                    {800, 600});
            ASSERT_TRUE(qml.root) << qml.error.toStdString();
            QQuickWindow *w = qml.window.get();
            // Items only get active focus in an active window, so without this wait the focus
            // checks below could fail for reasons unrelated to the chip.
            w->requestActivate();
            ASSERT_TRUE(QTest::qWaitForWindowActive(w));
            settleLayout(w);
            QObject *chip = qml.root->findChild<QObject *>(QStringLiteral("chip"));
            QQuickItem *target = findItem(w, QString::fromLatin1(c.focusTarget));
            ASSERT_TRUE(chip && target);
            // Opens the list without a mouse press, so no click has touched the focus before the
            // key closes it.
            QMetaObject::invokeMethod(chip, "showDropdown");
            ASSERT_TRUE(spinUntil([&] { return chip->property("open").toBool() && itemShown(w, QStringLiteral("topicFilterRow_1")); }));
            // Space has to act on a row, so Tab first moves the focus to the entry for no topic.
            // Pressing Space before that focus has arrived would send the key to another item.
            if (c.closeKey == Qt::Key_Space) {
                QTest::keyClick(w, Qt::Key_Tab);
                ASSERT_TRUE(spinUntil([&] { return w->activeFocusItem() && w->activeFocusItem()->objectName() == "topicFilterNoTopic"; }));
            }
            QTest::keyClick(w, c.closeKey);
            ASSERT_TRUE(spinUntil([&] { return !chip->property("open").toBool(); }));
            // The focus may come back a little after open turns false, hence the wait. On failure
            // the message names the class of the item that holds the focus instead.
            EXPECT_TRUE(spinUntil([&] { return target->hasActiveFocus(); }))
                << "focus on " << (w->activeFocusItem() ? w->activeFocusItem()->metaObject()->className() : "nothing");

            // Opened again and left by a press on the field beside it: the field keeps the focus.
            QMetaObject::invokeMethod(chip, "showDropdown");
            ASSERT_TRUE(spinUntil([&] { return chip->property("open").toBool(); }));
            ASSERT_TRUE(clickItem(w, QStringLiteral("before")));
            ASSERT_TRUE(spinUntil([&] { return !chip->property("open").toBool(); }));
            // Settling first gives a late return of the focus to the chip the chance to show up;
            // checking straight after the close could miss it.
            settleLayout(w);
            EXPECT_TRUE(findItem(w, QStringLiteral("before"))->hasActiveFocus());
        }
    }
    ComponentTheme::instance()->setDark(false);
    EXPECT_TRUE(QmlWarningCollector::warnings().isEmpty()) << QmlWarningCollector::warnings().join(u'\n').toStdString();
}

// The recap's suggestion in the chip's place: "Budget?" with its menu; "Choose another topic…"
// opens the chip's own dropdown, and a chip that only displays offers two entries.
TEST_P(TopicPickersQml, TheSuggestionInTheChipsPlaceAcceptsDismissesOrOpensTheDropdown) {
    ComponentTheme::instance()->setDark(GetParam());
    QmlWarningCollector warnings;
    {
        // All three signals write to one list, so their order is checked along with their number.
        // The handlers only record and leave suggestedTopicName set, which is why the suggestion
        // stays and its menu can be opened again after each choice.
        LoadedQml qml = loadQml(QStringLiteral("Item { property var calls: []\n"
                                               "  TopicFilterChip { objectName: 'chip'; x: 40; y: 40; topics: %1; suggestedTopicName: 'Budget'\n"
                                               "    onSuggestionAccepted: parent.calls = parent.calls.concat(['accept'])\n"
                                               "    onSuggestionDismissed: parent.calls = parent.calls.concat(['dismiss'])\n"
                                               "    onTopicSelected: (key) => parent.calls = parent.calls.concat(['pick ' + key]) } }")
                                    .arg(QString::fromLatin1(kRows)),
                                {800, 600});
        ASSERT_TRUE(qml.root) << qml.error.toStdString();
        settleLayout(qml.window.get());
        QObject *chip = qml.root->findChild<QObject *>(QStringLiteral("chip"));
        EXPECT_FALSE(itemShown(qml.window.get(), QStringLiteral("topicFilterChipFace"))) << "the suggestion takes the badge's place";
        QQuickItem *text = findItem(qml.window.get(), QStringLiteral("topicSuggestionText"));
        ASSERT_TRUE(text);
        EXPECT_EQ(text->property("text").toString(), QStringLiteral("<i>Budget</i>?"));
        // The compact suggestion has to offer a click area at least 44 pixels high, however small
        // its text is.
        EXPECT_GE(findItem(qml.window.get(), QStringLiteral("topicFilterChipSuggestion"))->height(), 44.0) << "hit like a button";
        EXPECT_FALSE(itemShown(qml.window.get(), QStringLiteral("topic-suggestion-accept"))) << "no buttons in the compact form";

        // One round through the menu: open it, wait for the entry, click it. It uses EXPECT
        // because an ASSERT would leave only the lambda, not the test.
        const auto choose = [&](const char *entry) {
            EXPECT_TRUE(clickItem(qml.window.get(), QStringLiteral("topicSuggestionCompactButton")));
            EXPECT_TRUE(spinUntil([&] { return itemShown(qml.window.get(), QString::fromLatin1(entry)); })) << entry;
            EXPECT_TRUE(clickItem(qml.window.get(), QString::fromLatin1(entry))) << entry;
        };
        // The first round is written out rather than left to choose, since the open menu's wording
        // and its third entry are checked before anything is clicked.
        EXPECT_TRUE(clickItem(qml.window.get(), QStringLiteral("topicSuggestionCompactButton")));
        ASSERT_TRUE(spinUntil([&] { return itemShown(qml.window.get(), QStringLiteral("topicSuggestionMenuAccept")); }));
        EXPECT_EQ(findItem(qml.window.get(), QStringLiteral("topicSuggestionMenuAccept"))->property("text").toString(), QStringLiteral("Add to Budget"));
        EXPECT_TRUE(itemShown(qml.window.get(), QStringLiteral("topicSuggestionMenuChooseAnother")));
        EXPECT_TRUE(clickItem(qml.window.get(), QStringLiteral("topicSuggestionMenuAccept")));
        choose("topicSuggestionMenuDismiss");
        choose("topicSuggestionMenuChooseAnother");
        // Choosing another topic reports nothing by itself; it only opens the chip's dropdown,
        // whose rows work as usual although the chip's face is hidden.
        ASSERT_TRUE(spinUntil([&] { return chip->property("open").toBool() && itemShown(qml.window.get(), QStringLiteral("topicFilterRow_1")); }))
            << "the chip's dropdown, anchored to the suggestion";
        ASSERT_TRUE(clickItem(qml.window.get(), QStringLiteral("topicFilterRow_1")));
        // Three entries from four choices: accept, dismiss, and the pick of row 1 with key '5'. An
        // extra entry would mean that opening the dropdown had also counted as an answer.
        EXPECT_EQ(qml.root->property("calls").toStringList(), QStringList({"accept", "dismiss", "pick 5"}));

        // Without changes allowed, choosing another topic is not offered.
        chip->setProperty("interactive", false);
        // Makes sure no earlier menu is still showing, so the next click opens a new one that
        // reflects the changed property.
        ASSERT_TRUE(spinUntil([&] { return !itemShown(qml.window.get(), QStringLiteral("topicSuggestionMenuAccept")); }));
        EXPECT_TRUE(clickItem(qml.window.get(), QStringLiteral("topicSuggestionCompactButton")));
        // Waiting for the dismiss entry proves that the menu is open; only then does the absence
        // of the other entry mean something.
        ASSERT_TRUE(spinUntil([&] { return itemShown(qml.window.get(), QStringLiteral("topicSuggestionMenuDismiss")); }));
        EXPECT_FALSE(itemShown(qml.window.get(), QStringLiteral("topicSuggestionMenuChooseAnother")));
    }
    ComponentTheme::instance()->setDark(false);
    EXPECT_TRUE(QmlWarningCollector::warnings().isEmpty()) << QmlWarningCollector::warnings().join(u'\n').toStdString();
}

// Sends two requests through the shared TopicAssignmentRequests object to one dialog: the first is
// answered with a row, the second is cancelled, which also shows that the dialog can be used
// again.
TEST_P(TopicPickersQml, TheDialogAnswersItsRequestSortedAndCancelled) {
    ComponentTheme::instance()->setDark(GetParam());
    QmlWarningCollector warnings;
    {
        LoadedQml qml = loadQml(QStringLiteral("Item { TopicAssignmentDialog { } }"), {800, 700});
        ASSERT_TRUE(qml.root) << qml.error.toStdString();
        // "beta" goes in first on purpose, so that finding "alpha" in row 0 can only come from the
        // dialog's sorting. The keys are the names in lower case.
        QVariantList rows;
        for (const char *name : {"beta", "Alpha"})
            rows << QVariantMap{{"key", QString::fromLatin1(name).toLower()}, {"name", QString::fromLatin1(name)}, {"iconText", QString()}};
        using Answer = std::optional<std::optional<TopicAssignmentRequests::Choice>>;
        // A coroutine that captures nothing and takes the target as a pointer. Parameters are
        // copied into the coroutine's frame, whereas captures would live in the lambda object and
        // have to outlive each suspension.
        const auto choose = [](Answer *out, QVariantList list) -> QCoro::Task<void> {
            *out = co_await TopicAssignmentRequests::instance().choose(std::move(list));
        };
        // Two levels of optional: the outer one is empty until the request has been answered, the
        // inner one is empty if the answer was Cancel. It must outlive the waiting task, which
        // writes to it through the pointer.
        Answer answer;
        // The task starts running at the call and suspends inside choose, so the request is
        // already open while the test clicks. runTask later only waits for the rest.
        QCoro::Task<void> waiter = choose(&answer, rows);
        ASSERT_TRUE(spinUntil([&] { return itemShown(qml.window.get(), QStringLiteral("topicAssignmentRow_0")); }));
        ASSERT_TRUE(clickItem(qml.window.get(), QStringLiteral("topicAssignmentRow_0")));
        runTask(std::move(waiter));
        ASSERT_TRUE(answer && *answer);
        EXPECT_EQ((*answer)->key, QStringLiteral("alpha")) << "Alpha is listed first";

        // Cleared so that the checks after the second request can't pass on the first one's
        // choice.
        answer.reset();
        QCoro::Task<void> again = choose(&answer, rows);
        ASSERT_TRUE(spinUntil([&] { return itemShown(qml.window.get(), QStringLiteral("topicAssignmentCancel")); }));
        ASSERT_TRUE(clickItem(qml.window.get(), QStringLiteral("topicAssignmentCancel")));
        runTask(std::move(again));
        // The outer level must be set: a cancelled request still gets an answer and doesn't leave
        // its caller waiting.
        ASSERT_TRUE(answer);
        EXPECT_FALSE(*answer) << "Cancel answers none";
    }
    ComponentTheme::instance()->setDark(false);
    EXPECT_TRUE(QmlWarningCollector::warnings().isEmpty()) << QmlWarningCollector::warnings().join(u'\n').toStdString();
}

// The session being recorded, kept only on this device: both pickers grey the team topic and show
// the hint, a tap on it does nothing, an own topic can still be chosen; once the recording ends
// the team topic can be chosen too.
TEST_P(TopicPickersQml, TeamTopicsAreGreyedWithTheHintForTheSessionBeingRecorded) {
    // Runs the same check on the chip and on the details header, then on the dialog, all against
    // one scripted gate whose recording state the test switches.
    ComponentTheme::instance()->setDark(GetParam());
    // The gate's environment refers to this flag and to the listener list by reference, so both
    // must stay alive until the environment is replaced at the end.
    bool recording = true;
    std::vector<std::function<void()>> listeners;
    // Installs a scripted environment that describes one live session, id 7 with document
    // 'live-doc', for as long as recording is true.
    TeamTopicAssignmentGate::setAppEnvironment([&] {
        TeamTopicAssignmentGateTwin::Script e;
        e.rules.uid = [] { return QStringLiteral("ann"); };
        // Upload is refused for every session, which makes the live one a session kept on this
        // device only.
        e.rules.mayUpload = [](QString, std::optional<qint64>, std::optional<QString>, bool) -> QCoro::Task<bool> { co_return false; };
        // Answers from the flag at the time of the call, so the live session vanishes as soon as
        // recording turns false.
        e.rules.liveSession = [&]() -> std::optional<nlohmann::ordered_json> {
            if (!recording) return std::nullopt;
            return nlohmann::ordered_json{{"id", 7}, {"firestore_id", "live-doc"}};
        };
        e.sessionActive = [&] { return std::optional<bool>(recording); };
        // Keeps the change callbacks so that the test can fire them itself. No signal is
        // connected, hence the empty list of connections.
        e.watch = [&](QObject *, std::function<void()> changed) {
            listeners.push_back(std::move(changed));
            return std::vector<QMetaObject::Connection>{};
        };
        return e;
    });
    // The flag changes first because the callbacks make the pickers ask again, and they must then
    // see the ended recording. The loop runs over a copy, so a callback that registers a new
    // listener can't invalidate it.
    const auto recordingEnds = [&] {
        recording = false;
        for (const auto &listener : std::vector(listeners)) listener();
    };
    // The team topic is row 1 in both pickers: this list keeps its order, and in the dialog
    // "Budget" sorts before "Roadmap" as well.
    const QString rows = QStringLiteral("[{key: 'own', name: 'Budget', isTeam: false, iconText: '', iconIsEmoji: false, hasColor: false, color: ''},"
                                        " {key: 'team', name: 'Roadmap', isTeam: true, iconText: '', iconIsEmoji: false, hasColor: false, color: ''}]");
    const QString hint = QStringLiteral("You can add this Session to a team Topic after it ends.");
    QmlWarningCollector warnings;
    // The chip alone, and the details header's chip over the overlay's shown session: one check.
    const QString chipHost = QStringLiteral("Item { property var picks: []\n"
                                            "  TopicFilterChip { objectName: 'chip'; x: 40; y: 40; topics: %1\n"
                                            "    sessionOf: () => ({id: 7, firestore_id: 'live-doc'})\n"
                                            "    onTopicSelected: (key) => parent.picks = parent.picks.concat([key]) } }");
    const QString headerHost = QStringLiteral(
        "Item { id: host; property var picks: []\n"
        "  SessionDetailsHeader { width: 700; withBackButton: false\n"
        "    overlay: QtObject {\n"
        "      property string headerTitle: 'Weekly sync'; property string headerDate: ''; property string headerDateCompact: ''\n"
        "      property string headerDuration: '30 min'; property string headerDurationCompact: '30m'\n"
        "      property bool isHeaderProcessing: false; property string sessionIcon: 'active'; property string topicSuggestionName: ''\n"
        "      property bool isLiveSession: true; property var menuActionValues: []; property bool sharedNotOwned: false\n"
        "      property bool hasTopicBadge: true; property bool topicBadgeInteractive: true; property string topicKey: ''\n"
        "      property var topicChoices: %1\n"
        "      property var shownSession: ({id: 7, firestore_id: 'live-doc', title: 'Weekly sync'})\n"
        "      function selectTopicChoice(key) { host.picks = host.picks.concat([key]) }\n"
        "      function viewTopic() {} function createTopicForSession(fromSession) {} function runMenuAction(value) {}\n"
        "      function acceptTopicSuggestion() {} function dismissTopicSuggestion() {} } } }");
    for (const auto &[where, host] : {std::pair{"the chip", chipHost}, std::pair{"the details header", headerHost}}) {
        SCOPED_TRACE(where);
        // Nothing is being recorded: the dropdown opens with every topic choosable.
        recording = false;
        // Callbacks kept from a window that is already destroyed must not be fired later, so the
        // list is emptied before each new window is loaded.
        listeners.clear();
        {
            LoadedQml qml = loadQml(host.arg(rows), {800, 600});
            ASSERT_TRUE(qml.root) << qml.error.toStdString();
            QQuickWindow *w = qml.window.get();
            ASSERT_TRUE(clickItem(w, QStringLiteral("topicFilterChipFace")));
            ASSERT_TRUE(spinUntil([&] { return itemShown(w, QStringLiteral("topicFilterRow_1")); }));
            EXPECT_FALSE(itemShown(w, QStringLiteral("topicFilterTeamHint")));
            // The baseline: with the same session and the same rows, the team topic is enabled
            // when nothing is recorded, so the greying below is due to the recording alone.
            EXPECT_TRUE(findItem(w, QStringLiteral("topicFilterRow_1"))->isEnabled());
        }
        // Set before the next window is loaded, so the picker finds the recording already running
        // and needs no change notice.
        recording = true;
        listeners.clear();
        LoadedQml qml = loadQml(host.arg(rows), {800, 600});
        ASSERT_TRUE(qml.root) << qml.error.toStdString();
        QQuickWindow *w = qml.window.get();
        ASSERT_TRUE(clickItem(w, QStringLiteral("topicFilterChipFace")));
        ASSERT_TRUE(spinUntil([&] { return itemShown(w, QStringLiteral("topicFilterRow_1")); }));
        ASSERT_TRUE(itemShown(w, QStringLiteral("topicFilterTeamHint")));
        EXPECT_EQ(findItem(w, QStringLiteral("topicFilterTeamHint"))->property("text").toString(), hint);
        QQuickItem *teamRow = findItem(w, QStringLiteral("topicFilterRow_1"));
        ASSERT_TRUE(teamRow);
        EXPECT_FALSE(teamRow->isEnabled());
        EXPECT_DOUBLE_EQ(teamRow->opacity(), 0.5);
        // The return value is left unused, since the point is the effect: whatever becomes of the
        // click, picks has to stay empty.
        clickItem(w, QStringLiteral("topicFilterRow_1"));
        EXPECT_TRUE(qml.root->property("picks").toStringList().isEmpty()) << "the greyed team topic cannot be picked";
        // The dropdown stays open across this change, so the row has to become choosable through
        // the listener and not through a reopening.
        recordingEnds();
        ASSERT_TRUE(spinUntil([&] { return !itemShown(w, QStringLiteral("topicFilterTeamHint")); }));
        ASSERT_TRUE(clickItem(w, QStringLiteral("topicFilterRow_1")));
        // Exactly one entry: the tap made while the row was greyed was dropped and isn't delivered
        // later.
        EXPECT_EQ(qml.root->property("picks").toStringList(), QStringList({"team"}));
    }
    // The loop's last pass ended its recording, so it is switched on again for the dialog.
    recording = true;
    listeners.clear();
    {
        LoadedQml qml = loadQml(QStringLiteral("Item { TopicAssignmentDialog { } }"), {800, 700});
        ASSERT_TRUE(qml.root) << qml.error.toStdString();
        QQuickWindow *w = qml.window.get();
        QVariantList dialogRows;
        for (const auto &[key, name, team] : {std::tuple{"own", "Budget", false}, std::tuple{"team", "Roadmap", true}})
            dialogRows << QVariantMap{{"key", QString::fromLatin1(key)}, {"name", QString::fromLatin1(name)}, {"isTeam", team}, {"iconText", QString()}};
        // One stored session and the live one together. A single session that can't go to a team
        // topic is enough to grey the team row for the whole selection.
        const QVariantList sessions{QVariantMap{{"id", 3}}, QVariantMap{{"id", 7}, {"firestore_id", "live-doc"}}};
        using Answer = std::optional<std::optional<TopicAssignmentRequests::Choice>>;
        // As in the dialog test above, but the sessions to be assigned go along with the rows,
        // which lets the dialog judge the team topics.
        const auto choose = [](Answer *out, QVariantList list, QVariantList maps) -> QCoro::Task<void> {
            *out = co_await TopicAssignmentRequests::instance().choose(std::move(list), std::move(maps));
        };
        Answer answer;
        QCoro::Task<void> waiter = choose(&answer, dialogRows, sessions);
        ASSERT_TRUE(spinUntil([&] { return itemShown(w, QStringLiteral("topicAssignmentTeamHint")); }));
        EXPECT_EQ(findItem(w, QStringLiteral("topicAssignmentTeamHint"))->property("text").toString(), hint);
        ASSERT_TRUE(spinUntil([&] { return itemShown(w, QStringLiteral("topicAssignmentRow_1")); }));
        EXPECT_FALSE(findItem(w, QStringLiteral("topicAssignmentRow_1"))->isEnabled()) << "Roadmap, the team topic";
        clickItem(w, QStringLiteral("topicAssignmentRow_1"));
        // The outer optional is still empty, so the request is open and can go on to be answered
        // with the own topic.
        EXPECT_FALSE(answer) << "a tap on the greyed row does not close the dialog";
        ASSERT_TRUE(clickItem(w, QStringLiteral("topicAssignmentRow_0")));
        runTask(std::move(waiter));
        ASSERT_TRUE(answer && *answer);
        EXPECT_EQ((*answer)->key, QStringLiteral("own"));

        answer.reset();
        // Recording is still on here; only the selection has changed to session 3. The hint
        // therefore has to depend on which sessions are being assigned, not just on whether a
        // recording is running.
        QCoro::Task<void> stored = choose(&answer, dialogRows, {QVariantMap{{"id", 3}}});
        ASSERT_TRUE(spinUntil([&] { return itemShown(w, QStringLiteral("topicAssignmentRow_1")); }));
        EXPECT_FALSE(itemShown(w, QStringLiteral("topicAssignmentTeamHint"))) << "a stored session is not the one being recorded";
        ASSERT_TRUE(clickItem(w, QStringLiteral("topicAssignmentRow_1")));
        runTask(std::move(stored));
        ASSERT_TRUE(answer && *answer);
        EXPECT_EQ((*answer)->key, QStringLiteral("team"));
    }
    // Replaces the environment before recording and listeners go out of scope, since its lambdas
    // refer to them and the gate outlives this test.
    TeamTopicAssignmentGate::setAppEnvironment({});
    ComponentTheme::instance()->setDark(false);
    EXPECT_TRUE(QmlWarningCollector::warnings().isEmpty()) << QmlWarningCollector::warnings().join(u'\n').toStdString();
}

// Bool() supplies false and true, so each test above runs once per theme, and the name function
// makes the runs end in "light" and "dark" instead of 0 and 1.
INSTANTIATE_TEST_SUITE_P(Themes, TopicPickersQml, ::testing::Bool(), [](const auto &info) { return info.param ? "dark" : "light"; });
