// The settings tab loaded offscreen over an overlay on scripted sources, in light and dark, without
// QML warnings: the desktop title field and the narrow rename dialog, the date editor, the type
// dropdown, the source link, and the delete confirmation, all driven by object name. Pictures go to
// ROZI_SCREENSHOT_DIR when it is set.
#include "features/session_details/session_details_overlay_screen.h"
#include "features/session_details/session_settings_tab_model.h"

#include "core/models/calendar_session_context.h"

#include "runtime/clock.h"
#include "support/log_capture.h"
#include "support/qml_driving.h"
#include "support/qml_loader.h"
#include "support/run_task.h"
#include "support/scoped_time_zone.h"
#include "ui/style/rozi_style.h"
#include "ui/theme/app_fonts.h"
#include "ui/theme/component_theme.h"
#include "ui/theme/layout_qml.h"
#include "ui/theme/layout_service.h"
#include "support/toast_capture.h"
#include "support/virtual_animation_driver.h"

#include "scripted_sources.h"

#include <QAccessible>
#include <QDir>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

#include <gtest/gtest.h>

using namespace rozi::test;
using Json = nlohmann::ordered_json;

namespace {

const Json kSession{{"id", 7},
                    {"firestore_id", "s-1"},
                    {"title", "Weekly sync"},
                    {"date", "2024-05-01T10:00:00.000"},
                    {"transcript", "words"},
                    {"session_type", "interview"},
                    {"source_url", "https://www.example.com/watch?v=1"}};

// A test calls show() to build overlay, QML root and window, then finds items by object name and
// drives them with click() or keys sent to the window. What the tab saves, opens or deletes is
// read back from sources, and TearDown turns leftover QML warnings into a failure of the test that
// caused them.
class SessionSettingsTabQml : public ::testing::Test {
protected:
    void SetUp() override {
        // Style and fonts belong to the whole process, so the comma expression applies them once,
        // at the first test's SetUp, and the static keeps later tests from repeating it.
        static const bool styled = (RoziStyle::apply(), registerAppFonts(), true);
        (void)styled;
        // The service is set to 1400 whatever width show() gives the window; which variant of the
        // tab appears is decided by the layoutName passed to show().
        layout_.init(1400);
        // The shared service is a plain pointer to a member of this fixture, so TearDown has to
        // clear it before the fixture is destroyed.
        RoziLayout::setSharedService(&layout_);
        sources.types = {{"business_meetings", "Business meeting"}, {"interview", "Interview"}};
        // These entries carry the descriptions that appear under the type dropdown. Their order
        // matters too: business_meetings comes first and is therefore row 0 in the dropdown test.
        sources.dashboardTypes = {{"business_meetings", "Business meeting", "For meetings", "work_outline", {}},
                                  {"interview", "Interview", "For interviews", "person", {}}};
    }
    void TearDown() override {
        // This goes first because the theme is reached through the engine, which is destroyed a
        // few lines below. When no test body ever called show(), there is no engine and the call
        // returns at once.
        setDark(false);
        // Users go before what they use: the window that displays the root, the root that holds a
        // pointer to the overlay, the overlay, and last the engine that made the root.
        window_.reset();
        root_.reset();
        overlay_.reset();
        engine_.reset();
        RoziLayout::setSharedService(nullptr);
        QStringList warnings;
        // The list is read after the QML objects are gone, so a warning raised while they are torn
        // down counts as well. Messages that mention neither qrc:/ nor QML are left out, so other
        // noise from the platform does not fail a test.
        for (const QString &w : QmlWarningCollector::warnings())
            if (w.contains("qrc:/") || w.contains("QML") || w.contains("qml")) warnings << w;
        EXPECT_TRUE(warnings.isEmpty()) << warnings.join("\n").toStdString();
    }
    // The tab over an overlay showing `session`, in a window `width` × 900, in `layoutName`.
    void show(const Json &session, const QString &layoutName, int width = 800) {
        // Tests call show() repeatedly, so the previous set is dropped here in the same order as
        // in TearDown. The sources and the deleted counter are kept: updates recorded before a
        // second show() are still there unless the test clears them.
        window_.reset();
        root_.reset();
        overlay_.reset();
        engine_ = std::make_unique<QQmlEngine>();
        engine_->addImportPath(QStringLiteral("qrc:/"));
        SessionDetailsOverlayInputs inputs;
        inputs.session = session;
        inputs.onSessionDeleted = [this] { ++deleted; };
        overlay_ = std::make_unique<SessionDetailsOverlayScreen>(&sources, inputs);
        // The overlay's start runs to its end before any QML exists, so the tab's first bindings
        // already read a started overlay.
        runTask(overlay_->start());
        QQmlComponent component(engine_.get(), QUrl(QStringLiteral("qrc:/Rozi/SessionSettingsTab.qml")));
        ASSERT_FALSE(component.isError()) << component.errorString().toStdString();
        // Initial properties are set before the bindings are first evaluated; assigning the
        // overlay after creation would let those bindings run once against a null overlay and log
        // warnings.
        root_.reset(component.createWithInitialProperties(
            {{"overlay", QVariant::fromValue<QObject *>(overlay_.get())}, {"layoutName", layoutName}}));
        ASSERT_TRUE(root_) << component.errorString().toStdString();
        window_ = std::make_unique<QQuickWindow>();
        window_->resize(width, 900);
        auto *item = qobject_cast<QQuickItem *>(root_.get());
        // A parent item only places the tab in the window's scene. Ownership stays with root_, and
        // the size has to be set by hand because a plain QQuickWindow does not resize its content.
        item->setParentItem(window_->contentItem());
        item->setSize(QSizeF(width, 900));
        window_->show();
        settle();
        // The App's frame, made for the controls that use it, took the toasts: they come here.
        ToastOverlay::setCurrent(&toasts_.overlay);
    }
    // Needs the engine of the latest show(), so a test picks the theme after showing the tab, not
    // before.
    void setDark(bool dark) {
        if (!engine_) return;
        if (auto *theme = engine_->singletonInstance<ComponentTheme *>(qmlTypeId("Rozi", 1, 0, "ComponentTheme"))) theme->setDark(dark);
        settle();
    }
    // Moves the virtual clock on by 3 × 100 ms = 300 ms and then lets the layout finish. Going in
    // steps gives an animation or timer started by one step the chance to run in the next.
    void settle() {
        for (int i = 0; i < 3; ++i) clock->advance(std::chrono::milliseconds(100));
        settleLayout(window_.get());
    }
    QQuickItem *item(const char *name) const { return findItem(window_.get(), QString::fromLatin1(name)); }
    // The result is taken before settling and handed back, so a test can assert that the click
    // landed and then read the state that followed it.
    bool click(const char *name) {
        const bool clicked = clickItem(window_.get(), QString::fromLatin1(name));
        settle();
        return clicked;
    }
    void picture(const QString &name) {
        // Without the variable nothing is grabbed or written. With it, an existing picture of the
        // same name is replaced, which is why the looping tests put layout and theme into the
        // name.
        const QByteArray out = qgetenv("ROZI_SCREENSHOT_DIR");
        if (out.isEmpty()) return;
        QDir().mkpath(QString::fromLocal8Bit(out));
        window_->grabWindow().save(QString::fromLocal8Bit(out) + u'/' + name + QStringLiteral(".png"));
    }
    QStringList toastTexts() { return toasts_.texts(); }
    // Scrolls the tab to its end, where the danger zone is.
    void scrollToEnd() {
        QQuickItem *scroll = item("sessionSettingsScroll");
        // The largest contentY is content height minus view height: 1300 in a view of 900 gives
        // 400. Content shorter than the view would give a negative value, so it is held at 0.
        scroll->setProperty("contentY", std::max(0.0, scroll->property("contentHeight").toDouble() - scroll->height()));
        settle();
    }
    // Scrolls the tab so that the item `name` is near its top.
    void scrollTo(const char *name) {
        QQuickItem *scroll = item("sessionSettingsScroll");
        QQuickItem *content = scroll->property("contentItem").value<QQuickItem *>();
        // Mapping into the content item rather than the window makes y independent of how far the
        // tab is scrolled already.
        const double y = item(name)->mapToItem(content, QPointF(0, 0)).y();
        const double end = std::max(0.0, scroll->property("contentHeight").toDouble() - scroll->height());
        // Leaves 40 pixels above the item where there is room. With an end of 300, an item at 200
        // scrolls to 160, one at 20 stays at 0 and one at 500 stops at 300.
        scroll->setProperty("contentY", std::clamp(y - 40, 0.0, end));
        settle();
    }
    void pressEnter() {
        // The key goes to the window and from there to the item with active focus, so the field
        // has to be focused beforehand.
        QTest::keyClick(window_.get(), Qt::Key_Return);
        settle();
    }

    // Pins local time to UTC, so that dates and times on the tab do not depend on the machine
    // running the test.
    ScopedTimeZone zone{"UTC"};
    ScopedVirtualAnimationClock clock;
    QmlWarningCollector collector_;
    ToastCapture toasts_;
    LayoutService layout_;
    // Declared before overlay_, which keeps a plain pointer to it, so it is destroyed later than
    // the overlay.
    ScriptedSources sources;
    int deleted = 0;
    // Members are destroyed in reverse order, so these four go as window, root, overlay, engine,
    // matching TearDown even if that did not run.
    std::unique_ptr<QQmlEngine> engine_;
    std::unique_ptr<SessionDetailsOverlayScreen> overlay_;
    std::unique_ptr<QObject> root_;
    std::unique_ptr<QQuickWindow> window_;
};

}  // namespace

TEST_F(SessionSettingsTabQml, BothLayoutsShowTheirSectionsInBothThemes) {
    for (const char *layout : {"wide", "narrow"}) {
        for (bool dark : {false, true}) {
            SCOPED_TRACE(std::string(layout) + (dark ? " dark" : " light"));
            show(kSession, QString::fromLatin1(layout));
            setDark(dark);
            const bool narrow = QLatin1String(layout) == QLatin1String("narrow");
            // The two layouts exclude each other here: narrow shows a box that opens the rename
            // dialog, wide shows a text field edited in place.
            EXPECT_EQ(item("sessionTitleBox")->isVisible(), narrow);
            EXPECT_EQ(item("sessionTitleField")->isVisible(), !narrow);
            EXPECT_TRUE(item("sessionDateField")->isVisible());
            EXPECT_TRUE(item("sessionTimeField")->isVisible());
            EXPECT_TRUE(item("sessionTypeDropdown")->isVisible());
            EXPECT_TRUE(item("sessionContextDropdown")->isVisible());
            EXPECT_TRUE(item("sessionDangerZone")->isVisible());
            ASSERT_TRUE(item("sessionSettingsCloudUpload"));
            EXPECT_EQ(findItem(item("sessionSourceLinkField"), "sessionSourceLinkText")->property("text").toString(),
                      "example.com/watch?v=1");
            // Side by side at this width.
            EXPECT_DOUBLE_EQ(item("sessionDateColumn")->y(), item("sessionTimeColumn")->y());
            picture(QStringLiteral("session_settings_tab_%1_%2").arg(QLatin1String(layout), dark ? "dark" : "light"));
        }
    }
}

TEST_F(SessionSettingsTabQml, SomeoneElsesSessionHidesTheDangerZoneAndTheLinkAndDisablesEditing) {
    Json shared = kSession;
    shared["is_shared"] = true;
    shared["owner_id"] = "someone-else";
    show(shared, QStringLiteral("wide"));
    EXPECT_FALSE(item("sessionDangerZone")->isVisible());
    EXPECT_FALSE(item("sessionSourceLinkField")->isVisible());
    EXPECT_FALSE(item("sessionTitleField")->isEnabled());
    // The dropdowns are read through their own fieldEnabled property and not through isEnabled(),
    // since the item itself may stay enabled while its field is locked.
    EXPECT_FALSE(item("sessionTypeDropdown")->property("fieldEnabled").toBool());
    EXPECT_FALSE(item("sessionContextDropdown")->property("fieldEnabled").toBool());
    // The date stays on the tab for a reader, but its text input is hidden, so there is nothing to
    // type into.
    EXPECT_FALSE(findItem(item("sessionDateField"), "dateTimeFieldInput")->isVisible());
}

// The calendar context card: only with a context that reads; a tap on its inner box or its switch
// turns the context off and on for the owner; someone else's session shows it switched as stored.
TEST_F(SessionSettingsTabQml, TheCalendarCardShowsAReadableContextAndItsSwitchSavesIt) {
    CalendarSessionContext context;
    context.eventId = QStringLiteral("ev-1");
    context.title = QStringLiteral("Budget review");
    context.originalAttendeeCount = 12;
    context.eventStart = QDateTime(QDate(2024, 5, 1), QTime(14, 30), Qt::UTC);
    context.eventEnd = context.eventStart.addSecs(3600);
    context.fetchedAt = context.eventStart;
    context.renderedPromptBlock = QStringLiteral("<calendar_context>\n</calendar_context>");
    Json withContext = kSession;
    // The column holds the context as JSON text inside the session's JSON, hence a string and not
    // a nested object.
    withContext["calendar_context_json"] = context.toJsonText().toStdString();

    show(kSession, QStringLiteral("wide"));
    EXPECT_FALSE(item("sessionCalendarContextCard")->isVisible()) << "no context, no card";

    for (const char *layout : {"wide", "narrow"}) {
        for (bool dark : {false, true}) {
            SCOPED_TRACE(std::string(layout) + (dark ? " dark" : " light"));
            // The sources outlive show(), so clearing here lets the taps after the loop count from
            // zero.
            sources.updates.clear();
            show(withContext, QString::fromLatin1(layout));
            setDark(dark);
            ASSERT_TRUE(item("sessionCalendarContextCard")->isVisible());
            EXPECT_EQ(item("sessionCalendarContextCard")->property("bordered").toBool(), QLatin1String(layout) == QLatin1String("narrow"));
            EXPECT_EQ(findItem(item("sessionCalendarContextCard"), "calendarContextTitle")->property("text").toString(), "Budget review");
            // Only the end of the line is compared, because the date and time before it are
            // formatted for the locale. The 12 is originalAttendeeCount.
            EXPECT_TRUE(findItem(item("sessionCalendarContextCard"), "calendarContextDetails")
                            ->property("text").toString().endsWith(" · 12 attendees"));
            EXPECT_TRUE(findItem(item("sessionCalendarContextCard"), "calendarContextSwitch")->property("value").toBool());
            scrollTo("sessionCalendarContextCard");
            picture(QStringLiteral("session_calendar_card_%1_%2").arg(QLatin1String(layout), dark ? "dark" : "light"));
        }
    }
    // The last round of the loop, narrow and dark, is still on screen and takes these taps.
    scrollTo("sessionCalendarContextCard");
    ASSERT_TRUE(click("calendarContextInteriorTap"));
    ASSERT_EQ(sources.updates.size(), 1u);
    // The first tap turns an enabled context off. Both the saved JSON and the switch are checked,
    // so a switch that moved without a save, or a save that the card did not follow, would fail.
    EXPECT_FALSE(calendarSessionContextFromJson(sources.updates[0].second.calendarContextJson)->enabled);
    EXPECT_FALSE(item("calendarContextSwitch")->property("value").toBool());
    ASSERT_TRUE(click("calendarContextSwitch"));
    ASSERT_EQ(sources.updates.size(), 2u);
    EXPECT_TRUE(item("calendarContextSwitch")->property("value").toBool());

    Json shared = withContext;
    shared["is_shared"] = true;
    shared["owner_id"] = "someone-else";
    sources.updates.clear();
    show(shared, QStringLiteral("wide"));
    ASSERT_TRUE(item("sessionCalendarContextCard")->isVisible());
    scrollTo("sessionCalendarContextCard");
    // The results of these clicks are not asserted: whether the card takes the tap or not, what
    // counts is that no update is written.
    click("calendarContextInteriorTap");
    click("calendarContextSwitch");
    EXPECT_TRUE(sources.updates.empty()) << "someone else's session keeps its context as it is";
}

TEST_F(SessionSettingsTabQml, NarrowDateAndTimeStackBelow320Pixels) {
    show(kSession, QStringLiteral("narrow"), 340);  // the card leaves less than 320 for the row
    EXPECT_LT(item("sessionDateTimeRow")->width(), 320);
    EXPECT_GT(item("sessionTimeColumn")->y(), item("sessionDateColumn")->y());
}

// A reader hears each of the card's fields by what it holds: the labels above them are plain
// texts that nothing ties to the field.
TEST_F(SessionSettingsTabQml, TheTitleDateAndTimeFieldsAreNamedForAReader) {
    show(kSession, QStringLiteral("wide"));
    const struct {
        const char *field;
        const char *name;
    } cases[] = {{"sessionTitleField", "Session Title"}, {"sessionDateField", "Date"}, {"sessionTimeField", "Time"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.field);
        QQuickItem *field = item(c.field);
        ASSERT_TRUE(field);
        // The title field is itself a text input, while the date and time fields wrap one. The
        // name has to sit on the input, since that is the item that takes the focus.
        QQuickItem *input = field->inherits("QQuickTextInput") ? field : findItem(field, QStringLiteral("dateTimeFieldInput"));
        ASSERT_TRUE(input);
        QAccessibleInterface *reader = QAccessible::queryAccessibleInterface(input);
        ASSERT_TRUE(reader);
        EXPECT_EQ(reader->text(QAccessible::Name), QString::fromLatin1(c.name));
    }
}

TEST_F(SessionSettingsTabQml, DesktopTitleFieldSavesTheTrimmedTitleOnEnter) {
    show(kSession, QStringLiteral("wide"));
    QQuickItem *field = item("sessionTitleField");
    ASSERT_TRUE(click("sessionTitleField"));
    ASSERT_TRUE(field->hasActiveFocus());
    // Selects the old title so that the typed text replaces it instead of being added to it.
    QTest::keyClick(window_.get(), Qt::Key_A, Qt::ControlModifier);
    typeKeys(window_.get(), QStringLiteral("  Weekly review  "));
    pressEnter();
    // The save finishes asynchronously, so the test waits for the recorded update before looking
    // at it.
    ASSERT_TRUE(spinUntil([&] { return !sources.updates.empty(); }));
    EXPECT_EQ(sources.updates.size(), 1u);  // Enter then losing the focus saves once
    EXPECT_EQ(sources.updates[0].second.title, "Weekly review");
    EXPECT_EQ(overlay_->sessionData()["title"], "Weekly review");
    settle();
    EXPECT_EQ(field->property("text").toString(), "Weekly review");
}

TEST_F(SessionSettingsTabQml, NarrowRenameDialogRefusesABlankTitleThenSaves) {
    show(Json{{"id", 7}, {"firestore_id", "s-1"}, {"title", ""}, {"transcript", "words"}}, QStringLiteral("narrow"));
    EXPECT_EQ(findItem(item("sessionTitleBox"), "sessionTitleBoxText")->property("text").toString(), "Untitled Session");
    ASSERT_TRUE(click("sessionTitleBox"));
    ASSERT_TRUE(spinUntil([&] { return itemShown(window_.get(), "renameSessionField"); }));
    for (int i = 0; i < 3; ++i) settle();  // the dialog's entrance ends
    ASSERT_TRUE(item("renameSessionField")->hasActiveFocus());
    typeKeys(window_.get(), QStringLiteral("   "));
    EXPECT_EQ(item("renameSessionField")->property("text").toString(), "   ");
    ASSERT_TRUE(click("renameSessionSave"));
    EXPECT_EQ(toastTexts(), QStringList{"Error: Session title cannot be empty"});
    EXPECT_TRUE(itemShown(window_.get(), "renameSessionField"));  // the dialog stays open
    EXPECT_TRUE(sources.updates.empty());

    QQuickItem *renameField = item("renameSessionField");
    // Sets the text as a whole, which replaces the three spaces typed before.
    renameField->setProperty("text", QStringLiteral("  Retro  "));
    ASSERT_TRUE(click("renameSessionSave"));
    ASSERT_TRUE(spinUntil([&] { return !sources.updates.empty(); }));
    EXPECT_EQ(sources.updates[0].second.title, "Retro");
    ASSERT_TRUE(spinUntil([&] { return !itemShown(window_.get(), "renameSessionField"); }));
    settle();
    EXPECT_EQ(findItem(item("sessionTitleBox"), "sessionTitleBoxText")->property("text").toString(), "Retro");
}

TEST_F(SessionSettingsTabQml, TypedDateIsSavedAndTheEditorsFollowIt) {
    show(kSession, QStringLiteral("wide"));
    ASSERT_TRUE(typeInto(window_.get(), "sessionDateField", "dateTimeFieldInput", QString()));
    // Kept for a comparison of addresses further down. After the save this editor may be freed, so
    // the pointer must not be dereferenced then.
    QQuickItem *input = findItem(item("sessionDateField"), "dateTimeFieldInput");
    QTest::keyClick(window_.get(), Qt::Key_A, Qt::ControlModifier);
    typeKeys(window_.get(), QStringLiteral("3/5/2023"));
    pressEnter();
    ASSERT_TRUE(spinUntil([&] { return !sources.updates.empty(); }));
    EXPECT_EQ(sources.updates.size(), 1u);
    // 3/5/2023 is read month first, giving 5 March, and the time of day, 10:00, is carried over
    // from the stored date.
    EXPECT_EQ(sources.updates[0].second.date, "2023-03-05T10:00:00.000");
    settle();
    EXPECT_EQ(overlay_->sessionData()["date"], "2023-03-05T10:00:00.000");
    // The editors were made afresh on the new date.
    EXPECT_NE(findItem(item("sessionDateField"), "dateTimeFieldInput"), input);
    EXPECT_EQ(findItem(item("sessionDateField"), "dateTimeFieldInput")->property("text").toString(), "3/5/2023");
}

// A new stored date (typed here, or from another device) makes the date and time editors anew. Each
// time, the freed editors are deleted at once and the tab is laid out again at another width: a row
// layout still holding a freed editor would read it there (a crash). After it the two editors stand
// side by side, on the last date, and what follows the row starts below it.
TEST_F(SessionSettingsTabQml, DateEditorsMadeAnewWhileTheTabIsLaidOutAgainAreNeverReadOnceFreed) {
    show(kSession, QStringLiteral("wide"));
    picture(QStringLiteral("session_settings_tab_date_loaded"));
    auto *tab = qobject_cast<QQuickItem *>(root_.get());
    // From here on, a change reported by the model triggers the new layout between the widths 800
    // and 640 until the connection is cut.
    const QMetaObject::Connection churn = layOutAgainOnReplace(overlay_->settingsTab(), &SessionSettingsTabModel::changed, tab, 800, 640);
    for (int day = 1; day <= 12; ++day) {
        Json session = overlay_->sessionData();
        // The day is padded to two digits, so 2 becomes 2024-05-02. Day 1 equals the date already
        // stored, so new dates arrive from the second round on.
        session["date"] = QStringLiteral("2024-05-%1T10:00:00.000").arg(day, 2, 10, QLatin1Char('0')).toStdString();
        overlay_->updateSessionData(session);
        settle();
    }
    // Cut before measuring, so that the positions below come from a layout at rest.
    QObject::disconnect(churn);
    settle();
    QQuickItem *row = item("sessionDateTimeRow");
    QQuickItem *date = item("sessionDateColumn");
    QQuickItem *time = item("sessionTimeColumn");
    ASSERT_TRUE(row && date && time);
    EXPECT_DOUBLE_EQ(date->y(), time->y());
    EXPECT_GE(time->x(), date->x() + date->width());
    for (QQuickItem *column : {date, time}) {
        // Mapped into the row's coordinates so that the bottom edge can be held against the row's
        // height; the half pixel allows for fractional layout sizes.
        const QRectF at = column->mapRectToItem(row, QRectF(0, 0, column->width(), column->height()));
        EXPECT_GT(at.width(), 100);
        EXPECT_LE(at.bottom(), row->height() + 0.5);
    }
    EXPECT_EQ(findItem(item("sessionDateField"), "dateTimeFieldInput")->property("text").toString(), "5/12/2024");
    QQuickItem *link = item("sessionSourceLinkField");
    ASSERT_TRUE(link);
    EXPECT_GE(link->mapToItem(tab, QPointF(0, 0)).y(), row->mapToItem(tab, QPointF(0, row->height())).y());
    picture(QStringLiteral("session_settings_tab_date_replaced"));
}

TEST_F(SessionSettingsTabQml, ChoosingATypeFromTheDropdownSavesIt) {
    show(kSession, QStringLiteral("wide"));
    ASSERT_TRUE(click("customDropdownField"));  // the first dropdown is the type's
    ASSERT_TRUE(spinUntil([&] { return itemShown(window_.get(), "customDropdownItem0"); }));
    // Row 0 is business_meetings, which differs from the stored interview, so choosing it is a
    // real change and must be saved.
    ASSERT_TRUE(click("customDropdownItem0"));
    ASSERT_TRUE(spinUntil([&] { return !sources.updates.empty(); }));
    EXPECT_EQ(sources.updates[0].second.sessionType, "business_meetings");
    EXPECT_EQ(overlay_->currentSessionTypeValue(), "business_meetings");
    settle();
    EXPECT_EQ(findItem(item("sessionTypeCard"), "sessionTypeDescriptionText")->property("text").toString(), "For meetings");
}

TEST_F(SessionSettingsTabQml, DeleteAsksFirstAndOnlyDeleteDeletes) {
    ScopedLogCapture logs;
    // Marks the session as being followed from another device, so the test can see that cancelling
    // leaves syncStops at 0 and deleting raises it to 1.
    sources.syncedIds = {QStringLiteral("s-1")};
    show(kSession, QStringLiteral("wide"));
    // The delete button sits at the end of the tab and has to be scrolled into the window before
    // it can be clicked.
    scrollToEnd();
    ASSERT_TRUE(click("deleteSessionButton"));
    ASSERT_TRUE(spinUntil([&] { return itemShown(window_.get(), "deleteSessionConfirm"); }));
    EXPECT_EQ(item("deleteSessionDialogText")->property("text").toString(), "Are you sure you want to delete this session?");
    picture(QStringLiteral("session_settings_tab_delete_confirmation"));
    ASSERT_TRUE(click("deleteSessionCancel"));
    ASSERT_TRUE(spinUntil([&] { return !itemShown(window_.get(), "deleteSessionConfirm"); }));
    EXPECT_TRUE(sources.localDeletions.empty());
    EXPECT_EQ(sources.syncStops, 0);

    ASSERT_TRUE(click("deleteSessionButton"));
    ASSERT_TRUE(spinUntil([&] { return itemShown(window_.get(), "deleteSessionConfirm"); }));
    ASSERT_TRUE(click("deleteSessionConfirm"));
    // The counter is raised by the onSessionDeleted callback given in show(), which is how the end
    // of the deletion becomes visible here.
    ASSERT_TRUE(spinUntil([&] { return deleted == 1; }));
    EXPECT_EQ(sources.localDeletions, std::vector<qint64>{7});
    EXPECT_EQ(sources.syncStops, 1);
    EXPECT_FALSE(itemShown(window_.get(), "deleteSessionConfirm"));
}

TEST_F(SessionSettingsTabQml, SourceLinkOpensTheWholeLink) {
    show(kSession, QStringLiteral("narrow"));
    ASSERT_TRUE(click("sessionSourceLinkBox"));
    ASSERT_EQ(sources.openedLinks.size(), 1u);
    EXPECT_EQ(sources.openedLinks[0], QUrl("https://www.example.com/watch?v=1"));
}
