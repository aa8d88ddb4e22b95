// The custom session types card and dialog offscreen, light and dark, driven by mouse and keys: the
// empty list, the add button, the describe step's length rule, the interpretation, the icon choice,
// Save adding the card, the delete confirmation; editing opens on the preview, and a refused save
// shows the error with Save pressable again. No QML warning on the way.
#include "features/meeting_types/app_services.h"
#include "features/meeting_types/custom_session_type_controller.h"
#include "features/meeting_types/custom_session_type_dialogs.h"
#include "features/meeting_types/custom_session_type_list_model.h"
#include "runtime/service_registry.h"
#include "shell/app_shell.h"
#include "shell/meeting_types_wiring.h"
#include "ui/style/rozi_style.h"
#include "ui/theme/app_fonts.h"
#include "ui/theme/component_theme.h"

#include "app/features/meeting_types/built_in_types_fixture.h"
#include "core/models/custom_session_type_snapshot.h"
#include "support/qml_driving.h"
#include "support/qml_loader.h"
#include "app/features/meeting_types/custom_session_type_ports_twin.h"
#include "support/run_task.h"

#include <firebase/rest_codec.h>

#include <QDir>
#include <QTest>

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

using Json = nlohmann::ordered_json;
using Controller = CustomSessionTypeController;

// The adjacent raw strings join into one JSON object. Its keys are in snake case (icon_key,
// base_session_type), whereas the stored records below use camel case (iconKey, baseSessionType).
const QString kAnswer = QStringLiteral(
    R"({"name":"Therapy session","icon_key":"heart_handshake","base_session_type":"coaching_mentoring",)"
    R"("notes_outline":["Data","Assessment","Plan"],"quick_prompts":[{"label":"Risk check","prompt":"Did the client mention any risk?"}]})");

// One user's records in memory, with a model that answers kAnswer and a store that can refuse.
class MemoryTypes : public QObject {
    Q_OBJECT
public:
    // The newest write stands first. A test that changes the rows itself must run loadFromStore
    // afterwards, because the watch hook is left unset and nothing announces the change.
    std::vector<Controller::StoredRecord> rows;
    // How many of the next writes fail; each refusal takes one off, so 1 refuses a single save and
    // lets the retry through.
    int refuseWrites = 0;
    int modelCalls = 0;

    // The hooks capture this object, so it must outlive the controller that uses them. SetUp calls
    // this twice, once for the store and once for the setup, and both bundles work on the same
    // rows and counters.
    rozi::test::CustomSessionTypePortsTwin environment() {
        rozi::test::CustomSessionTypePortsTwin e;
        e.signedInUid = [] { return QStringLiteral("u1"); };
        e.readRecords = [this](QString) { return read(this); };
        e.putRecord = [this](QString, QString id, firebase::Map payload) {
            // Checked before the rows are touched, so a refused write leaves the old record as it
            // was.
            if (refuseWrites > 0) {
                --refuseWrites;
                throw std::runtime_error("disk full");
            }
            Json stored = Json::object();
            for (const auto &[key, value] : payload) {
                // Timestamps are kept as ISO text in UTC, the same form as createdAt in the
                // editing test's record; other values go through the plain encoding.
                const auto time = value.toTimestamp();
                stored[key.toStdString()] = time ? Json(custom_session_type_values::isoUtcText(*time).toStdString())
                                                 : firebase::rest::encodePlain(value);
            }
            // Dropping any row with this id first makes a second write of the same type a
            // replacement and not a duplicate. The edited record moves to the front.
            std::erase_if(rows, [&](const auto &r) { return r.first == id; });
            rows.insert(rows.begin(), {id, std::move(stored)});
        };
        e.removeRecord = [this](QString, QString id) { std::erase_if(rows, [&](const auto &r) { return r.first == id; }); };
        e.llmCall = [this](CustomSessionTypeInterpreter::Request, QString) {
            // Counted when the request is made, so a test can prove both that the model was asked
            // once and that it wasn't asked at all.
            ++modelCalls;
            return answer();
        };
        return e;
    }

private:
    // The pointer is a parameter and so is copied into the coroutine's frame, where the captures
    // of a lambda coroutine would live in the lambda object instead.
    static QCoro::Task<std::vector<Controller::StoredRecord>> read(MemoryTypes *self) {
        std::vector<Controller::StoredRecord> copy = self->rows;  // a returned member would be moved from
        co_return copy;
    }
    static QCoro::Task<QString> answer() { co_return kAnswer; }
};

using rozi::test::findItem;

// The bool parameter is the theme: true runs the test in dark, false in light.
class CustomSessionTypesQml : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        // A static local is initialised once per process, so the style and fonts are set up for
        // the first test only, however often SetUp runs.
        static const bool styled = (RoziStyle::apply(), registerAppFonts(), true);  // the App's controls and fonts
        (void)styled;
        // Set before the QML is loaded, so that its bindings start out in the theme under test.
        ComponentTheme::instance()->setDark(GetParam());
        rozi::test::importBuiltInSessionTypes();
        registry().removeAll();
        // Handed over as start-up hands it: to the list and to the App's dialogs.
        controller_ = registry().put(std::make_unique<Controller>(types_.environment().store(), types_.environment().setup()));
        meeting_types::install({.sessionTypes = controller_});
        installCustomSessionTypeDialogNeighbours(controller_, nullptr);
        // No rows exist yet, so each test starts from an empty list; those that need records add
        // them and load again.
        rozi::test::runTask(controller_->loadFromStore(QStringLiteral("u1")));
        // The list and the dialog share one scene, so a click in the list can open the dialog in
        // the same window. The 900 given to checkScreenSize matches the window's width.
        qml_ = loadQml(QStringLiteral("Item { Component.onCompleted: RoziLayout.checkScreenSize(900); "
                                      "CustomSessionTypeList { width: 600 } CustomSessionTypeDialog {} }"),
                       {900, 1000});
        // A fatal failure in SetUp keeps the test body from running, so the tests can use the
        // loaded view without checking it again.
        ASSERT_TRUE(qml_.root) << qml_.error.toStdString();
        QCoreApplication::processEvents();
    }
    void TearDown() override {
        // The view goes first, then its window and engine, and only then the registry that holds
        // the controller, so no live binding is left pointing at a removed controller.
        qml_.root.reset();
        qml_.window.reset();
        qml_.engine.reset();
        registry().removeAll();
        // The theme is one shared instance, so dark is undone for whichever test runs next.
        ComponentTheme::instance()->setDark(false);
    }
    QQuickItem *find(const QString &name) const { return findItem(qml_.window.get(), name); }
    bool shown(const QString &name) const { return rozi::test::itemShown(qml_.window.get(), name); }
    // An ASSERT returns from this helper only: the failure is recorded with the item's name, and
    // the test itself carries on.
    void click(const QString &name) { ASSERT_TRUE(rozi::test::clickItem(qml_.window.get(), name)) << name.toStdString(); }
    void type(const QString &name, const QString &text) {
        ASSERT_TRUE(rozi::test::typeInto(qml_.window.get(), name, QStringLiteral("cstTextArea"), text)) << name.toStdString();
    }
    // Sent to the window, so the text lands in the focused item at its cursor.
    void keys(const QString &text) { rozi::test::typeKeys(qml_.window.get(), text); }
    QString text(const QString &name) const {
        QQuickItem *found = find(name);
        // A marker instead of an empty string, so a failed comparison tells an absent item from
        // one with no text.
        return found ? found->property("text").toString() : QStringLiteral("<missing>");
    }
    bool enabled(const QString &name) const {
        QQuickItem *found = find(name);
        return found && found->isEnabled();
    }
    // Searches the QObject tree and not the visual items, so the dialog need not be a QQuickItem.
    // A dialog that can't be found counts as closed.
    bool dialogOpen() const {
        QObject *dialog = qml_.root->findChild<QObject *>(QStringLiteral("customSessionTypeDialog"));
        return dialog && dialog->property("opened").toBool();
    }

    // Declared before the view and so destroyed after it; the controller's hooks point into this
    // object.
    MemoryTypes types_;
    // Not owned: the registry took the unique_ptr in SetUp, and this pointer is good until
    // removeAll.
    Controller *controller_ = nullptr;
    LoadedQml qml_;
};

TEST_P(CustomSessionTypesQml, AddingATypeFromTheEmptyListAndDeletingIt) {
    // Made before the first click, so it gathers whatever warnings the steps below give; they are
    // checked in the last line.
    QmlWarningCollector warnings;
    ASSERT_TRUE(shown("customSessionTypesEmpty"));
    EXPECT_EQ(text("customSessionTypesEmpty"), "No custom session types yet.");
    click("addCustomSessionTypeButton");
    ASSERT_TRUE(rozi::test::spinUntil([&] { return dialogOpen(); }));

    // Thirteen characters typed, but nine once the two blanks on either side are trimmed. Continue
    // stays disabled, so outer blanks must not count towards the length.
    type("cst-about-field", QStringLiteral("  123456789  "));
    EXPECT_FALSE(enabled("cst-continue"));
    EXPECT_TRUE(shown("cst-about-min-length"));
    // Home puts the cursor before the leading blanks. Typing 0 there makes them inner blanks, so
    // the trimmed text grows from 9 to 12 characters and passes the rule.
    QTest::keyClick(qml_.window.get(), Qt::Key_Home);
    keys(QStringLiteral("0"));
    EXPECT_TRUE(enabled("cst-continue"));
    EXPECT_FALSE(shown("cst-about-min-length"));
    type("cst-notes-field", QStringLiteral("DAP format."));
    click("cst-continue");
    // The interpretation comes back through a task, so the preview is waited for instead of being
    // expected right after the click.
    ASSERT_TRUE(rozi::test::spinUntil([&] { return shown("cst-preview-step"); }));
    EXPECT_EQ(types_.modelCalls, 1);
    // The base type arrives from kAnswer as coaching_mentoring and must be shown by its readable
    // name.
    EXPECT_EQ(text("cst-treated-like-text"), "Treated like: Coaching & Mentoring");
    QQuickItem *name = find("cst-name-field");
    ASSERT_TRUE(name);
    EXPECT_EQ(name->property("text").toString(), "Therapy session");

    click("cst-icon-button");
    ASSERT_TRUE(shown("cst-icon-choices"));
    // The model proposed heart_handshake; the icon picked by hand has to win, which the saved
    // type's iconKey proves further down.
    click("cst-icon-rocket");
    EXPECT_FALSE(shown("cst-icon-choices"));
    click("cst-save");
    // Waits for both, since the dialog closing and the new card appearing need not happen in the
    // same turn of the event loop.
    ASSERT_TRUE(rozi::test::spinUntil([&] { return !dialogOpen() && shown("cst-card-0"); }));
    EXPECT_FALSE(shown("customSessionTypesEmpty"));
    ASSERT_EQ(controller_->customSessionTypes().size(), 1);
    // A copy, so its id and name stay usable after the type has been deleted from the controller.
    const CustomSessionType saved = controller_->customSessionTypes()[0];
    EXPECT_EQ(saved.iconKey, "rocket");
    EXPECT_EQ(saved.name, "Therapy session");
    // The user's own words from the describe step, not something out of the model's answer.
    EXPECT_EQ(saved.notesRequest, "DAP format.");

    // The id is made up during saving, so the button's name can only be put together from the
    // saved type.
    click("cst-delete-" + saved.id);
    ASSERT_TRUE(rozi::test::spinUntil([&] { return shown("cst-delete-text"); }));
    EXPECT_EQ(text("cst-delete-text"),
              "Sessions you've already had with \"Therapy session\" keep their summaries and notes. You can't undo this.");
    click("cst-delete-cancel");
    EXPECT_EQ(controller_->customSessionTypes().size(), 1) << "Cancel deletes nothing";
    click("cst-delete-" + saved.id);
    click("cst-delete-confirm");
    ASSERT_TRUE(rozi::test::spinUntil([&] { return shown("customSessionTypesEmpty"); }));
    // The list showing empty isn't enough: the deletion must have reached the store as well.
    EXPECT_TRUE(types_.rows.empty());
    EXPECT_TRUE(warnings.warnings().isEmpty()) << warnings.warnings().join('\n').toStdString();
}

// A sign-out replaces the dashboard, which tears down an open dialog's view without its closed
// signal; the dialog must end with it, or no dialog could be opened again in this run.
TEST_P(CustomSessionTypesQml, AViewTornDownWhileOpenEndsItsDialog) {
    click("addCustomSessionTypeButton");
    ASSERT_TRUE(rozi::test::spinUntil([&] { return dialogOpen(); }));
    auto *dialogs = qobject_cast<CustomSessionTypeDialogs *>(AppShell::instance()->customSessionTypeDialogsObject());
    ASSERT_TRUE(dialogs);
    // Makes sure there is a dialog to end; without this the wait for null below could pass with
    // nothing tested.
    ASSERT_TRUE(dialogs->current());
    // Only the root goes, as in a replaced view, while the window and engine live on. TearDown's
    // second reset of it does nothing.
    qml_.root.reset();
    ASSERT_TRUE(rozi::test::spinUntil([&] { return dialogs->current() == nullptr; })) << "the dialog outlived its view";
}

TEST_P(CustomSessionTypesQml, EditingOpensOnThePreviewAndARefusedSaveCanBeRetried) {
    QmlWarningCollector warnings;
    // The empty texts and outline matter: the card has to fall back to its base type, and the
    // preview has to show its empty-outline note. There is no quickPrompts key at all.
    types_.rows.push_back({QStringLiteral("t1"), Json{{"name", "Therapy"},
                                                      {"iconKey", "heart"},
                                                      {"baseSessionType", "coaching_mentoring"},
                                                      {"conversationDescription", ""},
                                                      {"notesRequest", ""},
                                                      {"notesOutline", Json::array()},
                                                      {"createdAt", "2025-01-02T03:04:05.000Z"},
                                                      {"updatedAt", "2025-01-02T03:04:05.000Z"}}});
    rozi::test::runTask(controller_->loadFromStore(QStringLiteral("u1")));
    ASSERT_TRUE(rozi::test::spinUntil([&] { return shown("cst-card-0"); }));
    EXPECT_EQ(text("cst-card-description"), "Base: Coaching & Mentoring") << "a type without a description";

    click("cst-edit-t1");
    ASSERT_TRUE(rozi::test::spinUntil([&] { return dialogOpen() && shown("cst-preview-step"); }));
    EXPECT_TRUE(shown("cst-edit-description"));
    EXPECT_TRUE(shown("cst-outline-empty"));
    click("cst-treated-like");
    ASSERT_TRUE(shown("cst-base-choices"));
    // Changes the base type from coaching_mentoring to negotiation, so that the save has an edit
    // that can be lost.
    click("cst-base-negotiation");
    EXPECT_FALSE(shown("cst-base-choices"));

    // The first Save throws and uses up the 1; the second goes through without any change here.
    types_.refuseWrites = 1;
    click("cst-save");
    ASSERT_TRUE(rozi::test::spinUntil([&] { return shown("cst-save-error"); }));
    EXPECT_EQ(text("cst-save-error"), "An unexpected error occurred. Please try again.");
    EXPECT_TRUE(dialogOpen());
    EXPECT_TRUE(enabled("cst-save")) << "Save is not stuck in \"Saving...\"";
    click("cst-save");
    ASSERT_TRUE(rozi::test::spinUntil([&] { return !dialogOpen(); }));
    // The choice made before the refused save must still be in the dialog at the retry, as nothing
    // is picked again in between.
    EXPECT_EQ(controller_->findById(QStringLiteral("t1"))->baseSessionType, "negotiation");
    // Opening, editing and saving an existing type must not ask the model.
    EXPECT_EQ(types_.modelCalls, 0);
    EXPECT_TRUE(warnings.warnings().isEmpty()) << warnings.warnings().join('\n').toStdString();
}

TEST_P(CustomSessionTypesQml, APromptSectionShowsTheSnapshotsPromptsAndReportsATap) {
    QmlWarningCollector warnings;
    // Loaded on its own, apart from the fixture's view. The chosen property is added here so that
    // C++ can read what the signal carried.
    LoadedQml section = loadQml(QStringLiteral(
        "CustomSessionTypePromptSection { width: 400; property var chosen: []\n"
        "  snapshot: ({name: 'Therapy session', quickPrompts: [{label: 'Risk check', prompt: 'Any risk?'},"
        "                                                      {label: 'Goals', prompt: 'Which goals?'}]})\n"
        "  onPromptChosen: function(prompt, index) { chosen = [prompt.prompt, index] } }"));
    ASSERT_TRUE(section.root) << section.error.toStdString();
    QCoreApplication::processEvents();
    EXPECT_EQ(findItem(section.rootItem(), "cst-prompt-section-title")->property("text").toString(), "Therapy session prompts");
    QQuickItem *second = findItem(section.rootItem(), "cst-prompt-1");
    ASSERT_TRUE(second);
    // The item's centre is mapped to scene coordinates, because mouseClick takes a point in the
    // window.
    QTest::mouseClick(section.window.get(), Qt::LeftButton, {},
                      second->mapToScene(QPointF(second->width() / 2, second->height() / 2)).toPoint());
    // The index counts from zero, so the second prompt reports 1, and what comes with it is the
    // full prompt and not its label "Goals".
    EXPECT_EQ(section.root->property("chosen").toList(), (QVariantList{"Which goals?", 1}));

    section.root->setProperty("snapshot", QVariantMap{{"name", "Empty"}, {"quickPrompts", QVariantList{}}});
    EXPECT_FALSE(section.rootItem()->isVisible()) << "nothing without quick prompts";
    // An invalid QVariant reaches QML as undefined, so the section must cope with having no
    // snapshot as well as with one that has no prompts.
    section.root->setProperty("snapshot", QVariant());
    EXPECT_FALSE(section.rootItem()->isVisible());
    // Destroyed before the warnings are read, so those given while it is torn down count too.
    section.root.reset();
    EXPECT_TRUE(warnings.warnings().isEmpty()) << warnings.warnings().join('\n').toStdString();
}

// On the settings page the list stands in a section card inside the page's layout. Types stored
// before it loads, then the list replaced (one to five types) while the page flips between two
// widths: the freed cards must never be read, and each card must keep its height, with the add
// button and the next card after them.
TEST_P(CustomSessionTypesQml, CardsReplacedOnTheSettingsPageWhileItIsLaidOutAgainAreNeverReadOnceFreed) {
    QmlWarningCollector warnings;
    // Drops the view made in SetUp, so its list doesn't react to the replacements alongside the
    // one under test.
    qml_ = {};
    // Round 0 stores one type, round 4 five, and round 5 one again. The round is part of each
    // name, so a card left over from an earlier round can be told apart by its text.
    const auto store = [this](int round) {
        types_.rows.clear();
        for (int i = 0; i < 1 + round % 5; ++i)
            types_.rows.push_back({QStringLiteral("t%1").arg(i),
                                   Json{{"name", QStringLiteral("Type %1 of round %2").arg(i).arg(round).toStdString()},
                                        {"baseSessionType", "coaching_mentoring"},
                                        {"conversationDescription", "Weekly check-ins with a client."}}});
        rozi::test::runTask(controller_->loadFromStore(QStringLiteral("u1")));
    };
    // Two types are already there when the page loads, so the first layout has cards in it.
    store(1);
    // The second card is there to be pushed down: it shows whether the section card passes its
    // list's height on to the page.
    qml_ = loadQml(QStringLiteral("import QtQuick.Layouts\nColumnLayout { width: 600; spacing: 24\n"
                                  "  SettingsSectionCard { objectName: \"types-card\"; Layout.fillWidth: true; title: \"Types\"\n"
                                  "    CustomSessionTypeList { Layout.fillWidth: true } }\n"
                                  "  Rectangle { objectName: \"next-card\"; Layout.fillWidth: true; implicitHeight: 40 } }"),
                   {640, 1000});
    ASSERT_TRUE(qml_.root) << qml_.error.toStdString();
    QQuickItem *list = findItem(qml_.rootItem(), QStringLiteral("customSessionTypeList"));
    ASSERT_TRUE(list);
    auto *model = list->property("model").value<CustomSessionTypeListModel *>();
    ASSERT_TRUE(model);
    // Each typesChanged now also lays the page out again at a width of 600 or 520, so cards are
    // replaced while a layout is under way.
    const QMetaObject::Connection churn =
        rozi::test::layOutAgainOnReplace(model, &CustomSessionTypeListModel::typesChanged, qml_.rootItem(), 600, 520);
    // Twelve rounds give 1, 2, 3, 4, 5, 1, 2, 3, 4, 5, 1 and 2 types, so the list both grows by
    // one and shrinks from five to one.
    for (int round = 0; round < 12; ++round) {
        store(round);
        // Lets deferred deletions and layout work run between rounds, which is when a freed card
        // could still be touched.
        QCoreApplication::processEvents();
        ASSERT_EQ(model->types().size(), 1 + round % 5) << round;
    }
    // The flipping stops here, so the positions below are measured on a page that has come to
    // rest.
    QObject::disconnect(churn);
    rozi::test::settleLayout(qml_.window.get());
    // Round 11 stored 1 + 11 % 5 = 2 types, so cst-card-0, cst-card-1 and then the add button are
    // expected.
    const int last = 11;
    QStringList rows;
    for (int i = 0; i < 1 + last % 5; ++i) rows << QStringLiteral("cst-card-%1").arg(i);
    // An empty answer means the rows are laid out as wanted; comparing it with "" puts the
    // helper's own text into the failure message.
    EXPECT_EQ(rozi::test::rowsLaidOutIn(list, rows + QStringList{QStringLiteral("addCustomSessionTypeButton")}).toStdString(), "");
    EXPECT_EQ(rozi::test::rowsLaidOutIn(qml_.rootItem(), {"types-card", "next-card"}).toStdString(), "");
    // The texts must be those of round 11, which shows that the cards display the last data and
    // not a former round's.
    for (int i = 0; i < rows.size(); ++i)
        EXPECT_TRUE(rozi::test::showsText(findItem(list, rows[i]), QStringLiteral("Type %1 of round %2").arg(i).arg(last))) << i;
    // Pictures are taken only when the variable is set. Each theme has its own file name, so the
    // second run doesn't overwrite the first.
    if (const QByteArray out = qgetenv("ROZI_SCREENSHOT_DIR"); !out.isEmpty()) {
        QDir().mkpath(QString::fromLocal8Bit(out));
        qml_.window->setColor(GetParam() ? QColor("#1E1E1E") : QColor(Qt::white));
        rozi::test::settleLayout(qml_.window.get());
        qml_.window->grabWindow().save(QString::fromLocal8Bit(out) + (GetParam() ? "/session-types-dark.png" : "/session-types-light.png"));
    }
    EXPECT_TRUE(warnings.warnings().isEmpty()) << warnings.warnings().join('\n').toStdString();
}

// Runs each test twice and names the runs by theme, with /light or /dark at the end of the test's
// name.
INSTANTIATE_TEST_SUITE_P(Themes, CustomSessionTypesQml, ::testing::Values(false, true),
                         [](const auto &info) { return std::string(info.param ? "dark" : "light"); });

}  // namespace

#include "custom_session_type_qml_test.moc"
