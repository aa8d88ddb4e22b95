// The device's calendars in the calendar settings, with the build's gate forced on over a scripted
// host: the Apple row connects, the tile shows the checklist's summary and, opened, the calendars
// grouped by account; a tap hides or shows a calendar, a failed save says so, and the tile's
// disconnect brings the Apple row back. With the gate off (this build) nothing of it shows.
#include "features/calendar/device_calendar_section_model.h"

#include "support/device_calendar_twin.h"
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

#include <gtest/gtest.h>

#include <functional>

namespace {

using namespace std::chrono_literals;

// The section over one service; a failed save goes to `showError` when given, else nowhere.
class ScriptedSources final : public DeviceCalendarSectionModel::Sources {
public:
    // With no callback the std::function is empty, and showError tests it before the call, so a
    // message is dropped instead of throwing bad_function_call.
    explicit ScriptedSources(DeviceCalendarService *service, std::function<void(QString)> showError = {})
        : service_(service), showError_(std::move(showError)) {}
    DeviceCalendarService *service() const override { return service_; }
    void showError(QString message) override {
        if (showError_) showError_(std::move(message));
    }

private:
    // Not owned. The test keeps the service alive for as long as a model uses these sources.
    DeviceCalendarService *service_;
    std::function<void(QString)> showError_;
};

// One calendar in the form the scripted host answers with. The color is a qint64 because a value
// such as 0xFF3B82F6 (4282090230) doesn't fit in a signed 32-bit int and would turn negative
// there.
QVariantMap calendarMap(const char *id, const char *title, const char *source, qint64 color) {
    return QVariantMap{{"id", id}, {"title", title}, {"sourceTitle", source}, {"color", color}};
}

// The state behind the scripted host and its preferences. A test sets fields before the service
// loads and reads them afterwards to see what was stored. An empty `enabled` means no choice was
// ever written, which differs from a stored false. `hidden` holds one JSON text for each hidden
// calendar, with its id, title and source.
struct Host {
    QString status = QStringLiteral("notDetermined");
    QString granted = QStringLiteral("fullAccess");
    std::optional<bool> enabled;
    QStringList hidden;
    bool hiddenWrites = true;
    int asked = 0;  // channel calls
    QVariantList calendars{calendarMap("work", "Work", "iCloud", 0xFF3B82F6), calendarMap("team", "Team", "Google", 0xFF10B981),
                           calendarMap("home", "Home", "iCloud", 0xFFF59E0B)};
};

// Builds the script whose callbacks read and write `host` through a raw pointer. The host must
// therefore outlive the service made from the script and stay at the same address, so tests
// declare it first.
DeviceCalendarTwin::Script scripted(Host *host, bool supported) {
    DeviceCalendarTwin::Script e;
    e.supported = supported;
    e.invoke = [host](QString method, QVariant) -> QCoro::Task<QVariant> {
        // Counted before the method is looked at, so unknown methods count too. The test of the
        // off build relies on this to prove that nothing at all was asked.
        ++host->asked;
        if (method == QLatin1String("requestAccess")) {
            // Granting changes the stored status as well as the answer, so a later status call
            // agrees with it: "notDetermined" becomes "fullAccess" with the defaults.
            host->status = host->granted;
            co_return QVariant(host->status);
        }
        if (method == QLatin1String("calendars")) {
            // The list is wrapped in one QVariant, which is the type the channel call returns.
            QVariant calendars = host->calendars;
            co_return calendars;
        }
        if (method == QLatin1String("events")) co_return QVariant(QVariantList{});
        // Other methods, the status query among them, answer with the current access status.
        co_return QVariant(host->status);
    };
    e.readEnabled = [host] { return host->enabled; };
    // Reports success each time; unlike the hidden list, this write has no switch to make it fail.
    e.writeEnabled = [host](bool v) {
        host->enabled = v;
        return true;
    };
    e.removePreferences = [] {};
    e.readHidden = [host] { return host->hidden; };
    e.writeHidden = [host](QStringList entries) {
        // A refused write leaves the stored list as it was, so a test can tell a choice kept in
        // memory from one that was saved.
        if (!host->hiddenWrites) return false;
        host->hidden = entries;
        return true;
    };
    return e;
}

// Saves a screenshot only when ROZI_SCREENSHOT_DIR is set, so an ordinary run writes no files. The
// name gets ".png" added, so "device-calendars-dark" becomes device-calendars-dark.png in that
// directory, which is created if needed.
void picture(QQuickWindow &window, const QString &name) {
    const QByteArray out = qgetenv("ROZI_SCREENSHOT_DIR");
    if (out.isEmpty()) return;
    QDir().mkpath(QString::fromLocal8Bit(out));
    window.grabWindow().save(QString::fromLocal8Bit(out) + u'/' + name + QStringLiteral(".png"));
}

// A missing item reads as empty text, the same as an item with no text. Compare with text that
// isn't empty when the item must exist.
QString textOf(QQuickWindow &window, const char *name) {
    QQuickItem *item = rozi::test::findItem(&window, QString::fromLatin1(name));
    return item ? item->property("text").toString() : QString();
}

// The settings section in a real window. Members are destroyed in reverse order, so the root item
// goes before the window it is shown in, and both go before the engine that runs their bindings.
struct Section {
    QQmlEngine engine;
    QQuickWindow window;
    std::unique_ptr<QObject> root;
    Section(bool dark) {
        // Lets the engine find QML modules, such as Rozi, that are compiled into the resources.
        engine.addImportPath(QStringLiteral("qrc:/"));
        window.resize(900, 1100);
        QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/Rozi/CalendarSettingsSection.qml")));
        EXPECT_FALSE(component.isError()) << component.errorString().toStdString();
        // The parent is given as an initial property so that bindings see it from the start. It is
        // only the visual parent; the created object belongs to the caller, hence the unique_ptr.
        root.reset(component.createWithInitialProperties({{"parent", QVariant::fromValue<QObject *>(window.contentItem())}}));
        EXPECT_TRUE(root) << component.errorString().toStdString();
        // Nothing anchors the root to the window, so it needs a width of its own: 860 in a window
        // 900 wide.
        if (root) root->setProperty("width", 860);
        // The singleton is looked up through this engine, so the setting reaches the same theme
        // object that the section's bindings read.
        if (auto *theme = engine.singletonInstance<ComponentTheme *>(qmlTypeId("Rozi", 1, 0, "ComponentTheme"))) theme->setDark(dark);
        window.show();
    }
    ~Section() {
        // Put back to light while the engine and the root still exist, so a dark run leaves no
        // theme setting behind for the next section.
        if (auto *theme = engine.singletonInstance<ComponentTheme *>(qmlTypeId("Rozi", 1, 0, "ComponentTheme"))) theme->setDark(false);
        root.reset();
    }
};

// What a test of the section as it ships drives: its host, its service, the section and the step
// that lets animations and layouts settle.
struct Shown {
    // The references point at locals of inBothThemes and hold only while the body runs, so a body
    // must not keep them for later.
    Host &host;
    DeviceCalendarService &service;
    Section &section;
    const std::function<void()> &settle;
    // "light" or "dark", added to picture names so that the second run doesn't overwrite the
    // pictures of the first.
    QString theme;
};

// The section over a fresh service on a host that `setUp` prepares, in the light then the dark
// theme, each settled before `body` drives it and checked for QML warnings after.
void inBothThemes(const std::function<void(Host &)> &setUp, const std::function<void(Shown &)> &body) {
    // The static initializer runs once for the whole process, however many tests call this. The
    // comma expression applies the style and registers the fonts before any QML is loaded, then
    // yields true.
    static const bool styled = (RoziStyle::apply(), registerAppFonts(), true);
    (void)styled;
    LayoutService layout;
    layout.init(1280);
    // The layout is shared as a raw pointer to a local, so it is cleared at the end of this
    // function before the local goes away.
    RoziLayout::setSharedService(&layout);
    for (bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        // Created before the section so that warnings raised while the QML loads are collected as
        // well.
        QmlWarningCollector warnings;
        // Animations now move only when `advance` is called, so the results don't depend on the
        // speed of the machine.
        ScopedVirtualAnimationClock animations;
        // A new host for each theme: calendars hidden or access granted in the light run must not
        // carry over into the dark one.
        Host host;
        setUp(host);
        // Declared after the host and before the section, so destruction runs section, service,
        // host, and each is gone before what it uses.
        auto owned = std::make_unique<DeviceCalendarService>(scripted(&host, true));
        DeviceCalendarService *service = owned.get();
        // Must come before the section is built, because a model made without sources of its own
        // takes the service from here.
        DeviceCalendarSectionModel::setAppServices(service);
        // Loading is finished before the section exists, so its first layout already shows the
        // stored choice and the access.
        rozi::test::runTask(service->load());
        Section section(dark);
        const std::function<void()> settle = [&] {
            // Four steps of 100 ms give 400 ms of virtual time. An animation that runs longer
            // would need more steps. The layout is settled last, once the sizes have stopped
            // moving.
            for (int i = 0; i < 4; ++i) animations.advance(100ms);
            rozi::test::settleLayout(&section.window);
        };
        settle();
        Shown shown{host, *service, section, settle, dark ? QStringLiteral("dark") : QStringLiteral("light")};
        // A failed ASSERT in the body returns only from the body, so the warning check, the next
        // theme and the cleanup below still run.
        body(shown);
        EXPECT_TRUE(QmlWarningCollector::warnings().isEmpty()) << QmlWarningCollector::warnings().join("\n").toStdString();
    }
    DeviceCalendarSectionModel::setAppServices(nullptr);
    RoziLayout::setSharedService(nullptr);
}

TEST(DeviceCalendarSection, ConnectChooseCalendarsAndDisconnectWithTheGateForcedOn) {
    // "home" is hidden before connecting, so the first summary counts 3 - 1 = 2 checked calendars.
    inBothThemes([](Host &host) { host.hidden = {R"({"id":"home","title":"Home","source":"iCloud"})"}; }, [](Shown &shown) {
        Host &host = shown.host;
        DeviceCalendarService *service = &shown.service;
        Section &section = shown.section;
        const std::function<void()> &settle = shown.settle;
        const QString &theme = shown.theme;

        // Not in use yet: the Apple row, which connects.
        EXPECT_TRUE(rozi::test::itemShown(&section.window, "calendar-connect-apple"));
        EXPECT_FALSE(rozi::test::itemShown(&section.window, "calendar-account-apple"));
        EXPECT_TRUE(rozi::test::clickItem(&section.window, "calendar-connect-apple"));
        // Connecting finishes asynchronously, so the event loop is run until the tile appears.
        // This is an ASSERT because the steps below all act on that tile.
        ASSERT_TRUE(rozi::test::spinUntil([&] { return rozi::test::itemShown(&section.window, "calendar-account-apple"); }));
        settle();
        EXPECT_FALSE(rozi::test::itemShown(&section.window, "calendar-connect-apple"));
        EXPECT_EQ(host.enabled, true);
        EXPECT_EQ(textOf(section.window, "device-calendar-status"), "2 of 3 calendars");
        EXPECT_FALSE(rozi::test::itemShown(&section.window, "device-calendar-row-work")) << "the checklist starts closed";

        EXPECT_TRUE(rozi::test::clickItem(&section.window, "device-calendar-checklist-toggle"));
        settle();
        EXPECT_TRUE(rozi::test::itemShown(&section.window, "device-calendar-row-team"));
        picture(section.window, "device-calendars-" + theme);
        // Hides a second calendar: "home" and "work" are now hidden, which leaves 3 - 2 = 1
        // checked and two stored entries.
        EXPECT_TRUE(rozi::test::clickItem(&section.window, "device-calendar-row-work"));
        ASSERT_TRUE(rozi::test::spinUntil([&] { return service->hiddenCalendarIds().contains("work"); }));
        settle();
        EXPECT_EQ(textOf(section.window, "device-calendar-status"), "1 of 3 calendars");
        EXPECT_EQ(host.hidden.size(), 2);
        // With the last calendar hidden the summary changes from a count to a sentence of its own,
        // and the warning appears.
        EXPECT_TRUE(rozi::test::clickItem(&section.window, "device-calendar-row-team"));
        ASSERT_TRUE(rozi::test::spinUntil([&] { return service->hiddenCalendarIds().size() == 3; }));
        settle();
        EXPECT_EQ(textOf(section.window, "device-calendar-status"), "No calendars checked");
        EXPECT_TRUE(rozi::test::itemShown(&section.window, "device-calendar-none-warning"));

        EXPECT_TRUE(rozi::test::clickItem(&section.window, "calendar-disconnect-apple"));
        ASSERT_TRUE(rozi::test::spinUntil([&] { return rozi::test::itemShown(&section.window, "calendar-connect-apple"); }));
        // Disconnecting stores false; it doesn't remove the choice, which would leave the optional
        // empty.
        EXPECT_EQ(host.enabled, false);
    });
}

// Each tick in the open checklist gives it new rows, and they are made anew. The checklist is shown in
// the settings section as it ships; each time its rows are replaced the freed ones are deleted at once
// and the section is laid out again at another width: a layout still holding a freed row would read
// it there (a crash). After it the rows are a list in the checklist, each ticked as chosen.
TEST(DeviceCalendarSection, RowsReplacedByATickWhileTheSectionIsLaidOutAgainAreNeverReadOnceFreed) {
    inBothThemes([](Host &host) {
        // Already switched on and allowed before the load, so the tile shows at once without
        // connecting. Nothing is hidden, so all three calendars start checked.
        host.enabled = true;
        host.status = host.granted;
    }, [](Shown &shown) {
        DeviceCalendarService *service = &shown.service;
        Section &section = shown.section;
        const std::function<void()> &settle = shown.settle;
        ASSERT_TRUE(rozi::test::clickItem(&section.window, "device-calendar-checklist-toggle"));
        settle();
        ASSERT_TRUE(rozi::test::itemShown(&section.window, "device-calendar-row-home"));
        const QString &theme = shown.theme;
        picture(section.window, "device-calendars-open-" + theme);
        // The toggle's parent item is the checklist, which carries the model in its "model"
        // property and holds the rows checked below.
        QQuickItem *checklist = rozi::test::findItem(&section.window, QStringLiteral("device-calendar-checklist-toggle"))->parentItem();
        // Gives null when the property is missing or of another type, hence the ASSERT before it
        // is used.
        auto *model = checklist->property("model").value<DeviceCalendarSectionModel *>();
        ASSERT_TRUE(model);
        // Connected before the first tick so that no replacement of the rows is missed. The
        // section's width moves between 860 and 760 to force a real new layout.
        const QMetaObject::Connection churn = rozi::test::layOutAgainOnReplace(model, &DeviceCalendarSectionModel::changed, section.root.get(), 860, 760);
        const QStringList ids{"work", "team", "home"};
        for (int round = 0; round < 9; ++round) {
            // Read before the tick. Each tick changes the number of hidden calendars by exactly
            // one, so a different size means the tick has taken effect. Over the nine rounds the
            // size goes 1, 2, 3, then 2, 1, 0, then 1, 2, 3.
            const int before = service->hiddenCalendarIds().size();
            model->toggleCalendar(ids[round % 3]);
            ASSERT_TRUE(rozi::test::spinUntil([&] { return service->hiddenCalendarIds().size() != before; })) << round;
            settle();
        }
        // Stopped before the last settle, so the checks below look at a section that is no longer
        // being resized.
        QObject::disconnect(churn);
        settle();
        // Nine ticks: each calendar ticked three times, so all are unchecked.
        EXPECT_EQ(service->hiddenCalendarIds().size(), 3);
        // The rows in the model's order (grouped by account), each shown with its title.
        QStringList names;
        QStringList titles;
        for (const QVariant &row : model->rows()) {
            const QVariantMap map = row.toMap();
            // Headings share the list with the calendars but have no tick, so they are left out of
            // the names and titles.
            if (map.value("heading").toBool()) continue;
            EXPECT_FALSE(map.value("checked").toBool()) << map.value("id").toString().toStdString();
            names << "device-calendar-row-" + map.value("id").toString();
            titles << map.value("title").toString();
        }
        // Also guards the loops below: with no rows they would pass without checking anything.
        ASSERT_EQ(names.size(), 3);
        // The helper answers with a description of what is wrong, so empty text means the rows are
        // in place. As a std::string it is printed readably on failure.
        EXPECT_EQ(rozi::test::rowsLaidOutIn(checklist, names).toStdString(), "");
        for (int i = 0; i < names.size(); ++i)
            EXPECT_TRUE(rozi::test::showsText(rozi::test::findItem(checklist, names[i]), titles[i])) << titles[i].toStdString();
        EXPECT_TRUE(rozi::test::itemShown(&section.window, "device-calendar-none-warning"));
        picture(section.window, "device-calendars-replaced-" + theme);
    });
}

TEST(DeviceCalendarSection, DeniedAccessSaysWhereToTurnItOnAndTheOffBuildShowsNothing) {
    // `row` says whether the Apple row is offered, meaning supported and not in use; `denied` says
    // whether the hint about refused access shows. No case stores a choice, so none of them is in
    // use.
    struct Case {
        const char *name;
        bool supported;
        QString status;
        bool row;
        bool denied;
    };
    // The last case has full access on purpose: the gate alone must keep the section away,
    // whatever the host would answer.
    for (const Case &c : {Case{"denied", true, "denied", true, true}, Case{"not asked yet", true, "notDetermined", true, false},
                          Case{"this build", false, "fullAccess", false, false}}) {
        SCOPED_TRACE(c.name);
        Host host;
        host.status = c.status;
        auto owned = std::make_unique<DeviceCalendarService>(scripted(&host, c.supported));
        DeviceCalendarService *service = owned.get();
        DeviceCalendarSectionModel::setAppServices(service);
        rozi::test::runTask(service->load());
        // Made without sources, so it uses the service set above. It is declared after the service
        // and so destroyed before it.
        DeviceCalendarSectionModel model;
        EXPECT_EQ(model.supported(), c.supported);
        EXPECT_EQ(model.supported() && !model.inUse(), c.row);
        EXPECT_EQ(model.accessDenied(), c.denied);
        if (!c.supported) {
            // Opening the screen and coming back to the foreground ask the host nothing either.
            model.shown();
            model.resumed();
            model.connectDevice();
            // Lets queued work run first; without this a call still waiting in the event loop
            // would be missed by the zero check.
            QCoreApplication::processEvents();
            // The count also covers the load above, not just the three calls on the model.
            EXPECT_EQ(host.asked, 0);
            EXPECT_FALSE(model.connecting());
            EXPECT_EQ(host.enabled, std::nullopt) << "nothing is stored";
        }
    }
    // The last service was destroyed with its loop pass, so the shared pointer must not be left
    // set for later tests.
    DeviceCalendarSectionModel::setAppServices(nullptr);
}

// The checklist's summary, warning and groups over the service's lists, without the screen.
TEST(DeviceCalendarSection, TheSummaryAndTheGroupsFollowTheListAndTheLoadingFlag) {
    // Flattens the rows to one line, with "# " before a heading and the bare id for a calendar.
    // Two accounts read as "# iCloud work home # Google team", so one comparison checks both order
    // and grouping.
    const auto rowsText = [](const QVariantList &rows) {
        QStringList out;
        for (const QVariant &r : rows) {
            const QVariantMap m = r.toMap();
            out << (m.value("heading").toBool() ? "# " + m.value("title").toString() : m.value("id").toString());
        }
        return out.join(' ');
    };
    struct Case {
        const char *name;
        QVariantList calendars;
        QStringList hidden;  // ids hidden before the screen opens
        bool opened;         // the screen's own refresh has completed
        bool spinner;
        QString status;
        bool warning;
        QString rows;
    };
    // The two iCloud calendars are not next to each other, so the expected rows show real
    // grouping: "home" moves up to "work" and the accounts keep the order in which they first
    // appear.
    const QVariantList three{calendarMap("work", "Work", "iCloud", 0xFF3B82F6), calendarMap("team", "Team", "Google", 0xFF10B981),
                             calendarMap("home", "Home", "iCloud", 0xFFF59E0B)};
    const Case cases[] = {
        {"no calendars while loading", {}, {}, false, true, "", false, ""},
        {"no calendars", {}, {}, true, false, "No calendars on this device", false, ""},
        {"calendars while loading", three, {}, false, false, "All", false, "# iCloud work home # Google team"},
        {"one hidden", three, {"home"}, true, false, "2 of 3 calendars", false, "# iCloud work home # Google team"},
        {"all hidden", three, {"work", "team", "home"}, true, false, "No calendars checked", true, "# iCloud work home # Google team"},
        {"an account without a title", {calendarMap("a", "A", "", 0), calendarMap("b", "B", "Work", 0)}, {}, true, false, "All", false,
         "a # Work b"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Host host;
        host.enabled = true;
        host.status = QStringLiteral("fullAccess");
        host.calendars = c.calendars;
        DeviceCalendarService service(scripted(&host, true));
        // Both steps are needed: the load reads the stored choice and the access, the refresh
        // fills the list that the loop below hides calendars from.
        rozi::test::runTask(service.load());
        rozi::test::runTask(service.refreshCalendars());
        // Walks a copy, because hiding a calendar may change the service's own list during the
        // loop.
        for (const DeviceCalendarInfo &cal : std::vector<DeviceCalendarInfo>(service.calendars()))
            if (c.hidden.contains(cal.id)) EXPECT_TRUE(rozi::test::runTask(service.setCalendarHidden(cal, true)));
        DeviceCalendarSectionModel model(std::make_shared<ScriptedSources>(&service));
        // When not opened, the model stays in its first loading state. The spinner then shows only
        // if there are no calendars to list yet.
        if (c.opened) {
            model.shown();
            ASSERT_TRUE(rozi::test::spinUntil([&] { return !model.loading(); }));
        }
        EXPECT_EQ(model.showSpinner(), c.spinner);
        EXPECT_EQ(model.status(), c.status);
        EXPECT_EQ(model.noneChecked(), c.warning) << "the warning shows while the list is closed too";
        EXPECT_EQ(rowsText(model.rows()), c.rows);
        // The list starts closed, so one toggle opens it, unless there are no calendars.
        model.toggleExpanded();
        EXPECT_EQ(model.expanded(), !c.calendars.isEmpty()) << "with no calendars the summary does nothing";
    }
}

TEST(DeviceCalendarSection, AChoiceThatCannotBeSavedSaysSo) {
    Host host;
    host.enabled = true;
    host.status = QStringLiteral("fullAccess");
    // Makes each save of the selection fail, while the switch itself can still be stored.
    host.hiddenWrites = false;
    DeviceCalendarService service(scripted(&host, true));
    rozi::test::runTask(service.load());
    // Declared before the model, because the error callback holds a reference to it.
    QStringList errors;
    DeviceCalendarSectionModel model(std::make_shared<ScriptedSources>(&service, [&errors](QString message) { errors << message; }));
    model.shown();
    // The refresh must finish first, since a calendar can be toggled only once it is in the list.
    ASSERT_TRUE(rozi::test::spinUntil([&] { return !model.loading(); }));

    model.toggleCalendar("work");
    ASSERT_TRUE(rozi::test::spinUntil([&] { return !errors.isEmpty(); }));
    EXPECT_EQ(errors, QStringList{"Couldn't save your calendar choice. Try again."});
    // The calendar stays hidden although nothing was stored: 3 - 1 = 2 are checked.
    EXPECT_EQ(model.status(), "2 of 3 calendars") << "a failed hide stays for this run";
    // The second toggle tries to show "work" again. That save fails too and "work" goes back to
    // hidden, so the summary reads the same as before.
    model.toggleCalendar("work");
    // The summary doesn't change here, so the second message is the only sign that the attempt is
    // over.
    ASSERT_TRUE(rozi::test::spinUntil([&] { return errors.size() == 2; }));
    EXPECT_EQ(model.status(), "2 of 3 calendars") << "a failed show is undone";
    EXPECT_TRUE(host.hidden.isEmpty());
}

}  // namespace
