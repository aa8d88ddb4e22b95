// The topic dialog: its create and edit state, what a save hands the topic controller, when it
// closes, and the dialog loaded offscreen in both themes without QML warnings.
#include "features/topics/topic_dialog_model.h"
#include "support/topic_dialog_twin.h"
#include "features/topics/topic_icons_ports.h"

#include "runtime/clock.h"
#include "support/qml_driving.h"
#include "support/qml_loader.h"
#include "support/run_task.h"
#include "support/virtual_animation_driver.h"
#include "ui/style/rozi_style.h"
#include "ui/theme/app_fonts.h"
#include "ui/theme/component_theme.h"
#include "ui/theme/layout_qml.h"
#include "ui/theme/layout_service.h"

#include <QDir>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>

#include <gtest/gtest.h>

using rozi::test::runTask;

namespace {

// One recorded create call. The optionals keep "nothing was given" apart from an empty string,
// which the checks on the defaults depend on.
struct Created {
    QString name;
    std::optional<QString> description;
    QString color;
    QString iconName;
    std::optional<QString> context;
    bool useOtherSessions = false;
};

// The topic controller as the dialog sees it: it records each call and answers as told.
struct ScriptedController {
    // Calls are kept in order and never cleared, so the sizes count every call since the
    // controller was built.
    std::vector<Created> created;
    std::vector<std::pair<Topic, TopicController::TopicEdit>> edits;
    // Both flags are read when a call runs, not when environment() is built, so a test can change
    // the answer between two saves of the same model.
    bool createSucceeds = true;
    bool updateSucceeds = true;
    std::vector<Topic> topics;
    // The callbacks capture this, so the controller has to stay in place and outlive the model.
    // The tests declare the controller first, which destroys the model before it.
    TopicDialogTwin::Script environment() {
        TopicDialogTwin::Script e;
        // The arguments are taken by value because the body is a coroutine: its frame then owns
        // them and no reference can outlast the caller's strings.
        e.create = [this](QString name, std::optional<QString> description, QString color, QString icon, std::optional<QString> context,
                          bool useOther) -> QCoro::Task<std::optional<Topic>> {
            // Recorded before the success flag is looked at, so a create that is told to fail
            // still counts as a call.
            created.push_back({name, description, color, icon, context, useOther});
            if (!createSucceeds) co_return std::nullopt;
            // Only the name is filled in; the other fields of the returned topic stay at their
            // defaults.
            Topic t;
            t.name = name;
            co_return t;
        };
        e.update = [this](Topic topic, TopicController::TopicEdit edit) -> QCoro::Task<bool> {
            edits.emplace_back(std::move(topic), std::move(edit));
            co_return updateSucceeds;
        };
        // Hands out a copy of the list as it stands at the time of the call, so topics may also be
        // set after environment() has returned.
        e.topics = [this] { return topics; };
        return e;
    }
};

// Builds an existing topic in which only colour, description and context vary. Later checks repeat
// the fixed name "Hiring" and icon "58019", so change those together.
Topic stored(std::optional<QString> color, std::optional<QString> description = std::nullopt, std::optional<QString> context = std::nullopt) {
    Topic t;
    t.id = 7;
    t.userId = QStringLiteral("ada");
    t.name = QStringLiteral("Hiring");
    t.color = std::move(color);
    t.iconName = QStringLiteral("58019");
    t.description = std::move(description);
    t.topicContext = std::move(context);
    return t;
}

// Each case runs the whole create path: startCreate with a name, a save run to its end, then a
// look at what reached the controller. The blank name shows that the check is for an empty string,
// without trimming.
TEST(TopicDialogModel, CreateValidatesOnlyAnEmptyNameAndSavesTheDefaults) {
    struct Case {
        const char *what;
        QString name;
        bool saved;
    };
    const Case cases[] = {
        {"an empty name is refused", QString(), false},
        {"blanks pass and are kept as typed", QStringLiteral("   "), true},
        {"a name", QStringLiteral("Roadmap"), true},
    };
    for (const Case &c : cases) {
        // A fresh controller and model per case keep the call counts at 0 or 1.
        ScriptedController controller;
        TopicDialogModel model(controller.environment());
        QSignalSpy finished(&model, &TopicDialogModel::finished);
        model.startCreate(c.name);
        runTask(model.saveTopic());
        EXPECT_EQ(model.nameMissing(), !c.saved) << c.what;
        EXPECT_FALSE(model.saving()) << c.what;
        // Fatal on purpose: front() below may only be read when a call was recorded.
        ASSERT_EQ(controller.created.size(), c.saved ? 1u : 0u) << c.what;
        EXPECT_EQ(finished.count(), c.saved ? 1 : 0) << c.what;
        if (!c.saved) continue;
        const Created &made = controller.created.front();
        EXPECT_EQ(made.name, c.name) << c.what;
        // The colour and icon are the entries at index 0 of their pickers, as the edit table and
        // the icon picker test also expect.
        EXPECT_EQ(made.color, QStringLiteral("fde68a")) << c.what;
        EXPECT_EQ(made.iconName, QStringLiteral("57559")) << c.what;
        EXPECT_EQ(made.description, std::nullopt) << c.what;
        EXPECT_EQ(made.context, std::nullopt) << c.what;
        EXPECT_TRUE(made.useOtherSessions) << c.what;
    }
}

// A create that yields no topic still closes the dialog, unlike a failed edit, which keeps it
// open. The colour and the session choice must reach the controller all the same.
TEST(TopicDialogModel, CreateSavesTheChosenColourAndChoiceAndClosesEvenWhenNothingWasMade) {
    ScriptedController controller;
    controller.createSucceeds = false;
    TopicDialogModel model(controller.environment());
    QSignalSpy finished(&model, &TopicDialogModel::finished);
    model.startCreate(QStringLiteral("Budget"));
    // Index 11 stands for a7f3d0, the same pair the edit table below checks in the other
    // direction.
    model.pickColor(11);
    model.setUseOtherSessions(false);
    runTask(model.saveTopic());
    ASSERT_EQ(controller.created.size(), 1u);
    EXPECT_EQ(controller.created[0].color, QStringLiteral("a7f3d0")) << "mint";
    EXPECT_FALSE(controller.created[0].useOtherSessions);
    ASSERT_EQ(finished.count(), 1) << "the controller reports its own failure";
    // The first argument of finished carries the outcome: false here, because create returned
    // nullopt.
    EXPECT_FALSE(finished.at(0).at(0).toBool());
}

// An index of -1 means the stored colour is none of the offered ones, yet it is still saved. Text
// that can't be read as a colour, an empty string or no colour at all falls back to index 0 and
// its value.
TEST(TopicDialogModel, EditShowsTheStoredColourAndWritesItBackInSixDigits) {
    struct Case {
        std::optional<QString> stored;
        int index;
        QString saved;
    };
    // Short form doubles each digit, so "abc" is saved as "aabbcc". With eight digits the first
    // two are alpha: "FFFDE68A" is opaque and matches index 0, while "80fde68a" is translucent,
    // matches nothing, and is saved without its alpha as "fde68a".
    const Case cases[] = {
        {QStringLiteral("#123456"), -1, QStringLiteral("123456")}, {QStringLiteral("abc"), -1, QStringLiteral("aabbcc")},
        {QStringLiteral("FFFDE68A"), 0, QStringLiteral("fde68a")}, {QStringLiteral("80fde68a"), -1, QStringLiteral("fde68a")},
        {QStringLiteral("a7f3d0"), 11, QStringLiteral("a7f3d0")},  {QString(), 0, QStringLiteral("fde68a")},
        {QStringLiteral("not a colour"), 0, QStringLiteral("fde68a")}, {std::nullopt, 0, QStringLiteral("fde68a")},
    };
    for (const Case &c : cases) {
        const std::string what = c.stored.value_or(QStringLiteral("(none)")).toStdString();
        ScriptedController controller;
        TopicDialogModel model(controller.environment());
        model.startEdit(stored(c.stored));
        EXPECT_TRUE(model.editing()) << what;
        EXPECT_EQ(model.colorIndex(), c.index) << what;
        runTask(model.saveTopic());
        ASSERT_EQ(controller.edits.size(), 1u) << what;
        EXPECT_EQ(controller.edits[0].second.color, c.saved) << what;
        EXPECT_EQ(controller.edits[0].second.iconName, QStringLiteral("58019")) << what << ": the stored icon is kept";
    }
}

// In the edit that is sent, nullopt means "leave as it is" and an empty string means "clear it".
// Mixing the two up would either wipe a stored text or make it impossible to remove.
TEST(TopicDialogModel, EditSendsTheDescriptionAndContextOnlyWhenTheyChanged) {
    // Holds the time still, so the stamp made during the save can be compared for exact equality
    // with a later reading.
    ScopedVirtualClock clock;
    struct Case {
        const char *what;
        std::optional<QString> description, context;
        QString typedDescription, typedContext;
        std::optional<QString> sentDescription, sentContext;
    };
    // In the "emptied" case the typed context of three blanks trims to an empty string, which
    // differs from "People" and so is sent as a clear. In the last case " Goals " trims to the
    // stored "Goals", so nothing is sent.
    const Case cases[] = {
        {"untouched", QStringLiteral("Q3"), QStringLiteral("People"), QStringLiteral("Q3"), QStringLiteral("People"), std::nullopt, std::nullopt},
        {"untouched without either", std::nullopt, std::nullopt, QString(), QString(), std::nullopt, std::nullopt},
        {"emptied clears both", QStringLiteral("Q3"), QStringLiteral("People"), QString(), QStringLiteral("   "), QString(), QString()},
        {"context is trimmed", std::nullopt, std::nullopt, QStringLiteral("New"), QStringLiteral("  Goals \n"), QStringLiteral("New"),
         QStringLiteral("Goals")},
        {"only surrounding blanks added is no change", std::nullopt, QStringLiteral("Goals"), QString(), QStringLiteral(" Goals "),
         std::nullopt, std::nullopt},
    };
    for (const Case &c : cases) {
        ScriptedController controller;
        TopicDialogModel model(controller.environment());
        model.startEdit(stored(QStringLiteral("fde68a"), c.description, c.context));
        // Holds for this table because no stored description is blank; a blank one counts as none,
        // as the test by index shows.
        EXPECT_EQ(model.showDescription(), c.description.has_value()) << c.what;
        // The setters run in the untouched cases too, so what counts as a change is the value
        // compared with the stored one, not whether a setter was called.
        model.setDescription(c.typedDescription);
        model.setTopicContext(c.typedContext);
        runTask(model.saveTopic());
        // An untouched save still makes one update call; only the unchanged fields are left out of
        // it.
        ASSERT_EQ(controller.edits.size(), 1u) << c.what;
        const TopicController::TopicEdit &edit = controller.edits[0].second;
        EXPECT_EQ(edit.name, QStringLiteral("Hiring")) << c.what;
        EXPECT_EQ(edit.description, c.sentDescription) << c.what;
        EXPECT_EQ(edit.newTopicContext, c.sentContext) << c.what;
        // The time stamp travels with the context: set when a new context is sent, also for a
        // clear, and absent otherwise.
        EXPECT_EQ(edit.newTopicContextUpdatedAt.has_value(), c.sentContext.has_value()) << c.what;
        if (edit.newTopicContextUpdatedAt) {
            EXPECT_EQ(*edit.newTopicContextUpdatedAt, Clock::instance().now()) << c.what;
        }
    }
}

// The first save is refused and the second accepted on the same model, which shows that a failure
// leaves neither the busy flag set nor the typed name lost.
TEST(TopicDialogModel, AFailedEditKeepsTheDialogOpenForAnotherTry) {
    ScriptedController controller;
    controller.updateSucceeds = false;
    TopicDialogModel model(controller.environment());
    QSignalSpy finished(&model, &TopicDialogModel::finished);
    model.startEdit(stored(QStringLiteral("fde68a")));
    model.setName(QStringLiteral("Hiring 2027"));
    runTask(model.saveTopic());
    EXPECT_EQ(controller.edits.size(), 1u);
    EXPECT_EQ(finished.count(), 0) << "a failed update is not reported as saved";
    EXPECT_FALSE(model.saving());
    EXPECT_EQ(model.name(), QStringLiteral("Hiring 2027")) << "the typed values stay for a retry";

    // The model is not started again here, so the second save has to work from the state the
    // failed one left behind.
    controller.updateSucceeds = true;
    runTask(model.saveTopic());
    EXPECT_EQ(controller.edits.size(), 2u);
    EXPECT_EQ(finished.count(), 1);
}

TEST(TopicDialogModel, EditByIndexAndTheContextBound) {
    ScriptedController controller;
    controller.topics = {stored(QStringLiteral("fde68a"), QStringLiteral("  "))};
    TopicDialogModel model(controller.environment());
    // With one topic in the list, index 1 is just past the end. The refusal must leave the model
    // out of edit mode.
    EXPECT_FALSE(model.startEditAt(1));
    EXPECT_FALSE(model.editing());
    ASSERT_TRUE(model.startEditAt(0));
    EXPECT_FALSE(model.showDescription()) << "a blank description counts as none";
    // Asking for a description shows the field although there is still no text in it, and marks it
    // to take the focus.
    model.addDescription();
    EXPECT_TRUE(model.showDescription());
    EXPECT_TRUE(model.descriptionAutofocus());
    // The text has no blanks, so the shorter length can only come from the bound, which cuts off
    // the five extra characters and does not reject the whole text.
    model.setTopicContext(QString(TopicDialogModel::kMaxContextLength + 5, u'x'));
    EXPECT_EQ(model.topicContext().size(), TopicDialogModel::kMaxContextLength);
}

// Pictures go to ROZI_SCREENSHOT_DIR when it is set.
void picture(QQuickWindow &window, const QString &name) {
    // Without the variable the function returns before grabbing the window, so ordinary runs write
    // no files.
    const QByteArray out = qgetenv("ROZI_SCREENSHOT_DIR");
    if (out.isEmpty()) return;
    QDir().mkpath(QString::fromLocal8Bit(out));
    window.grabWindow().save(QString::fromLocal8Bit(out) + u'/' + name + QStringLiteral(".png"));
}

// The icon is stored as one decimal code point in a string, whether it comes from the glyph
// catalogue or from an emoji. Changing the picker mode must not touch it.
TEST(TopicDialogModel, TheIconPickerSavesOneCodePointAndOnlyAPickChangesIt) {
    ScriptedController controller;
    TopicDialogModel model(controller.environment());
    model.startCreate(QStringLiteral("Plans"));
    EXPECT_EQ(model.iconName(), "57559") << "a new topic has the folder";
    EXPECT_EQ(model.iconIndex(), 0);
    model.setEmojiMode(true);
    model.setEmojiMode(false);
    EXPECT_EQ(model.iconName(), "57559") << "switching the picker alone changes nothing";

    struct Case {
        const char *name;
        std::function<void()> pick;
        QString saved;
        bool emojiMode;
    };
    // Two code points: U+2708, which is 9992 in decimal, and the variation selector U+FE0F, which
    // is dropped on saving.
    const QString plane = QString::fromUtf8(u8"\u2708\uFE0F");
    const Case cases[] = {
        {"a catalogue glyph", [&] { model.pickIcon(2); }, "57718", false},
        {"an emoji of several code points keeps its first", [&] { model.pickEmoji(plane); }, "9992", true},
        {"a pasted pair of emoji keeps the first one", [&] { model.editEmojiField(QString::fromUtf8(u8"\U0001F680\U0001F389")); }, "128640", true},
        {"an emptied field keeps the last pick", [&] { model.editEmojiField(QString()); }, "128640", true},
    };
    // The cases share one model and build on each other, so their order matters: the emptied field
    // can only keep 128640 (U+1F680) because the case before it picked that.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        c.pick();
        EXPECT_EQ(model.iconName(), c.saved);
        EXPECT_EQ(model.emojiMode(), c.emojiMode);
    }
    // The field text and the selection are separate: the field is empty now, while the rocket
    // stays selected and is what gets saved.
    EXPECT_EQ(model.emojiFieldText(), QString());
    EXPECT_EQ(model.selectedEmoji(), QString::fromUtf8(u8"\U0001F680"));
    // Called without runTask, so the create call must be recorded by the time save() returns. The
    // scripted create suspends nowhere.
    model.save();
    ASSERT_EQ(controller.created.size(), 1u);
    EXPECT_EQ(controller.created[0].iconName, "128640");
}

TEST(TopicDialogModel, TheIconRowOpensForASearchOrALaterSelectionAndKeepsItsLookWhileTheSelectionMoves) {
    ScriptedController controller;
    Topic legacy = stored(QStringLiteral("fde68a"));
    // An older glyph is one that is stored on topics but no longer among the options. It is
    // written as a decimal string like any other icon.
    legacy.iconName = QString::number(TopicIcons::legacyIcons().front().codePoint);
    controller.topics = {legacy};
    TopicDialogModel model(controller.environment());
    ASSERT_TRUE(model.startEditAt(0));
    const int count = int(model.iconOptions().size());
    // The exact size of the catalogue; adding or removing a glyph means changing this number.
    EXPECT_EQ(count, 179);
    EXPECT_EQ(model.iconIndex(), -1) << "an older glyph selects no option";
    // The second argument acts as the room on one line: 200 places hold all 179 options, so there
    // is nothing to collapse, while 10 places do not.
    EXPECT_TRUE(model.rowExpanded("icon", 200, count, -1, false)) << "a row that fits is whole";
    EXPECT_FALSE(model.rowExpanded("icon", 10, count, model.iconIndex(), false)) << "and the row starts collapsed";

    // A pick pins the row as it was shown: collapsed, even though the pick lies beyond the line.
    model.pickIcon(50);
    // The pick at 50 lies beyond the 10 that fit. Opening the row at that moment would move the
    // options under the pointer, so only the toggle below opens it.
    EXPECT_FALSE(model.rowExpanded("icon", 10, count, model.iconIndex(), false));
    model.toggleRow("icon", false);
    EXPECT_TRUE(model.rowExpanded("icon", 10, count, model.iconIndex(), false));

    // Typing opens the row for good, also once the search is cleared again.
    model.startEditAt(0);
    EXPECT_EQ(model.iconName(), legacy.iconName) << "reopening shows the stored icon again";
    model.setIconQuery(QStringLiteral("heart"));
    // The search must narrow the list without emptying it; otherwise a filter that matched
    // everything or nothing would pass.
    EXPECT_LT(model.iconOptions().size(), count);
    EXPECT_FALSE(model.iconOptions().isEmpty());
    model.setIconQuery(QString());
    EXPECT_TRUE(model.rowExpanded("icon", 10, count, -1, false));
    model.save();
    ASSERT_EQ(controller.edits.size(), 1u);
    // The older glyph has index -1, so a save that looked the icon up by its index would lose it.
    EXPECT_EQ(controller.edits[0].second.iconName, legacy.iconName) << "saving without a pick keeps the older glyph";
}

// Drives the real dialog by clicks and by calls into its root object, and checks the result both
// in the model and on screen. Each theme gets its own engine, window, model and controller.
TEST(TopicDialogQml, CreateAndEditLoadInBothThemes) {
    // A static initialiser runs once per process, so repeating the test does not apply the style
    // or register the fonts again. It comes before any engine of this test exists.
    static const bool styled = (RoziStyle::apply(), registerAppFonts(), true);
    (void)styled;
    LayoutService layout;
    layout.init(1280);
    // The shared service points at a local object, so it has to be reset before the test function
    // ends.
    RoziLayout::setSharedService(&layout);
    using namespace std::chrono_literals;
    for (bool dark : {false, true}) {
        // Created ahead of the engine and the component, so warnings from loading the dialog are
        // collected too.
        QmlWarningCollector warnings;
        ScopedVirtualAnimationClock animations;
        ScriptedController controller;
        controller.topics = {stored(QStringLiteral("123456"), QStringLiteral("Quarterly"))};
        TopicDialogModel model(controller.environment());
        QQmlEngine engine;
        engine.addImportPath(QStringLiteral("qrc:/"));
        QQuickWindow window;
        window.resize(1280, 900);
        QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/Rozi/TopicDialog.qml")));
        // The component comes from a resource URL, so it is loaded as soon as it is constructed
        // and errors can be checked right away.
        ASSERT_FALSE(component.isError()) << component.errorString().toStdString();
        // The model and the visual parent are passed as initial properties, so they are in place
        // before the bindings are first evaluated. Setting them afterwards would let bindings run
        // against a missing model and raise warnings.
        std::unique_ptr<QObject> root(component.createWithInitialProperties(
            {{"model", QVariant::fromValue<QObject *>(&model)}, {"parent", QVariant::fromValue<QObject *>(window.contentItem())}}));
        ASSERT_TRUE(root) << component.errorString().toStdString();
        if (auto *theme = engine.singletonInstance<ComponentTheme *>(qmlTypeId("Rozi", 1, 0, "ComponentTheme"))) theme->setDark(dark);
        window.show();
        // Moves the virtual time on by 4 × 100 ms in steps, so that animations started by an
        // earlier step can also run, and then lets the layout settle. Needed after each change
        // before items are looked up, clicked or grabbed.
        auto settle = [&] {
            for (int i = 0; i < 4; ++i) animations.advance(100ms);
            rozi::test::settleLayout(&window);
        };
        const QString theme = dark ? QStringLiteral("dark") : QStringLiteral("light");

        // The argument is wrapped in a QVariant because QML functions with untyped parameters are
        // exposed that way. The empty name is what makes the save below be refused.
        QMetaObject::invokeMethod(root.get(), "openCreate", Q_ARG(QVariant, QVariant(QString())));
        settle();
        EXPECT_TRUE(rozi::test::itemShown(&window, QStringLiteral("topic-session-context-build"))) << theme.toStdString();
        EXPECT_FALSE(rozi::test::itemShown(&window, QStringLiteral("topic-context-field"))) << "the plain create form has no context";
        picture(window, QStringLiteral("topic-dialog-create-") + theme);
        EXPECT_TRUE(rozi::test::clickItem(&window, QStringLiteral("topic-save")));
        settle();
        EXPECT_TRUE(model.nameMissing());
        EXPECT_TRUE(controller.created.empty());
        // The icon row shows one line until its toggle opens it.
        EXPECT_TRUE(rozi::test::clickItem(&window, QStringLiteral("topic-icon-option-2")));
        // The same option and code point as pickIcon(2) in the picker test, this time reached by a
        // real click.
        EXPECT_EQ(model.iconName(), "57718");
        // Option 100 lies beyond the first line, so it stays hidden while the row is collapsed.
        EXPECT_FALSE(rozi::test::itemShown(&window, QStringLiteral("topic-icon-option-100")));
        EXPECT_TRUE(rozi::test::clickItem(&window, QStringLiteral("topic-icon-expand-toggle")));
        settle();
        EXPECT_TRUE(rozi::test::itemShown(&window, QStringLiteral("topic-icon-search")));
        picture(window, QStringLiteral("topic-dialog-icons-") + theme);
        model.setEmojiMode(true);
        settle();
        EXPECT_TRUE(rozi::test::clickItem(&window, QStringLiteral("topic-emoji-option-15")));
        EXPECT_EQ(model.iconName(), "9992");
        {
            // An emoji whose default presentation is text (the heart) is still drawn in colour, in the
            // picker and typed into the field.
            const auto redPixels = [&window](const QString &name) {
                auto *item = rozi::test::findItem(window.contentItem(), name);
                // A missing item gives -1, which fails the "more than 40" checks without a crash.
                if (!item) return -1;
                const QImage image = window.grabWindow();
                // The item's box is moved into window coordinates and widened to whole pixels.
                // QRect's bottom() and right() are the last pixels inside, hence the inclusive
                // loops.
                const QRect box = item->mapRectToScene(QRectF(0, 0, item->width(), item->height())).toAlignedRect();
                int red = 0;
                for (int y = box.top(); y <= box.bottom(); ++y)
                    for (int x = box.left(); x <= box.right(); ++x) {
                        // Item coordinates are logical and the image is in device pixels: at a
                        // ratio of 2, point (10, 20) is read at (20, 40).
                        const QColor c = image.pixelColor(QPoint(x, y) * image.devicePixelRatio());
                        // Counts clearly red pixels only: (220, 50, 60) has a lead of 160 and
                        // counts, while a grey such as (120, 120, 120) has 0. A heart drawn as
                        // plain text in black, white or grey therefore scores nothing in either
                        // theme.
                        if (c.red() - std::max(c.green(), c.blue()) > 80) ++red;
                    }
                return red;
            };
            EXPECT_GT(redPixels(QStringLiteral("topic-emoji-option-18")), 40) << theme.toStdString();
            // The bare heart U+2764 without a variation selector, so nothing in the text itself
            // asks for the colour form.
            model.editEmojiField(QString(QChar(0x2764)));
            settle();
            // The field sits below the fold: scroll the dialog to its end.
            for (QQuickItem *up = rozi::test::findItem(&window, QStringLiteral("topic-emoji-field")); up; up = up->parentItem())
                if (up->inherits("QQuickFlickable"))
                    up->setProperty("contentY", std::max(0.0, up->property("contentHeight").toDouble() - up->height()));
            // The grab must show the scrolled position; without settling, the box and the picture
            // could disagree.
            settle();
            EXPECT_GT(redPixels(QStringLiteral("topic-emoji-field")), 40) << theme.toStdString();
        }
        picture(window, QStringLiteral("topic-dialog-emoji-") + theme);

        // Switches the same dialog object from create to edit. The topic at index 0 has the
        // description "Quarterly", so its field is expected without asking for it.
        QMetaObject::invokeMethod(root.get(), "openEdit", Q_ARG(QVariant, QVariant(0)));
        settle();
        EXPECT_TRUE(rozi::test::itemShown(&window, QStringLiteral("topic-description-field"))) << theme.toStdString();
        EXPECT_TRUE(rozi::test::itemShown(&window, QStringLiteral("topic-context-field"))) << theme.toStdString();
        picture(window, QStringLiteral("topic-dialog-edit-") + theme);
        controller.updateSucceeds = false;
        EXPECT_TRUE(rozi::test::clickItem(&window, QStringLiteral("topic-save")));
        settle();
        // Exactly one update was tried, so the dialog below is open because of the refusal and not
        // because the click missed.
        EXPECT_EQ(controller.edits.size(), 1u);
        EXPECT_TRUE(root->property("visible").toBool()) << "a failed edit keeps the dialog open";

        // Puts the theme back to light, so the dark pass does not leave its setting behind.
        if (auto *themes = engine.singletonInstance<ComponentTheme *>(qmlTypeId("Rozi", 1, 0, "ComponentTheme"))) themes->setDark(false);
        // The dialog is destroyed before the warnings are read, so those raised while it is torn
        // down count as well. It also goes before the window, model and engine it uses.
        root.reset();
        EXPECT_TRUE(QmlWarningCollector::warnings().isEmpty()) << theme.toStdString() << ": "
                                                               << QmlWarningCollector::warnings().join("\n").toStdString();
    }
    // The layout service is about to go out of scope, and the shared pointer must not keep its
    // address.
    RoziLayout::setSharedService(nullptr);
}

}  // namespace
