// The prompt lists of Settings → Personalization offscreen, light and dark: the custom prompts card
// (reordering by dragging the handle, the add area's errors) and the built-in prompt list (hide,
// "Prompt hidden" with Undo, the hidden count and "show hidden"), all without QML warnings.
#include "features/meeting_types/app_services.h"
#include "features/meeting_types/built_in_prompt_list_model.h"
#include "features/meeting_types/custom_prompt_controller.h"
#include "features/meeting_types/custom_prompt_list_model.h"
#include "ui/theme/component_theme.h"

#include "support/built_in_prompt_list_twin.h"
#include "support/custom_prompt_store_twin.h"
#include "support/qml_loader.h"
#include "support/run_task.h"

#include <QQmlContext>
#include <QQmlProperty>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>

#include <memory>

using Json = nlohmann::ordered_json;

namespace {

// The custom prompt records of one user, kept in memory the way the personalization store keeps
// them: sorted by "order", records without one first.
struct MemoryPrompts {
    // Rows stay in insertion order here; only the copy that read hands out is sorted.
    std::vector<std::pair<QString, Json>> rows;
    // One entry per reorder call, holding the full id list it was given. Tests wait for this list
    // to fill, so it has to be cleared before a second drag is awaited.
    QList<QStringList> reorders;
    QString uid = QStringLiteral("u1");

    // The closures capture this struct by address, so it must stay in place and outlive the
    // controller built from them.
    CustomPromptStoreTwin::Script environment() {
        CustomPromptStoreTwin::Script e;
        e.signedInUid = [this] { return uid; };
        e.read = [this](QString) {
            // Sorts a copy. A record without "order" counts as -1 and comes first, and the stable
            // sort keeps records with equal orders in insertion order.
            auto out = rows;
            std::stable_sort(out.begin(), out.end(), [](const auto &a, const auto &b) {
                return a.second.value("order", -1) < b.second.value("order", -1);
            });
            return out;
        };
        // Replaces the whole record, not single fields. A known id keeps its place in rows, and a
        // new one is appended.
        e.put = [this](QString, QString id, Json payload) {
            for (auto &[rowId, row] : rows)
                if (rowId == id) return void(row = std::move(payload));
            rows.emplace_back(id, std::move(payload));
        };
        e.remove = [this](QString, QString id) {
            std::erase_if(rows, [&](const auto &r) { return r.first == id; });
        };
        // Numbers the given ids from 0 and leaves other records as they are. After seeding A, B, C
        // with orders 1, 2, 3, the ids B, C, A store B=0, C=1, A=2.
        e.reorder = [this](QString, QStringList ids) {
            reorders << ids;
            for (int i = 0; i < ids.size(); ++i)
                for (auto &[rowId, row] : rows)
                    if (rowId == ids[i]) row["order"] = i;
        };
        e.isHydrated = [](QString) { return true; };
        e.syncOn = []() -> QCoro::Task<bool> { co_return false; };
        return e;
    }
    // The text doubles as the record id, which is why the tests can name ids such as "B" directly.
    // Orders start at 1.
    void seed(const QStringList &texts) {
        for (int i = 0; i < texts.size(); ++i)
            rows.emplace_back(texts[i], Json{{"prompt", texts[i].toStdString()},
                                             {"createdAt", "2026-01-02T03:04:05Z"},
                                             {"updatedAt", "2026-01-02T03:04:05Z"},
                                             {"order", i + 1}});
    }
};

// The visibility record of one user for the built-in list.
struct MemoryVisibility {
    // Holds stable ids in the form "type|shortPrompt", the same form stablePromptId below builds.
    QStringList hidden;
    QString uid = QStringLiteral("u1");
    QList<std::tuple<QString, QString, bool>> writes;
    QString toastTitle;
    std::function<void()> undo;
    // Serves only as a change notifier: its objectNameChanged signal stands for "the visibility
    // record changed".
    QObject signal;

    BuiltInPromptListTwin::Script environment() {
        BuiltInPromptListTwin::Script e;
        // Returns the same two goals for whatever id is asked, with two prompts and one. Goal 1,
        // prompt 0 is therefore S2.
        e.meetingType = [](QString id) {
            return MeetingType{id, "Business", "", "briefcase",
                               {Goal{"Decide", {Prompt{"S0", "F0", "L0"}, Prompt{"S1", "F1", "L1"}}},
                                Goal{"Follow up", {Prompt{"S2", "F2", "L2"}}}}};
        };
        e.hiddenPromptsFor = [this](QString) { return hidden; };
        e.stablePromptId = [](QString type, QString shortPrompt) { return type + "|" + shortPrompt; };
        e.currentUserId = [this] { return uid; };
        // The write is logged first, then the list changes, then watchers are told, so a watcher
        // that reads the hidden list again sees the new state. There is no co_await in the body,
        // so all of this has happened when the call returns.
        e.setPromptHidden = [this](QString type, QString id, bool hide) -> QCoro::Task<void> {
            writes << std::make_tuple(type, id, hide);
            if (hide && !hidden.contains(id)) hidden << id;
            if (!hide) hidden.removeAll(id);
            changed();
            co_return;
        };
        // The connection is tied to the context object, so Qt drops it when that object is
        // destroyed and no callback reaches a dead model.
        e.watchVisibility = [this](QObject *context, std::function<void()> changed) {
            return QObject::connect(&signal, &QObject::objectNameChanged, context, [changed] { changed(); });
        };
        // Shows nothing. It keeps the action so that a test can press Undo later, even after
        // switching the account; a newer toast replaces the older action.
        e.successToast = [this](QString title, QString, std::function<void()> onAction) {
            toastTitle = title;
            undo = std::move(onAction);
        };
        return e;
    }
    // Qt emits objectNameChanged only when the name differs, so each call makes the name one "x"
    // longer: "", "x", "xx".
    void changed() { signal.setObjectName(signal.objectName() + "x"); }
};

// Items by object name through the visual tree (view delegates have no QObject parent to search).
QQuickItem *item(QQuickItem *root, const QString &name) {
    // Accepting null lets look-ups be nested: searching inside a row that does not exist gives
    // null instead of a crash.
    if (!root) return nullptr;
    // Depth first, and the first match wins. Names repeated in each row, such as the handle or the
    // buttons, must be searched from their own row.
    if (root->objectName() == name) return root;
    for (QQuickItem *child : root->childItems())
        if (QQuickItem *found = item(child, name)) return found;
    return nullptr;
}
QQuickItem *item(const LoadedQml &qml, const QString &name) { return item(qml.rootItem(), name); }

// The parameter is the theme: true runs the test in dark mode, false in light.
class PromptListsQml : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        ComponentTheme::instance()->setDark(GetParam());
        // The store has to be filled before loadFromStore below reads it, and the controller has
        // to be installed before a test loads QML, since the QML snippets name no controller
        // themselves.
        prompts_.seed({"A", "B", "C"});
        owned_ = std::make_unique<CustomPromptController>(prompts_.environment());
        controller_ = owned_.get();
        meeting_types::install({.prompts = controller_});
        rozi::test::runTask(controller_->loadFromStore(prompts_.uid));
        BuiltInPromptListModel::setAppSources(visibility_.environment());
    }
    void TearDown() override {
        // The global pointers are withdrawn before the controller is destroyed, so nothing global
        // refers to a dead object. The theme is a process-wide instance and goes back to light for
        // the tests that follow.
        BuiltInPromptListModel::setAppSources({});
        meeting_types::install({});
        owned_.reset();
        ComponentTheme::instance()->setDark(false);
    }
    // Reads the controller's list, not the store, so a match shows that a change has come back to
    // what the interface works from.
    QStringList texts() const {
        QStringList out;
        for (const CustomPrompt &p : controller_->prompts()) out << p.prompt;
        return out;
    }
    // Waits until a move's animation has put every row in its place: each row starts where the one
    // before it ends, plus the list's spacing. A click or press before that lands between rows on a
    // loaded machine.
    void settle(const LoadedQml &qml) {
        // A failed ASSERT in this helper, as in drag and click, ends only the helper; the calling
        // test goes on with the failure recorded.
        auto *list = item(qml, "customPromptList");
        ASSERT_NE(list, nullptr);
        const double spacing = list->property("spacing").toDouble();
        ASSERT_TRUE(rozi::test::spinUntil([&] {
            // Rows are named by their current position. The walk ends at the first missing index,
            // so a single row is settled at once, while an empty list does not count as settled.
            QQuickItem *previous = item(qml, "customPromptRow-0");
            if (!previous) return false;
            for (int i = 1;; ++i) {
                QQuickItem *r = item(qml, QStringLiteral("customPromptRow-%1").arg(i));
                if (!r) return true;
                // Half a pixel allows for fractional layout. With a row height of 40 and a spacing
                // of 8, row 1 must stand within 0.5 of y = 48.
                if (std::abs(r->y() - (previous->y() + previous->height() + spacing)) > 0.5) return false;
                previous = r;
            }
        }));
    }
    // Drags the handle of row `from` so that the card's centre ends `rows` row pitches further down.
    void drag(const LoadedQml &qml, int from, double rows) {
        auto *list = item(qml, "customPromptList");
        ASSERT_NE(list, nullptr);
        auto *row = item(qml, QStringLiteral("customPromptRow-%1").arg(from));
        ASSERT_NE(row, nullptr);
        auto *handle = item(row, "customPromptDragHandle");
        ASSERT_NE(handle, nullptr);
        // One pitch is the dragged row's height plus the gap, so the distance is right only while
        // the rows are equally high.
        const double pitch = row->height() + list->property("spacing").toDouble();
        // Must come before the handle is mapped to the scene, or the press point would be taken
        // from a row still in motion.
        settle(qml);
        const QPoint start = handle->mapToScene(QPointF(handle->width() / 2, handle->height() / 2)).toPoint();
        QTest::mousePress(qml.window.get(), Qt::LeftButton, {}, start);
        // The pointer travels in twelve small moves, passing the rows between. With 2.6 rows each
        // move is about 0.22 of a pitch, and the twelfth already stands on the release point.
        const int steps = 12;
        for (int i = 1; i <= steps; ++i)
            QTest::mouseMove(qml.window.get(), start + QPoint(0, int(pitch * rows * i / steps)));
        QTest::mouseRelease(qml.window.get(), Qt::LeftButton, {}, start + QPoint(0, int(pitch * rows)));
        // Any entry ends this wait, including one left from an earlier drag.
        ASSERT_TRUE(rozi::test::spinUntil([&] { return prompts_.reorders.size() > 0; }));
    }

    // Members are destroyed in reverse order, so both in-memory stores outlive the controller
    // whose closures point into them.
    MemoryPrompts prompts_;
    MemoryVisibility visibility_;
    std::unique_ptr<CustomPromptController> owned_;
    CustomPromptController *controller_ = nullptr;
};

TEST_P(PromptListsQml, DraggingTheFirstRowBelowTheLastMovesItToTheEnd) {
    // Declared outside the inner block so that warnings raised while the QML tree is torn down at
    // its end are collected before the final check.
    QmlWarningCollector warnings;
    {
        LoadedQml qml = loadQml(QStringLiteral("CustomPromptsSection { width: 600 }"));
        ASSERT_TRUE(qml.root) << qml.error.toStdString();
        QCoreApplication::processEvents();
        // The last row is 2 pitches below the first; 2.6 takes the card's centre clearly past it,
        // so rounding to whole pixels cannot change the target.
        drag(qml, 0, 2.6);
        EXPECT_EQ(prompts_.reorders.value(0), (QStringList{"B", "C", "A"}));  // reorderPrompts(0, 2)
        // The store's log is filled during the reorder, which may be before the controller's own
        // list follows, so the list is waited for.
        ASSERT_TRUE(rozi::test::spinUntil([&] { return texts() == QStringList{"B", "C", "A"}; }));

        // And the last one back to the top: reorderPrompts(2, 0).
        prompts_.reorders.clear();
        QCoreApplication::processEvents();
        drag(qml, 2, -2.6);
        EXPECT_EQ(prompts_.reorders.value(0), (QStringList{"A", "B", "C"}));
    }
    EXPECT_TRUE(warnings.warnings().isEmpty()) << warnings.warnings().join('\n').toStdString();
}

TEST_P(PromptListsQml, TheAddAreaKeepsARejectedTextWithItsMessage) {
    QmlWarningCollector warnings;
    {
        LoadedQml qml = loadQml(QStringLiteral("CustomPromptsSection { width: 600 }"));
        ASSERT_TRUE(qml.root) << qml.error.toStdString();
        auto *model = qml.root->property("model").value<CustomPromptListModel *>();
        ASSERT_NE(model, nullptr);
        EXPECT_EQ(model->rowCount(), 3);
        model->startAdding();
        QCoreApplication::processEvents();
        EXPECT_TRUE(qml.find("addCustomPromptArea")->property("visible").toBool());
        EXPECT_FALSE(qml.find("addCustomPromptButton")->property("visible").toBool());

        // Only spaces: the text counts as empty, and the add area stays open with the message.
        rozi::test::runTask(model->add(QStringLiteral("  ")));
        EXPECT_EQ(model->errorText(), "Prompt cannot be empty");
        EXPECT_TRUE(model->adding());
        model->cancelAdding();
        EXPECT_FALSE(model->adding());
        EXPECT_TRUE(model->errorText().isEmpty());

        model->startAdding();
        // A line break inside the text is accepted, and the new prompt goes to the end of the
        // list.
        rozi::test::runTask(model->add(QStringLiteral("Line one\nline two")));
        EXPECT_FALSE(model->adding());
        EXPECT_EQ(texts().last(), "Line one\nline two");
        EXPECT_EQ(model->rowCount(), 4);
    }
    EXPECT_TRUE(warnings.warnings().isEmpty()) << warnings.warnings().join('\n').toStdString();
}

void click(const LoadedQml &qml, QQuickItem *target) {
    ASSERT_NE(target, nullptr);
    // A click goes to a scene position, not to an item; on an invisible target it would hit
    // whatever else lies there.
    ASSERT_TRUE(target->isVisible()) << target->objectName().toStdString();
    QTest::mouseClick(qml.window.get(), Qt::LeftButton, {},
                      target->mapToScene(QPointF(target->width() / 2, target->height() / 2)).toPoint());
    QCoreApplication::processEvents();
}

TEST_P(PromptListsQml, ARowIsEditedAndDeletedThroughItsButtons) {
    QmlWarningCollector warnings;
    {
        LoadedQml qml = loadQml(QStringLiteral("CustomPromptsSection { width: 600 }"));
        ASSERT_TRUE(qml.root) << qml.error.toStdString();
        QCoreApplication::processEvents();
        // This name follows the prompt and not its position, so the same row can be found again
        // after the reorder.
        QQuickItem *row = item(qml, "promptItem-B");
        ASSERT_NE(row, nullptr);
        click(qml, item(row, "editPromptButton"));
        ASSERT_TRUE(row->property("editing").toBool());
        auto *area = item(row, "promptTextArea");
        ASSERT_NE(area, nullptr);
        EXPECT_EQ(area->property("text").toString(), "B");
        // A reorder keeps the row's item, so its open editor stays open.
        rozi::test::runTask(controller_->reorderPrompts(0, 2));
        QCoreApplication::processEvents();
        settle(qml);
        EXPECT_EQ(texts(), (QStringList{"B", "C", "A"}));
        // Compares pointers: the view moved the existing item and did not build a new one.
        EXPECT_EQ(item(qml, "promptItem-B"), row);
        EXPECT_TRUE(row->property("editing").toBool());

        // A rejected text stays in the editor with its message.
        area->setProperty("text", "<b>B</b>");
        click(qml, item(row, "saveEditPrompt"));
        EXPECT_TRUE(row->property("editing").toBool());
        EXPECT_EQ(item(row, "promptTextError")->property("text").toString(), "HTML or XML tags are not allowed");
        // The surrounding spaces are trimmed on saving, so the stored text is "B, edited".
        area->setProperty("text", " B, edited ");
        click(qml, item(row, "saveEditPrompt"));
        ASSERT_TRUE(rozi::test::spinUntil([&] { return !row->property("editing").toBool(); }));
        EXPECT_EQ(texts(), (QStringList{"B, edited", "C", "A"}));

        // The first click only asks for confirmation; the prompt goes with the second. After that
        // the row pointer is not used again, since its item may be gone.
        click(qml, item(row, "deletePromptButton"));
        EXPECT_TRUE(row->property("confirmingDeletion").toBool());
        click(qml, item(row, "confirmDeletePrompt"));
        ASSERT_TRUE(rozi::test::spinUntil([&] { return texts() == QStringList{"C", "A"}; }));
    }
    EXPECT_TRUE(warnings.warnings().isEmpty()) << warnings.warnings().join('\n').toStdString();
}

TEST_P(PromptListsQml, HidingABuiltInPromptOffersUndoForTheSameAccountOnly) {
    QmlWarningCollector warnings;
    {
        LoadedQml qml = loadQml(QStringLiteral("BuiltInPromptList { width: 600; meetingTypeId: \"business_meetings\" }"));
        ASSERT_TRUE(qml.root) << qml.error.toStdString();
        auto *model = qml.root->property("model").value<BuiltInPromptListModel *>();
        ASSERT_NE(model, nullptr);
        // The goals' view makes the rows past its height as the layout gives it room: they may take a
        // frame or two.
        ASSERT_TRUE(rozi::test::spinUntil([&] { return item(qml, "builtInPrompt-1-0") != nullptr; }));
        // The row builder places the visibility button inside its row.
        QQuickItem *firstRow = item(qml, "builtInPrompt-0-0");
        QQuickItem *button = item(firstRow, "promptVisibilityButton");
        ASSERT_NE(button, nullptr);
        // The button sits in a nested item, so its own x says nothing about the row; mapToItem
        // gives its place in row coordinates, which must be in the right half.
        EXPECT_NE(button->parentItem(), firstRow);
        EXPECT_GT(button->mapToItem(firstRow, QPointF()).x(), firstRow->width() / 2);
        EXPECT_FALSE(qml.find("showHiddenPromptsButton")->property("visible").toBool());
        // A reader meets one such button per row: each is named by its own prompt.
        const auto readerName = [&](const char *rowName) {
            QQuickItem *rowButton = item(item(qml, rowName), "promptVisibilityButton");
            // Accessible is an attached type, so the property can be resolved only through the
            // item's QML context; a plain property() call would not find it.
            return rowButton ? QQmlProperty(rowButton, "Accessible.name", qmlContext(rowButton)).read().toString() : QString();
        };
        EXPECT_EQ(readerName("builtInPrompt-0-0"), "Hide prompt S0");
        EXPECT_EQ(readerName("builtInPrompt-0-1"), "Hide prompt S1");

        // Hiding the only prompt of the second goal leaves that goal out.
        const QString uid = visibility_.uid;
        // Goal 1, prompt 0 is S2. The uid argument names the account the click belongs to and is
        // compared with the one signed in.
        model->togglePrompt(1, 0, uid);
        QCoreApplication::processEvents();
        EXPECT_EQ(visibility_.writes.value(0), std::make_tuple(QString("business_meetings"), QString("business_meetings|S2"), true));
        EXPECT_EQ(visibility_.toastTitle, "Prompt hidden");
        EXPECT_EQ(item(qml, "builtInGoal-1"), nullptr);
        EXPECT_EQ(model->hiddenCount(), 1);
        EXPECT_TRUE(qml.find("showHiddenPromptsButton")->property("visible").toBool());
        EXPECT_EQ(qml.find("showHiddenPromptsButton")->property("text").toString(), "Show hidden prompts (1)");

        // Shown again, dimmed, with the count unchanged.
        model->toggleShowHidden();
        ASSERT_TRUE(rozi::test::spinUntil([&] { return item(qml, "builtInPrompt-1-0") != nullptr; }));
        auto *row = item(qml, "builtInPrompt-1-0");
        EXPECT_DOUBLE_EQ(row->opacity(), 0.5);
        EXPECT_EQ(readerName("builtInPrompt-1-0"), "Show prompt S2");
        EXPECT_EQ(model->hiddenCount(), 1);

        // Undo for the same account shows it; after an account switch nothing is written.
        ASSERT_TRUE(visibility_.undo);
        visibility_.undo();
        QCoreApplication::processEvents();
        EXPECT_EQ(visibility_.writes.value(1), std::make_tuple(QString("business_meetings"), QString("business_meetings|S2"), false));
        EXPECT_EQ(model->hiddenCount(), 0);
        // This third write hides S0 as u1 and replaces the Undo action. Once u2 is signed in,
        // neither that Undo nor a toggle still carrying u1 writes, so the log stays at 3: hide S2,
        // show S2, hide S0.
        model->togglePrompt(0, 0, uid);
        visibility_.uid = "u2";
        visibility_.undo();
        model->togglePrompt(0, 1, uid);
        EXPECT_EQ(visibility_.writes.size(), 3);
    }
    EXPECT_TRUE(warnings.warnings().isEmpty()) << warnings.warnings().join('\n').toStdString();
}

// A built-in list QML makes before start-up installed its sources, or after they were taken back,
// shows nothing and its buttons do nothing; a list given no sources is refused.
TEST(BuiltInPromptListSourcesTest, AListWithoutTheAppsSourcesShowsNothingAndNullSourcesAreRefused) {
    // Two different nulls: as the app-wide sources null is allowed and means an empty list, while
    // null passed to the constructor, as in the last line, throws.
    BuiltInPromptListModel::setAppSources(nullptr);
    BuiltInPromptListModel list;
    list.setMeetingTypeId(QStringLiteral("business_meetings"));
    list.setShowHidden(true);
    EXPECT_TRUE(list.goals().isEmpty());
    EXPECT_EQ(list.hiddenCount(), 0);
    EXPECT_NO_THROW(list.togglePrompt(0, 0, QString()));
    EXPECT_THROW(BuiltInPromptListModel(std::shared_ptr<BuiltInPromptListSources>()), std::invalid_argument);
}

// Bool() yields false and true, and the name function turns them into test names ending in "light"
// and "dark".
INSTANTIATE_TEST_SUITE_P(Themes, PromptListsQml, ::testing::Bool(),
                         [](const auto &info) { return std::string(info.param ? "dark" : "light"); });

}  // namespace
