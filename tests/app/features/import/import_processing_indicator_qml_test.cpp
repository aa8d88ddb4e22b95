// The import tile offscreen, light and dark, over a real import gate with a scripted job: a
// meeting import a quarter done, Cancel pressed twice, and a failure; no QML warnings.
#include "features/import/import_progress_tile_model.h"
#include "features/import/import_run_coordinator.h"

#include "runtime/clock.h"
#include "runtime/service_registry.h"
#include "support/qml_loader.h"
#include "support/run_task.h"
#include "ui/theme/component_theme.h"
#include "ui/theme/theme_service.h"
#include "ui/theme/toast_service.h"
#include "import_run_neighbours_twin.h"

#include <QDir>

#include <gtest/gtest.h>

#include <stdexcept>

using namespace rozi::test;
using namespace std::chrono_literals;

namespace {

// An absent item gives a placeholder instead of an empty string, so a wrong object name is not
// mistaken for an item without text.
QString textOf(const LoadedQml &qml, const char *name) {
    QObject *item = qml.find(QString::fromLatin1(name));
    return item ? item->property("text").toString() : QStringLiteral("<missing>");
}

// An item that does not exist counts as not visible. For one that does, the property of a Qt Quick
// item also takes its parents into account, so a hidden tile hides what is in it.
bool visible(const LoadedQml &qml, const char *name) {
    QObject *item = qml.find(QString::fromLatin1(name));
    return item && item->property("visible").toBool();
}

// Pictures go to ROZI_SCREENSHOT_DIR when it is set.
void picture(const LoadedQml &qml, const QString &name) {
    const QByteArray out = qgetenv("ROZI_SCREENSHOT_DIR");
    if (out.isEmpty()) return;
    // Saving an image does not create directories, so the path is made first.
    QDir().mkpath(QString::fromLocal8Bit(out));
    qml.window->grabWindow().save(QString::fromLocal8Bit(out) + u'/' + name + QStringLiteral(".png"));
}

// The parameter is true for the dark theme and false for the light one.
class ImportProcessingIndicatorQml : public ::testing::TestWithParam<bool> {};

// One test takes the tile through its whole life: hidden, running, cancelling, hidden, failed and
// hidden again. The steps share one coordinator and one loaded scene, so their order matters.
TEST_P(ImportProcessingIndicatorQml, ShowsTheRunningImportItsCancelAndItsFailure) {
    // Sleeps end when the test advances this clock, so the polling job and the failure's time on
    // screen cost no real waiting.
    ScopedVirtualClock clock;
    // Created before the scene is loaded, so that warnings from loading are caught too; they are
    // checked at the very end, after teardown.
    QmlWarningCollector warnings;
    // The registry takes ownership and hands back a plain pointer, which is good until removeAll.
    ThemeService *theme = registry().put(std::make_unique<ThemeService>());
    ComponentTheme::instance()->follow(theme, nullptr);  // as start-up makes the controls follow it
    runTask(theme->updateThemeMode(GetParam() ? ThemeMode::Dark : ThemeMode::Light));
    ImportRunNeighboursTwin::Script actions;
    actions.errorToast = [](const QString &, const QString &) {};
    ImportRunCoordinator coordinator(std::move(actions));
    // The tile's model finds the coordinator through this static setting, so it has to be made
    // before the scene is loaded and taken back before the coordinator goes out of scope.
    ImportProgressTileModel::setAppServices({.coordinator = &coordinator});
    const QString theme_name = GetParam() ? QStringLiteral("dark") : QStringLiteral("light");
    {
        // The inner block destroys the scene before the services it uses are cleared.
        LoadedQml qml = loadQml(QStringLiteral("Rectangle { color: ComponentTheme.background\n"
                                               "  ImportProcessingIndicator { objectName: \"tile\"; x: 16; y: 16; width: 520 } }"),
                                QSize(552, 120));
        ASSERT_TRUE(qml.root) << qml.error.toStdString();
        EXPECT_FALSE(visible(qml, "tile"));

        std::optional<ImportRunHandle> handle;
        int cancels = 0;
        // The flags are shared pointers so that the copy of the job held by the coordinator sees
        // the values the test sets later.
        auto release = std::make_shared<bool>(false);
        auto fail = std::make_shared<bool>(false);
        // The job hands its handle to the test, then polls the release flag every 100 virtual
        // milliseconds. Once released, it either throws or ends without an outcome, which lets
        // both runs below use the same job.
        ImportRunCoordinator::Job job = [&handle, release, fail](ImportRunHandle h) -> QCoro::Task<std::optional<ImportRunOutcome>> {
            handle = h;
            while (!*release) co_await Clock::instance().sleep(100ms);
            if (*fail) throw std::runtime_error("tool refused");
            co_return std::nullopt;
        };
        ASSERT_EQ(coordinator.start([&cancels]() -> QCoro::Task<void> { ++cancels; co_return; }, {}, QStringLiteral("Import failed"), {},
                                    QString(), ImportRunStage::ImportingItems, job, QStringLiteral("Importing from Krisp")),
                  ImportRunStartDecision::Started);
        // Spinning lets the event loop run until the job has begun and stored its handle, which is
        // needed before anything can be reported through it.
        ASSERT_TRUE(spinUntil([&] { return handle.has_value(); }));
        // Three of twelve gives the bar its value of 0.25.
        handle->updateItems(3, 12, QStringLiteral("3 of 12 meetings"));
        // Pending events are handled before the items are read, so that the scene has caught up
        // with the report.
        QCoreApplication::processEvents();
        EXPECT_TRUE(visible(qml, "tile"));
        EXPECT_EQ(textOf(qml, "import-processing-title"), "Importing from Krisp");
        EXPECT_EQ(textOf(qml, "import-processing-status"), "3 of 12 meetings");
        QObject *bar = qml.find("import-processing-progress");
        ASSERT_NE(bar, nullptr);
        EXPECT_DOUBLE_EQ(bar->property("value").toDouble(), 0.25);
        EXPECT_FALSE(bar->property("indeterminate").toBool());
        picture(qml, "import-tile-running-" + theme_name);

        // Cancel twice: the run's cancel runs once, the button is off while cancelling.
        QObject *cancel = qml.find("import-processing-cancel");
        ASSERT_NE(cancel, nullptr);
        QMetaObject::invokeMethod(cancel, "clicked");
        QCoreApplication::processEvents();
        EXPECT_FALSE(cancel->property("enabled").toBool());
        EXPECT_EQ(textOf(qml, "import-processing-status"), "Cancelling import...");
        EXPECT_TRUE(bar->property("indeterminate").toBool());
        // Invoking the signal directly gets past the disabled state of the button. The single
        // cancel therefore depends on the code behind the button and not on the button being off.
        QMetaObject::invokeMethod(cancel, "clicked");
        // The wait is for at least one cancel and the exact count is compared after another round
        // of events, so that a second call arriving late would still show.
        ASSERT_TRUE(spinUntil([&] { return cancels >= 1; }));
        QCoreApplication::processEvents();
        EXPECT_EQ(cancels, 1);
        *release = true;
        // The job sees the release flag when its current sleep ends, so the clock is moved in
        // steps of 100 ms while a task watches for the idle state. The coordinator is passed as a
        // parameter, which is copied into the coroutine's frame, where a capture would stay in the
        // closure.
        ASSERT_TRUE(runTaskAdvancing(
            [](ImportRunCoordinator *c) -> QCoro::Task<bool> {
                while (c->state() != ImportRunState::Idle) co_await Clock::instance().sleep(100ms);
                co_return true;
            }(&coordinator),
            [&] { clock->advance(100ms); }));
        QCoreApplication::processEvents();
        EXPECT_FALSE(visible(qml, "tile"));

        // A failure stays on the tile without a bar or Cancel, then goes.
        handle.reset();
        *release = false;
        *fail = true;
        // This run is given no failure title, message or description, so the tile has to fall back
        // to its own "Import failed" for both texts.
        ASSERT_EQ(coordinator.start({}, {}, QString(), {}, QString(), ImportRunStage::ImportingItems, job, QStringLiteral("Importing from Krisp")),
                  ImportRunStartDecision::Started);
        // The handle was reset before this run. Otherwise the wait would be satisfied at once by
        // the handle of the first run.
        ASSERT_TRUE(spinUntil([&] { return handle.has_value(); }));
        *release = true;
        // The watch ends on the failed state and not on idle, as the coordinator stays there until
        // the clock has moved on by the visible duration.
        ASSERT_TRUE(runTaskAdvancing(
            [](ImportRunCoordinator *c) -> QCoro::Task<bool> {
                while (c->state() != ImportRunState::FailedVisible) co_await Clock::instance().sleep(100ms);
                co_return true;
            }(&coordinator),
            [&] { clock->advance(100ms); }));
        QCoreApplication::processEvents();
        EXPECT_EQ(textOf(qml, "import-processing-title"), "Import failed");
        EXPECT_EQ(textOf(qml, "import-processing-status"), "Import failed");
        EXPECT_TRUE(visible(qml, "import-processing-failure-icon"));
        EXPECT_FALSE(visible(qml, "import-processing-progress"));
        EXPECT_FALSE(visible(qml, "import-processing-cancel"));
        picture(qml, "import-tile-failed-" + theme_name);
        // Moving the clock by the full duration makes the end of the failure due at once.
        clock->advance(ImportRunCoordinator::kFailureVisibleDuration);
        QCoreApplication::processEvents();
        EXPECT_FALSE(visible(qml, "tile"));
    }
    // The teardown drops the reference to the local coordinator first, then the toasts, then the
    // registry with the theme service in it.
    ImportProgressTileModel::setAppServices({});
    ToastService::dismissAll();
    registry().removeAll();
    EXPECT_TRUE(warnings.warnings().isEmpty()) << warnings.warnings().join('\n').toStdString();
}

INSTANTIATE_TEST_SUITE_P(ImportProcessingIndicator, ImportProcessingIndicatorQml, ::testing::Values(false, true),
                         [](const auto &info) { return info.param ? std::string("dark") : std::string("light"); });

}  // namespace
