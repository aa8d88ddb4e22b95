// A topic's to-dos tab over seeded sessions: its grouping chosen from the first projection with
// to-dos and then only by the user, the completed toggle and its count while hidden, the shared
// topic's notice, rows handing back their entry's key, and the QML offscreen in both themes; and
// the tab over the "Budget" topic of the seeded home that `./rozi screenshot --seed-meeting` shows.
#include "features/history/ports.h"
#include "features/history/session_history_sql.h"
#include "features/history/session_list_projection_mapper.h"
#include "features/topic_details/topic_todos_tab_model.h"
#include "shell/topics_wiring.h"
#include "support/seed_program.h"
#include "support/qml_driving.h"
#include "support/qml_loader.h"
#include "support/run_task.h"
#include "support/scoped_time_zone.h"
#include "ui/theme/component_theme.h"

#include <QDir>
#include <QTemporaryDir>
#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace rozi::test;
using Json = nlohmann::ordered_json;
using rozi::test::seedHome;

namespace {

// The fixed day on which the hand-written sessions are viewed; sections such as Today and Overdue
// are measured from it, not from the clock.
const QDateTime kToday(QDate(2026, 3, 10), QTime(9, 0));

std::vector<TopicTodoSession> todoPartsOf(const std::vector<Json> &sessions) {
    std::vector<TopicTodoSession> parts;
    for (const Json &session : sessions) parts.push_back(session_record::topicTodoSessionOf(session));
    return parts;
}

// Each argument is the to-do list as JSON text, stored in the session as a string. The second
// session's title repeats its id, and the tab shows such a session as "Untitled Session". Left at
// "[]", it adds no to-dos.
std::shared_ptr<const TopicTodoProjection> projectionOf(const char *todosA, const char *todosB = "[]") {
    const std::vector<Json> sessions = {
        Json{{"firestore_id", "s-weekly"}, {"title", "Weekly sync"}, {"date", "2026-03-09T10:00:00.000"}, {"user_todos", todosA}},
        Json{{"firestore_id", "s-follow"}, {"title", "s-follow"}, {"date", "2026-03-05T10:00:00.000"}, {"user_todos", todosB}},
    };
    return std::make_shared<TopicTodoProjection>("en_US", todoPartsOf(sessions), kToday);
}

// Flattens the rows into one line each: "# title (count)" for a section, "> label" for the toggle,
// and the text for a to-do. " @ session" is added only when the row carries a session title; an
// open row grouped by session has none, as its header already names it.
QStringList shape(const TopicTodosTabModel &model) {
    QStringList out;
    for (const QVariant &item : model.items()) {
        const QVariantMap map = item.toMap();
        const QString type = map["type"].toString();
        if (type == "header") out << "# " + map["title"].toString() + " (" + map["count"].toString() + ")";
        else if (type == "toggle") out << "> " + map["label"].toString();
        else out << map["todo"].toMap()["text"].toString() + (map["sessionTitle"].toString().isEmpty() ? "" : " @ " + map["sessionTitle"].toString());
    }
    return out;
}

TEST(TopicTodosTab, NoReadableDueDateOpensBySessionAndTheChoiceThenStays) {
    // The expected texts are calendar days, so the zone is pinned to keep them the same on every
    // machine.
    ScopedTimeZone zone("UTC");
    TopicTodosTabModel model;
    model.setProjection(projectionOf("[]"));  // still empty: the grouping waits for to-dos
    EXPECT_EQ(model.organization(), "dueDate");
    // "someday" gives no date and the other open to-do has no due date at all, so the first
    // projection with to-dos settles on grouping by session. "Done one" is left out of its
    // section's count and appears only in the toggle's label.
    model.setProjection(projectionOf(R"([{"text":"Send the budget","dueDate":"someday"},{"text":"Done one","completed":true}])",
                                     R"([{"id":"t1","text":"Share the notes"}])"));
    EXPECT_EQ(model.organization(), "session");
    EXPECT_EQ(shape(model), QStringList({"# Weekly sync (1)", "Send the budget", "# Untitled Session (1)", "Share the notes",
                                         "> Show completed (1)"}));
    // The count shows while the completed to-dos are hidden; shown, they follow the toggle.
    EXPECT_EQ(model.completedCount(), 1);
    model.toggleCompleted();
    // mid(4) skips the two headers and the two open rows. The completed row names its session
    // because it sits below the toggle, outside that session's section.
    EXPECT_EQ(shape(model).mid(4), QStringList({"> Hide completed (1)", "Done one @ Weekly sync"}));

    // A later projection with dates does not change a grouping seeded from to-dos.
    model.setProjection(projectionOf(R"([{"text":"Due","dueDate":"tomorrow"}])"));
    EXPECT_EQ(model.organization(), "session");
    // Only this call moves the grouping off what the first to-dos settled; the new dates above did
    // not.
    model.chooseOrganization("dueDate");
    // "tomorrow" counts from the session's date, not from the viewing day: the session is on 9
    // March, so it is due on 10 March, which is kToday, and lands under Today.
    EXPECT_EQ(shape(model), QStringList({"# Today (1)", "Due @ Weekly sync"}));
    const QVariantMap row = model.items()[1].toMap();
    EXPECT_EQ(row["todo"].toMap()["dueText"], "Mar 10");
    // A to-do without an id is named by its session and its position in that session's list, here
    // index 0.
    EXPECT_EQ(row["objectName"], "topic-todo-s-weekly:index:0");
    EXPECT_EQ(model.items()[0].toMap()["objectName"], "topic-todos-section-TopicTodoSectionKind.today-");

    // With a readable date from the start it opens by due date.
    TopicTodosTabModel dated;
    dated.setProjection(projectionOf(R"([{"text":"Due","dueDate":"2027-01-02"}])"));
    EXPECT_EQ(dated.organization(), "dueDate");
    // The year is written because 2027 is not the viewing year; "Mar 10" above goes without it.
    // Index 0 is the section header, so the row is at 1.
    EXPECT_EQ(dated.items()[1].toMap()["todo"].toMap()["dueText"], "Jan 2, 2027");
}

TEST(TopicTodosTab, RowsHandBackTheirEntryAndASharedTopicOnlyShows) {
    ScopedTimeZone zone("UTC");
    TopicTodosTabModel model;
    // The two to-dos cover both kinds of key: by position for the one without an id, and by
    // trimmed id for " t2 ".
    model.setProjection(projectionOf(R"([{"text":"No id"},{"id":" t2 ","text":"With id"}])"));
    QSignalSpy toggles(&model, &TopicTodosTabModel::toggleRequested);
    QSignalSpy deletes(&model, &TopicTodosTabModel::deleteRequested);
    // A row without an id is addressed by a prefix plus its entry key, one with an id by that id.
    // The signal carries the entry key either way, so the receiver sees a single form.
    model.toggleTodo("__topic_todo__s-weekly:index:0", true);
    model.deleteTodo("t2");
    // An id that matches no row emits nothing, which is why the count below stays at 1.
    model.toggleTodo("unknown", true);
    ASSERT_EQ(toggles.size(), 1);
    EXPECT_EQ(toggles[0][0].toString(), "s-weekly:index:0");
    EXPECT_TRUE(toggles[0][1].toBool());
    ASSERT_EQ(deletes.size(), 1);
    EXPECT_EQ(deletes[0][0].toString(), "s-weekly:id:t2");
    ASSERT_TRUE(model.entry("s-weekly:id:t2"));
    // The index is the place in the session's whole list, so the to-do without an id before it
    // counts too.
    EXPECT_EQ(model.entry("s-weekly:id:t2")->todoIndex, 1);

    // From here a delete request is dropped before the signal, so the count stays at the 1 from
    // the earlier call.
    model.setReadOnly(true);
    model.deleteTodo("t2");
    EXPECT_EQ(deletes.size(), 1) << "a shared topic's to-dos are read-only";
    EXPECT_EQ(model.readOnlyNotice(), "Shared Topic — to-dos are read-only.");
    // With a name, trimmed, the notice says who shares the topic; without one it falls back to the
    // general text above.
    model.setOwnerName(" Demo Owner ");
    EXPECT_EQ(model.readOnlyNotice(), "Shared by Demo Owner - View only");
}

// Does nothing unless ROZI_SCREENSHOT_DIR is set, so an ordinary run writes no files. The pictures
// are for viewing; no test compares them.
void picture(QQuickWindow &window, const QString &name) {
    const QByteArray out = qgetenv("ROZI_SCREENSHOT_DIR");
    if (out.isEmpty()) return;
    QDir().mkpath(QString::fromLocal8Bit(out));
    window.grabWindow().save(QString::fromLocal8Bit(out) + u'/' + name + QStringLiteral(".png"));
}

// The parameter is true for the dark theme and false for the light one.
class TopicTodosTabQml : public ::testing::TestWithParam<bool> {};

TEST_P(TopicTodosTabQml, ShowsSectionsTheToggleAndTheSharedNoticeWithoutWarnings) {
    ScopedTimeZone zone("UTC");
    // The theme is one shared instance, so the choice would carry over into later tests; it is put
    // back to light at the end.
    ComponentTheme::instance()->setDark(GetParam());
    // Created before any QML is loaded and outside the inner block, so warnings raised while the
    // window is torn down are collected before the final check.
    QmlWarningCollector warnings;
    {
        // Declared before `qml`, so it is destroyed after it. The QML side gets only a plain
        // pointer, which must stay valid as long as the window exists.
        TopicTodosTabModel model;
        model.setReadOnly(true);
        model.setOwnerName("Demo Owner");
        // Seen on 10 March, this gives one to-do due today, one without a date, one completed and,
        // from the second session, one overdue since 1 March. The dates make the tab open by due
        // date.
        model.setProjection(projectionOf(R"([{"text":"Send the budget","dueDate":"tomorrow"},{"text":"Book a room"},
                                             {"text":"Done one","completed":true}])",
                                         R"([{"id":"t1","text":"Share the notes","dueDate":"2026-03-01"}])"));
        // On the page's background, as the topic screen shows it.
        LoadedQml qml = loadQml(QStringLiteral("Rectangle { color: ComponentTheme.background\n"
                                               "  TopicTodosTab { anchors.fill: parent } }"),
                                {700, 600});
        ASSERT_TRUE(qml.root) << qml.error.toStdString();
        // The model is handed over only after loading, so the tab also has to come up without a
        // model and without warnings.
        qml.find(QStringLiteral("topic-todos-content-frame"))->setProperty("model", QVariant::fromValue(&model));
        // The items appear as the event loop runs, so the test waits for the notice before it
        // looks for the section.
        ASSERT_TRUE(spinUntil([&] { return itemShown(qml.window.get(), QStringLiteral("topic-todos-read-only")); }));
        EXPECT_TRUE(itemShown(qml.window.get(), QStringLiteral("topic-todos-section-TopicTodoSectionKind.overdue-")));
        picture(*qml.window, GetParam() ? "topic-todos-tab-collapsed-dark" : "topic-todos-tab-collapsed-light");
        EXPECT_TRUE(spinUntil([&] { return itemShown(qml.window.get(), QStringLiteral("topic-todos-completed-toggle")); }));
        // Checked only once the toggle is on screen: before that, a missing action could just mean
        // that the rows were not built yet.
        EXPECT_FALSE(itemShown(qml.window.get(), QStringLiteral("todo-item-actions"))) << "shared: no row actions";
        ASSERT_TRUE(clickItem(qml.window.get(), QStringLiteral("topic-todos-completed-toggle")));
        // The click has to reach the model first; the expanded icon then follows from the model's
        // new state.
        ASSERT_TRUE(spinUntil([&] { return model.showCompleted(); }));
        ASSERT_TRUE(spinUntil([&] { return itemShown(qml.window.get(), QStringLiteral("topic-todos-expanded-icon")); }));
        picture(*qml.window, GetParam() ? "topic-todos-tab-dark" : "topic-todos-tab-light");

        // Empty, and loading.
        model.setProjection(projectionOf("[]"));
        ASSERT_TRUE(spinUntil([&] { return itemShown(qml.window.get(), QStringLiteral("topic-todos-empty-icon")); }));
        // Set while the list is still empty, so the loading view has to show for a topic without
        // to-dos.
        model.setLoading(true);
        ASSERT_TRUE(spinUntil([&] { return itemShown(qml.window.get(), QStringLiteral("topic-todos-loading")); }));
    }
    ComponentTheme::instance()->setDark(false);
    EXPECT_TRUE(QmlWarningCollector::warnings().isEmpty()) << QmlWarningCollector::warnings().join(u'\n').toStdString();
}

// ---------------------------------------------------------------- over the seeded home

const QString kSeededDatabase = QStringLiteral("(default)");

// The seeded home's "Budget" topic with its sessions as the App reads them from the cloud: each
// session document through the App's mapper, those filed under the topic kept, their to-dos the
// document's list with its cloud state laid over it by the topic lists' own merge. `otherDevice`,
// when set, gives the to-do state another device wrote for the seeded to-do before the read.
struct SeededBudget {
    // The same fields as in projectionOf(), except that user_todos is a JSON array here, not text.
    std::vector<Json> sessions;
    // Taken from the last session kept; it stays an invalid date if no session belongs to the
    // topic.
    QDate meetingDay;
};

// Gives nothing when seeding fails, when there is no "Budget" topic, or when there is no to-do for
// the other device to change. A topic without sessions still gives a value with an empty list, so
// callers check the count themselves.
std::optional<SeededBudget> seededBudget(const std::function<Json()> &otherDevice = {}) {
    QTemporaryDir dir;
    firebase::fake::FakeCloud cloud(QStringLiteral("rozi-dev"));
    const std::optional<QString> uid = seedHome(cloud, dir);
    if (!uid) return std::nullopt;
    QString budgetId;
    // The last part of a document's path is its id, and sessions refer to their topic by that id.
    for (const QString &path : cloud.documentPaths(kSeededDatabase, "users/" + *uid + "/topics/"))
        if (cloud.document(kSeededDatabase, path)->value(u"name").toString() == QLatin1String("Budget")) budgetId = path.section('/', -1);
    if (budgetId.isEmpty()) return std::nullopt;
    // The lambda keeps the neighbours object itself, so it stays alive for every later merge.
    const auto merge = [neighbours = appTopicControllerNeighbours({})](const Json &document) { return neighbours->mergeTodoState(document); };
    SeededBudget out;
    for (const QString &path : cloud.documentPaths(kSeededDatabase, "users/" + *uid + "/sessions/")) {
        const QString id = path.section('/', -1);
        firebase::Map document = *cloud.document(kSeededDatabase, path);
        session_list_projection::SessionDocumentContext context;
        context.uid = *uid;
        const std::optional<Json> mapped = session_list_projection::mapFirestoreSessionDocument(document, id, context);
        // A session without the field compares as null, which never equals the id, so unfiled
        // sessions are skipped along with those of other topics.
        if (!mapped || mapped->value("topic_firestore_id", Json()) != budgetId.toStdString()) continue;
        if (otherDevice) {
            // The state is keyed by to-do id, so the list is merged once beforehand just to learn
            // the first to-do's id. With a tick it becomes {id: {"completed": true}}.
            const std::optional<Json> listed = merge(session_list_projection::cloudValueToJson(firebase::Value(document)));
            if (!listed || listed->empty()) return std::nullopt;
            const Json state = {{(*listed)[0]["id"].get<std::string>(), otherDevice()}};
            document.set(QStringLiteral("todo_state"), session_history_sql::toCloudValue(state));
            // Written back to the fake cloud, so the read below goes the same way whether or not
            // another device changed anything.
            cloud.putDocument(kSeededDatabase, path, document);
        }
        const std::optional<Json> todos = merge(session_list_projection::cloudValueToJson(firebase::Value(*cloud.document(kSeededDatabase, path))));
        out.sessions.push_back(Json{{"firestore_id", id.toStdString()}, {"title", (*mapped)["title"]}, {"date", (*mapped)["date"]},
                                    {"user_todos", todos.value_or(Json::array())}});
        out.meetingDay = QDateTime::fromString(QString::fromStdString((*mapped)["date"].get<std::string>()), Qt::ISODateWithMs).date();
    }
    return out;
}

std::shared_ptr<const TopicTodoProjection> seededProjection(const SeededBudget &budget) {
    // Seen on the meeting's own day: its "tomorrow" is the next one.
    return std::make_shared<TopicTodoProjection>("en_US", todoPartsOf(budget.sessions), QDateTime(budget.meetingDay, QTime(12, 0)));
}

TEST(TopicTodosTabOverTheSeededHome, OpensAsItsDueDatesAllowAndCountsTheCompletedWhileHidden) {
    ScopedTimeZone zone("UTC");
    struct Case {
        const char *name;
        std::function<Json()> otherDevice;
        const char *organization;
        QStringList shape;
        int completed;
    };
    // The tab is viewed on the meeting's own day, so "tomorrow" is one day ahead and falls under
    // Next 7 days; projectionOf() views it a day later, where the same word means Today. In the
    // last case no open to-do is left, so there is no section, just the toggle.
    const std::vector<Case> cases{
        {"as seeded: due tomorrow", {}, "dueDate", {"# Next 7 days (1)", "Send the budget @ Weekly sync"}, 0},
        {"a due phrase no date reads from", [] { return Json{{"dueDate", "after the offsite"}}; }, "session",
         {"# Weekly sync (1)", "Send the budget"}, 0},
        // No open to-do has a date either: it opens by session, the completed one counted and hidden.
        {"ticked on another device", [] { return Json{{"completed", true}}; }, "session", {"> Show completed (1)"}, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case seeds its own cloud, so a state written for one case cannot show up in the
        // next.
        const std::optional<SeededBudget> budget = seededBudget(c.otherDevice);
        ASSERT_TRUE(budget);
        ASSERT_EQ(budget->sessions.size(), 1u) << "the seeded Budget topic holds Weekly sync alone";
        TopicTodosTabModel model;
        model.setProjection(seededProjection(*budget));
        EXPECT_EQ(model.organization(), c.organization);
        EXPECT_EQ(shape(model), c.shape);
        EXPECT_EQ(model.completedCount(), c.completed);
        EXPECT_FALSE(model.showCompleted()) << "completed to-dos start hidden";
        // This compares addresses, so it works only while the loop takes `c` by reference; a copy
        // would never match the first case.
        if (&c == &cases.front()) {  // the seeded "tomorrow" read against the meeting's day, with its year when that is the next
            // For a meeting on 31 December the due day is 1 January of the next year, and the text
            // becomes "Jan 1, yyyy" with that year; on other days it is month and day alone.
            const QDate due = budget->meetingDay.addDays(1);
            EXPECT_EQ(model.items()[1].toMap()["todo"].toMap()["dueText"],
                      QLocale(QLocale::English).toString(due, due.year() == budget->meetingDay.year() ? "MMM d" : "MMM d, yyyy"));
        }
    }
}

TEST_P(TopicTodosTabQml, ShowsTheSeededBudgetTopicsToDoAsASharedTopicWithoutWarnings) {
    ScopedTimeZone zone("UTC");
    // Seeding comes before the theme is switched, so if it fails the test ends with the shared
    // theme untouched.
    const std::optional<SeededBudget> budget = seededBudget();
    ASSERT_TRUE(budget);
    ComponentTheme::instance()->setDark(GetParam());
    QmlWarningCollector warnings;
    {
        TopicTodosTabModel model;
        model.setReadOnly(true);
        model.setOwnerName("Demo Owner");
        model.setProjection(seededProjection(*budget));
        EXPECT_EQ(model.readOnlyNotice(), "Shared by Demo Owner - View only");
        LoadedQml qml = loadQml(QStringLiteral("Rectangle { color: ComponentTheme.background\n"
                                               "  TopicTodosTab { anchors.fill: parent } }"),
                                {700, 600});
        ASSERT_TRUE(qml.root) << qml.error.toStdString();
        qml.find(QStringLiteral("topic-todos-content-frame"))->setProperty("model", QVariant::fromValue(&model));
        ASSERT_TRUE(spinUntil([&] { return itemShown(qml.window.get(), QStringLiteral("topic-todos-read-only")); }));
        EXPECT_TRUE(itemShown(qml.window.get(), QStringLiteral("topic-todos-section-TopicTodoSectionKind.nextSevenDays-")));
        // The seeded ids are not known to the test, so the row's name is read from the model, at
        // index 1 behind the section header. The next check makes sure it is keyed by the to-do's
        // id, not by its position.
        const QString row = model.items()[1].toMap()["objectName"].toString();
        EXPECT_TRUE(row.startsWith(QStringLiteral("topic-todo-") + QString::fromStdString(budget->sessions[0]["firestore_id"].get<std::string>()) + ":id:"));
        EXPECT_TRUE(spinUntil([&] { return itemShown(qml.window.get(), row); }));
        picture(*qml.window, GetParam() ? "topic-todos-tab-seeded-dark" : "topic-todos-tab-seeded-light");
    }
    ComponentTheme::instance()->setDark(false);
    EXPECT_TRUE(QmlWarningCollector::warnings().isEmpty()) << QmlWarningCollector::warnings().join(u'\n').toStdString();
}


// Both tests of the class run once per theme, and the function turns the parameter into the
// "light" or "dark" ending of the test's name.
INSTANTIATE_TEST_SUITE_P(Themes, TopicTodosTabQml, ::testing::Bool(), [](const auto &info) { return info.param ? "dark" : "light"; });

}  // namespace
