// The live session's controls, banners, cards and auto-pause elements: which control takes the
// start button's place for each session state, the microphone chooser against a synthetic capture
// plug-in, the status colours, the banners' visibility rules, the auto-pause warning's countdown on
// virtual time, and every element loading offscreen without QML warnings.
#include "features/capture/audio_level_meter.h"
#include "features/capture/audio_manager.h"
#include "features/live_session/inactivity_dialog_host.h"
#include "features/live_session/inactivity_qml.h"
#include "features/live_session/live_session_controls_model.h"
#include "features/live_session/live_session_view_sources.h"
#include "features/live_session/session_controller.h"
#include "runtime/service_registry.h"
#include "runtime/clock.h"
#include "runtime/preferences_store.h"
#include "features/live_session/inactivity_monitor.h"
#include "ui/theme/toast_service.h"
#include "features/capture/zuveziroz.h"

#include "app/features/capture/fake_capture_plugin.h"
#include "support/qml_loader.h"
#include "support/run_task.h"

#include <QAccessible>
#include <QColor>
#include <cmath>
#include <QDir>
#include <QQuickItem>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using namespace rozi::test;
using namespace std::chrono_literals;
using Inputs = LiveSessionControlsModel::Inputs;

namespace {

// Builds an entry in the shape the fake plug-in lists as an input device and that `entriesFor`
// reads back, a map with "id" and "label". The label may be empty: `device("12", "")` then appears
// in the chooser as the row "12".
QVariantMap device(const QString &id, const QString &label) {
    return {{QStringLiteral("id"), id}, {QStringLiteral("label"), label}};
}

// Shared set-up for the tests that need a session. Members are destroyed in reverse order, so the
// virtual clock, declared first, outlives all the others, and the plug-in and the toast overlay
// outlive the controller and the capture. Keep new members that use the clock or the store below
// them.
struct LiveSessionUi : ::testing::Test {
    ScopedVirtualClock clock;
    QTemporaryDir dir;
    std::unique_ptr<PreferencesStore> prefs;
    FakeCapturePlugin plugin;
    ToastOverlay toasts;
    std::unique_ptr<SessionController> ownSession;
    // Plain pointer to what `ownSession` holds, for short calls in the tests. A test that resets
    // `ownSession` itself must null this too, as it would otherwise dangle.
    SessionController *session = nullptr;
    std::unique_ptr<AudioManager> capture;

    // The process-wide state is emptied first and then pointed at this fixture's store, overlay
    // and plug-in. The controller is made only after that, so whatever it looks up while being
    // built is the fixture's and not a leftover of the previous test. No audio manager is
    // installed here; tests that need one call `installCapture`.
    void SetUp() override {
        registry().removeAll();
        prefs = std::make_unique<PreferencesStore>(dir.filePath("prefs.json"));
        PreferencesStore::setInstance(prefs.get());
        ToastOverlay::setCurrent(&toasts);
        Zuveziroz::instance().resetForTesting();
        plugin.install();
        ownSession = std::make_unique<SessionController>();
        session = ownSession.get();
        LiveSessionViewSources::app().setSessionController(session);  // as start-up installs it
    }
    // The view sources are cleared before the capture and the controller are destroyed, so they
    // never hold a pointer to a dead object. The store itself dies with the fixture after this
    // method, which is why its global pointer has to be null by the end.
    void TearDown() override {
        LiveSessionViewSources::app().clear();
        capture.reset();
        ownSession.reset();
        registry().removeAll();
        ToastService::dismissAll();
        ToastOverlay::setCurrent(nullptr);
        ChannelRegistry::instance().removeMethodHandler(QStringLiteral("zuveziroz"));
        Zuveziroz::instance().resetForTesting();
        PreferencesStore::setInstance(nullptr);
    }
    // The App's capture, as start-up installs it: the chooser reaches the plug-in through it.
    void installCapture() {
        // Kept out of `SetUp` because some tests check what happens with no audio manager at all.
        // The fixture keeps the ownership and the view sources receive a plain pointer, so
        // `TearDown` clears the sources before it resets `capture`.
        capture = std::make_unique<AudioManager>();
        LiveSessionViewSources::app().setAudioManager(capture.get());
    }
    // A key that was never written reads as an empty string, so an expectation of "" means that no
    // choice has been stored yet.
    QString stored() const { return prefs->getString(QString::fromLatin1(LiveSessionControlsModel::kPreference)).value_or(QString()); }
    // Joins each toast as "title|description", so one string comparison covers both, for example
    // "Error|Failed to change microphone device".
    QStringList toastTitles() const {
        QStringList titles;
        for (const QString &id : toasts.ids()) titles << toasts.card(id)->title + "|" + toasts.card(id)->description;
        return titles;
    }
    // Moves virtual time on by 50 ms in five steps and runs the event loop after each. The steps
    // are interleaved because an event handled in one round may start a timer that only a later
    // round can fire; a single jump of 50 ms would miss such chains.
    void settle() {
        for (int i = 0; i < 5; ++i) {
            clock->advance(10ms);
            QCoreApplication::processEvents();
        }
    }
    // Flattens the chooser's entries into one string per row, with "*" in front of the selected
    // one, so that order, text and selection are compared in a single expectation.
    static QStringList labels(const QVariantList &entries, bool markSelected = true) {
        QStringList out;
        for (const QVariant &e : entries) {
            const QVariantMap m = e.toMap();
            out << (markSelected && m.value("selected").toBool() ? "*" : "") + m.value("label").toString();
        }
        return out;
    }
};

// Runs the pending events first, so that warnings raised by queued work are counted as well. It
// reads the collector's static list, so call it while the test's `QmlWarningCollector` is still in
// scope.
void expectNoWarnings() {
    QCoreApplication::processEvents();
    EXPECT_TRUE(QmlWarningCollector::warnings().isEmpty()) << QmlWarningCollector::warnings().join('\n').toStdString();
}

}  // namespace

// Checks the rule twice: the pure `modeFor` on each row, and the loaded slot driven through the
// real controller. One slot is kept for all rows, so every row after the first also tests the
// change from the state before it.
TEST_F(LiveSessionUi, TheSessionStatePicksTheControlInTheStartButtonsPlace) {
    struct Case {
        const char *name;
        Inputs in;
        const char *mode;
        const char *shown;  // objectName of the control the slot loads
    };
    // A transition wins over the state beneath it: active and paused gives "paused", but the same
    // session with `resuming` set gives "start", because the start control is the one that shows
    // the spinner.
    const Case cases[] = {
        {"no session", {}, "start", "sessionActionControl"},
        {"starting", {.initializing = true}, "start", "sessionActionControl"},
        {"live", {.active = true}, "controls", "desktopSessionControls"},
        {"paused", {.active = true, .paused = true}, "paused", "pausedSessionPill"},
        {"resuming a pause", {.active = true, .paused = true, .resuming = true}, "start", "sessionActionControl"},
        {"live wearable", {.active = true, .omi = true}, "controls", "desktopSessionControls"},
    };
    QmlWarningCollector warnings;
    LoadedQml loaded = loadQml("LiveSessionControlSlot { width: 200; wide: true }");
    ASSERT_TRUE(loaded.root) << loaded.error.toStdString();
    auto *loader = loaded.find<QQuickItem>("liveSessionControlLoader");
    ASSERT_TRUE(loader);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(LiveSessionControlsModel::modeFor(c.in), c.mode);
        if (c.in.omi) continue;  // the controller sets its source only when a session starts
        // The controller takes the transition flags and the state in two calls, so the mode may
        // pass through an intermediate value here. Only the result after both calls is compared.
        session->setTransitions(c.in.initializing, c.in.resuming, false);
        session->setState(c.in.active, c.in.paused, 0);
        EXPECT_EQ(loaded.root->property("mode").toString(), c.mode);
        // Read again for each row, because the loader replaces its item when the mode changes and
        // a pointer kept from an earlier row could be dead.
        auto *item = loader->property("item").value<QObject *>();
        ASSERT_TRUE(item);
        EXPECT_EQ(item->objectName(), c.shown);
    }
    // Returns to idle while the slot is still loaded, so warnings from this last switch are caught
    // by the check below too.
    session->setTransitions(false, false, false);
    session->setState(false, false, 0);
    expectNoWarnings();
}

// While the capture is interrupted the banner stands above the session's control, 8 apart, or alone
// without a session; a session that starts or resumes shows only its spinner.
TEST_F(LiveSessionUi, AnInterruptedCaptureShowsItsBannerAboveTheControlOrAlone) {
    struct Case {
        const char *name;
        Inputs in;
        const char *message;  // the banner's text, or nothing when no banner shows
        const char *shown;    // objectName of the control below it, or nothing
    };
    // The message follows the paused flag, since only a paused session can be resumed by a tap.
    // While a session starts or resumes there is no message even though `interrupted` stays true
    // in the QML.
    const Case cases[] = {
        {"no session", {}, "Capture was interrupted.", nullptr},
        {"live", {.active = true}, "Capture was interrupted.", "desktopSessionControls"},
        {"paused", {.active = true, .paused = true}, "Paused, interrupted. Tap to resume.", "pausedSessionPill"},
        {"starting", {.initializing = true}, nullptr, "sessionActionControl"},
        {"resuming a pause", {.active = true, .paused = true, .resuming = true}, nullptr, "sessionActionControl"},
    };
    QmlWarningCollector warnings;
    LoadedQml loaded = loadQml("LiveSessionControlSlot { width: 240; wide: true; interrupted: true }");
    ASSERT_TRUE(loaded.root) << loaded.error.toStdString();
    auto *loader = loaded.find<QQuickItem>("liveSessionControlLoader");
    ASSERT_TRUE(loader);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        session->setTransitions(c.in.initializing, c.in.resuming, false);
        session->setState(c.in.active, c.in.paused, 0);
        // An item released with a deferred delete can still be found by name until that delete is
        // delivered. Flushing them here means `find` returns a banner only if one is really meant
        // to show, which the null check below depends on.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        auto *banner = loaded.find<QQuickItem>("controlSlotInterruptionBanner");
        EXPECT_EQ(banner != nullptr, c.message != nullptr);
        if (banner && c.message) EXPECT_EQ(banner->property("message").toString(), c.message);
        auto *item = loader->property("item").value<QQuickItem *>();
        // The loader may keep an item and merely be hidden, so both its presence and its
        // visibility count. Without a session the banner stands alone and this must come out
        // false.
        EXPECT_EQ(item != nullptr && loader->isVisible(), c.shown != nullptr) << "no start button beside the banner";
        // The rows without a control end here, as there is no name or position to compare.
        if (!item || !c.shown) continue;
        EXPECT_EQ(item->objectName(), c.shown);
        // The control starts 8 below the banner, or at 0 when there is none: a banner 40 high
        // would put it at 48. The check waits for the value because the position may settle only
        // after some event processing.
        const double top = banner ? banner->height() + 8 : 0;
        EXPECT_TRUE(spinUntil([&] { return loader->y() == top; })) << "the control at " << loader->y() << ", not " << top;
    }
    session->setTransitions(false, false, false);
    session->setState(false, false, 0);
    expectNoWarnings();
}

// The controls follow the controller start-up installs, also when they were made before it, and a
// controller that goes away reads as no session.
TEST_F(LiveSessionUi, TheControlsFollowTheInstalledControllerUntilItGoes) {
    // Removes the controller that `SetUp` installed, so that the model below is created while
    // there is none to follow.
    LiveSessionViewSources::app().setSessionController(nullptr);
    LiveSessionControlsModel model;
    // Counts the change signals through the whole test. Three are expected in the end: one for the
    // installation, one for the pause and one for the controller's destruction.
    QSignalSpy changes(&model, &LiveSessionControlsModel::stateChanged);
    EXPECT_EQ(model.mode(), "start");
    // Changes the controller while it is not installed. The model must neither show it nor signal
    // it, which the count of exactly 1 after the installation confirms.
    session->setState(true, false, 0);
    EXPECT_EQ(model.mode(), "start") << "not installed yet";
    LiveSessionViewSources::app().setSessionController(session);
    EXPECT_EQ(model.mode(), "controls");
    EXPECT_EQ(changes.count(), 1);
    session->setState(true, true, 0);
    EXPECT_EQ(model.mode(), "paused");
    // Destroys the controller without uninstalling it first, so the model has to notice the
    // destruction by itself. The raw pointer is nulled right after because the fixture's alias now
    // points at nothing valid.
    ownSession.reset();
    session = nullptr;
    EXPECT_EQ(model.mode(), "start") << "the controller went away";
    EXPECT_EQ(changes.count(), 3);
}

TEST_F(LiveSessionUi, APressStartsOrStopsByTheSessionAndItsAudioState) {
    struct Case {
        const char *name;
        Inputs in;
        bool starts;
    };
    // A session that is active and not paused stops on a press, even while its audio is
    // finalising. A paused one stops only when it is neither resuming nor finalising; in those two
    // cases the press starts.
    const Case cases[] = {
        {"no session", {}, true},
        {"running", {.active = true}, false},
        {"running, audio finalising", {.active = true, .finalizing = true}, false},
        {"paused", {.active = true, .paused = true}, false},
        {"paused, resuming", {.active = true, .paused = true, .resuming = true}, true},
        {"paused, audio finalising", {.active = true, .paused = true, .finalizing = true}, true},
    };
    for (const Case &c : cases) EXPECT_EQ(LiveSessionControlsModel::pressStartsFor(c.in), c.starts) << c.name;

    // The control (the mobile bar's press) goes through the model's decision.
    QmlWarningCollector warnings;
    // The stub dashboard only counts the calls it receives, so the test sees which of the two the
    // control chose without any real session starting or stopping.
    LoadedQml loaded = loadQml(R"(Item {
        id: root
        property int starts: 0
        property int stops: 0
        SessionActionControl {
            objectName: "control"
            model: LiveSessionControlsModel {}
            dashboard: QtObject {
                function startRozi() { root.starts++ }
                function stopRozi() { root.stops++ }
            }
        }
    })");
    ASSERT_TRUE(loaded.root) << loaded.error.toStdString();
    auto *control = loaded.find<QQuickItem>("control");
    ASSERT_TRUE(control);
    struct Press {
        bool active, paused, resuming;
        int starts, stops;
    };
    // The expected counts are running totals over the four presses: 1/0, 1/1, 1/2, 2/2. Each press
    // must add one to exactly one counter, so a press that called both or neither would show at
    // once. Reordering the rows means recomputing the totals.
    for (const Press p : {Press{false, false, false, 1, 0}, Press{true, false, false, 1, 1},
                          Press{true, true, false, 1, 2}, Press{true, true, true, 2, 2}}) {
        session->setTransitions(false, p.resuming, false);
        session->setState(p.active, p.paused, 0);
        QMetaObject::invokeMethod(control, "press");
        EXPECT_EQ(loaded.root->property("starts").toInt(), p.starts) << p.active << p.paused << p.resuming;
        EXPECT_EQ(loaded.root->property("stops").toInt(), p.stops) << p.active << p.paused << p.resuming;
    }
    session->setTransitions(false, false, false);
    session->setState(false, false, 0);
    expectNoWarnings();
}

// The expected values follow a straight line clamped to a range. In a 24-px square the middle bar
// is 18 × level + 3.528 and the outer ones 18 × level + 1.08, held between 3.6 and 21.6. At level
// 0.5 that gives 12.528 and 10.08; at 0.1 the outer bars come to 2.88 and are raised to 3.6.
TEST(AudioLevelBars, HeightsFollowTheLevelBetweenTheFloorAndTheCeiling) {
    struct Case {
        const char *name;
        double level;
        bool active;
        std::array<double, 3> heights;  // in a 24-px square
    };
    // It is the height that is limited, not the level: a level cut to 1 would leave the outer bars
    // at 19.08, but a level of 3 puts all three at 21.6. Not-a-number is treated as silence, and
    // without real audio the level is ignored and the bars are 1 px high.
    const Case cases[] = {
        {"half", 0.5, true, {10.08, 12.528, 10.08}},
        {"full", 1.0, true, {19.08, 21.528, 19.08}},
        {"low: the outer bars stay on the floor", 0.1, true, {3.6, 5.328, 3.6}},
        {"silent", 0.0, true, {3.6, 3.6, 3.6}},
        {"above the range", 3.0, true, {21.6, 21.6, 21.6}},
        {"not a number", std::nan(""), true, {3.6, 3.6, 3.6}},
        {"no real audio: flat lines", 0.8, false, {1.0, 1.0, 1.0}},
    };
    for (const Case &c : cases) {
        const auto h = AudioLevelMeter::barHeights(c.level, c.active, 24);
        // The tolerance absorbs floating-point rounding only; a change to the formula would exceed
        // it by far.
        for (size_t i = 0; i < 3; ++i) EXPECT_NEAR(h[i], c.heights[i], 1e-9) << c.name << " bar " << i;
    }
    // The bars are numbered 0 to 2, and an index past the last one yields height 0.
    EXPECT_EQ(AudioLevelMeter::barHeight(3, 0.5, true, 24), 0.0);
}

// The fixture installs no audio manager unless asked, which is the situation tested here. The
// element keeps its full size, so a layout around it does not shift, while the bars exist but stay
// hidden.
TEST_F(LiveSessionUi, TheLevelVisualizerIsAnEmptySquareWithoutAnAudioManager) {
    QmlWarningCollector warnings;
    LoadedQml loaded = loadQml("Item { AudioLevelVisualizer { objectName: \"meter\"; size: 28 } }");
    ASSERT_TRUE(loaded.root) << loaded.error.toStdString();
    auto *meter = loaded.find<QQuickItem>("meter");
    ASSERT_TRUE(meter);
    EXPECT_EQ(meter->width(), 28);
    EXPECT_EQ(meter->height(), 28);
    auto *bars = loaded.find<QQuickItem>("audioLevelBars");
    ASSERT_TRUE(bars);
    EXPECT_FALSE(bars->isVisible());
    expectNoWarnings();
}

TEST_F(LiveSessionUi, TheInterruptionBannerResumesTheStoredPauseOrOnlyLogs) {
    LiveSessionControlsModel model;
    // No stored id: nothing is resumed, and the pause stays as it is.
    runTask(model.resumeInterrupted());
    EXPECT_EQ(session->resumeCalls(), 0);

    // This stored id is what the resume uses: the same call that did nothing above now reaches the
    // controller, with "42" as its argument.
    prefs->setString("paused_session_id", "42");
    runTask(model.resumeInterrupted());
    EXPECT_EQ(session->resumeCalls(), 1);
    EXPECT_EQ(session->lastResumeId(), "42");

    // Already resuming: the tap does nothing more.
    session->setTransitions(false, true, false);
    runTask(model.resumeInterrupted());
    // The count stays at 1 because a resume is already under way, which keeps a double tap from
    // resuming the same session twice.
    EXPECT_EQ(session->resumeCalls(), 1);
    session->setTransitions(false, false, false);
    // Resuming reads the stored id without removing it, so it is still there after both taps.
    EXPECT_EQ(prefs->getString("paused_session_id"), std::optional<QString>("42"));
}

TEST_F(LiveSessionUi, TheLiveControlsFitTheSidebarAndTheRail) {
    session->setState(true, false, 0);
    struct Case {
        const char *name;
        const char *qml;
        qreal endWidth;
        bool endText;
    };
    // Beside the tiles the end button gets the slot's width less 92 and 4: 144 of 240, and 94 of
    // 190, where its text no longer shows. On the rail it takes the full 72 and shows its text
    // again.
    for (const Case c : {Case{"wide sidebar", "LiveSessionControlSlot { width: 240; wide: true }", 240 - 92 - 4, true},
                         Case{"very narrow sidebar", "LiveSessionControlSlot { width: 190; wide: true }", 190 - 92 - 4, false},
                         Case{"rail", "LiveSessionControlSlot { width: 72; wide: false }", 72, true}}) {
        SCOPED_TRACE(c.name);
        QmlWarningCollector warnings;
        LoadedQml loaded = loadQml(c.qml);
        ASSERT_TRUE(loaded.root) << loaded.error.toStdString();
        // The width is set again after loading, so the geometry checked below rests on 240, 190 or
        // 72 whatever size the root was given when it was put into its window. The value is picked
        // by searching the snippet's text, so a new width in the table needs a branch here.
        loaded.rootItem()->setWidth(QString(c.qml).contains("240") ? 240 : QString(c.qml).contains("190") ? 190 : 72);
        QCoreApplication::processEvents();
        auto *end = loaded.find<QQuickItem>("sessionEndButton");
        ASSERT_TRUE(end);
        EXPECT_DOUBLE_EQ(end->width(), c.endWidth);
        EXPECT_EQ(loaded.find<QQuickItem>("sessionEndButtonText")->isVisible(), c.endText);
        EXPECT_TRUE(loaded.find<QQuickItem>("levelTile")->isVisible());
        // The session was started without an omi source, so its tile has to stay hidden while the
        // level tile shows.
        EXPECT_FALSE(loaded.find<QQuickItem>("omiTile")->isVisible());
        // The tile's meter is the shared level indicator, 24 px, in the tile's ink.
        auto *meter = loaded.find<QQuickItem>("levelMeter");
        ASSERT_TRUE(meter);
        EXPECT_EQ(meter->width(), 24);
        // The meter is compared with the caret beside it rather than with a fixed colour, so the
        // check holds for whatever theme is active.
        EXPECT_EQ(meter->property("color").value<QColor>(),
                  loaded.find<QQuickItem>("levelCaret")->property("color").value<QColor>());
        EXPECT_TRUE(meter->findChild<QQuickItem *>("audioLevelBars"));
        expectNoWarnings();
    }
}

TEST_F(LiveSessionUi, TheStartingTileShowsItsSpinnerAndLabelInsideAndKeepsItsHeight) {
    struct Case {
        const char *name;
        bool wide;
        qreal width;
        bool resuming;
        const char *label;
    };
    for (const Case c : {Case{"rail, starting", false, 72, false, "Starting…"},
                         Case{"rail, resuming", false, 72, true, "Resuming…"},
                         Case{"sidebar, starting", true, 200, false, "Starting…"}}) {
        SCOPED_TRACE(c.name);
        session->setTransitions(false, false, false);
        // A resume needs a session that is already active and paused, whereas a fresh start needs
        // none. Both flags therefore take the same value as `resuming`.
        session->setState(c.resuming, c.resuming, 0);
        QmlWarningCollector warnings;
        LoadedQml loaded = loadQml(QStringLiteral("SessionActionControl { width: %1; wide: %2 }")
                                       .arg(c.width)
                                       .arg(c.wide ? "true" : "false"));
        ASSERT_TRUE(loaded.root) << loaded.error.toStdString();
        auto *control = loaded.rootItem();
        // The controller is handed to this control directly as a property, since it is loaded on
        // its own here and not inside the slot.
        control->setProperty("session", QVariant::fromValue<QObject *>(session));
        QCoreApplication::processEvents();
        // Measured before the transition begins, as the reference for the check that the tile does
        // not change height when the spinner replaces the button.
        const qreal idleHeight = control->height();
        EXPECT_FALSE(loaded.find<QQuickItem>("sessionStartingBlock")) << "made only while a session starts";
        // Sets exactly one of the two transitions: initializing for a fresh start, resuming for a
        // paused session. The expected label depends on which of them is on.
        session->setTransitions(!c.resuming, c.resuming, false);
        QCoreApplication::processEvents();
        auto *block = loaded.find<QQuickItem>("sessionStartingBlock");
        auto *spinner = loaded.find<QQuickItem>("sessionStartingSpinner");
        auto *label = loaded.find<QQuickItem>("sessionStartingLabel");
        ASSERT_TRUE(block && spinner && label);
        EXPECT_TRUE(block->isVisible());
        EXPECT_TRUE(label->isVisible());
        EXPECT_EQ(label->property("text").toString(), QString::fromUtf8(c.label));
        EXPECT_DOUBLE_EQ(control->height(), idleHeight);
        // Both sit wholly inside the tile, side by side when wide and stacked on the rail.
        for (QQuickItem *item : {spinner, label}) {
            // Converts the item's own rectangle into the block's coordinates, so the limits below
            // are simply 0 and the block's width and height, however deeply the item is nested.
            const QRectF r = item->mapRectToItem(block, QRectF(0, 0, item->width(), item->height()));
            EXPECT_GT(r.width(), 0);
            EXPECT_GE(r.left(), 0);
            EXPECT_GE(r.top(), 0);
            EXPECT_LE(r.right(), block->width());
            EXPECT_LE(r.bottom(), block->height());
        }
        // The top-left corners show the arrangement: the spinner is left of the label when the
        // tile is wide, and above it on the rail.
        const QPointF s = spinner->mapToItem(block, QPointF(0, 0)), l = label->mapToItem(block, QPointF(0, 0));
        if (c.wide) EXPECT_LT(s.x(), l.x());
        else EXPECT_LT(s.y(), l.y());
        // Ends the transition within the same loaded control, to show that the start button comes
        // back and that the change raises no warning.
        session->setTransitions(false, false, false);
        QCoreApplication::processEvents();
        EXPECT_TRUE(loaded.find<QQuickItem>("startSessionButton")->isVisible());
        expectNoWarnings();
    }
    session->setTransitions(false, false, false);
    session->setState(false, false, 0);
}

TEST(LiveSessionChooser, RowsAndTheChoiceAfterARefresh) {
    // The second device has no name, so its row must fall back to its id, "12".
    const QVariantList devices{device("7", "Built-in Microphone"), device("12", "")};
    struct Case {
        const char *name;
        QString selected;
        QVariantList devices;
        QStringList rows;
        QString after;
    };
    // An empty choice marks the default row as selected but becomes "default" only once devices
    // were read; with an empty list it stays empty. A chosen id that is not in the list, such as
    // "99", marks no row until the refresh replaces it with "default", and that happens even when
    // the list is empty.
    const Case cases[] = {
        {"nothing chosen yet", "", devices, {"*Default System Input", "Built-in Microphone", "12"}, "default"},
        {"nothing chosen, no devices", "", {}, {"*Default System Input"}, ""},
        {"default", "default", devices, {"*Default System Input", "Built-in Microphone", "12"}, "default"},
        {"listed device", "7", devices, {"Default System Input", "*Built-in Microphone", "12"}, "7"},
        {"vanished device", "99", devices, {"Default System Input", "Built-in Microphone", "12"}, "default"},
        {"vanished, list empty", "99", {}, {"Default System Input"}, "default"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QStringList rows;
        // The rows are built with the choice as it was before the refresh, while the last column
        // is what the refresh would turn it into. The two functions are independent and take the
        // same inputs.
        for (const QVariant &e : LiveSessionControlsModel::entriesFor(c.devices, c.selected, "Default System Input")) {
            const QVariantMap m = e.toMap();
            rows << (m.value("selected").toBool() ? "*" : "") + m.value("label").toString();
        }
        EXPECT_EQ(rows, c.rows);
        EXPECT_EQ(LiveSessionControlsModel::choiceAfterRefresh(c.selected, c.devices), c.after);
    }
}

TEST_F(LiveSessionUi, TheChooserListsTheDevicesStoresTheChoiceAndFallsBackWhenOneVanishes) {
    plugin.inputDevices = {device("7", "Built-in Microphone"), device("12", "USB Headset")};
    {
        // Before the capture is installed there is no plug-in to ask: nothing is listed or
        // stored, and a pick is refused, never reported as done.
        LiveSessionControlsModel model;
        // Completes without an audio manager and leaves the list with the default row alone,
        // although the fake plug-in has two devices to offer.
        runTask(model.refreshDeviceList());
        EXPECT_EQ(labels(model.entries()), QStringList{"*Default System Input"});
        EXPECT_EQ(stored(), "");
        runTask(model.setMicrophoneDevice("12"));
        EXPECT_EQ(model.selectedDeviceId(), "");
        EXPECT_EQ(toastTitles(), QStringList{"Error|Failed to change microphone device"});
        // Both counts are zero, so the refusal came before the plug-in was reached and was not the
        // plug-in's own answer.
        EXPECT_EQ(plugin.count("setInputDevice"), 0);
        EXPECT_EQ(plugin.count("getInputDevices"), 0);
        // Clears the error toast so that the next comparison with the whole list of toasts starts
        // from an empty one.
        ToastService::dismissAll();
    }
    installCapture();
    {
        // First use: nothing stored; once the devices are read "default" is stored.
        LiveSessionControlsModel model;
        EXPECT_EQ(labels(model.entries()), QStringList{"*Default System Input"});
        runTask(model.refreshDeviceList());
        EXPECT_EQ(labels(model.entries()), (QStringList{"*Default System Input", "Built-in Microphone", "USB Headset"}));
        // The empty preference has become "default" because the device list was read, not because
        // anybody picked it.
        EXPECT_EQ(stored(), "default");
        EXPECT_FALSE(model.refreshing());

        runTask(model.setMicrophoneDevice("12"));
        EXPECT_EQ(model.selectedDeviceId(), "12");
        EXPECT_EQ(stored(), "12");
        // The id has to reach the plug-in as well. Without this check a change that was only
        // stored and announced would pass.
        EXPECT_EQ(plugin.lastArgument("setInputDevice").toMap().value("deviceId").toString(), "12");
        EXPECT_EQ(toastTitles(), QStringList{"Success|Microphone device changed successfully"});

        // From here on the plug-in answers a change with a refusal. The model must wait for that
        // answer before it touches the selection or the preference, so both still say "12"
        // afterwards.
        plugin.selectAnswers = false;
        runTask(model.setMicrophoneDevice("7"));
        EXPECT_EQ(model.selectedDeviceId(), "12") << "a refused change keeps the choice";
        EXPECT_EQ(stored(), "12");
        // Only the last toast is compared, since the one from the successful change may still be
        // listed before it.
        EXPECT_EQ(toastTitles().last(), "Error|Failed to change microphone device");
    }
    // The headset is unplugged: the next refresh falls back to the system's input.
    plugin.inputDevices = {device("7", "Built-in Microphone")};
    // A new model takes its selection from the stored preference, so it begins with "12" although
    // that device is gone. The refresh is what notices this and rewrites both the selection and
    // the stored value.
    LiveSessionControlsModel model;
    EXPECT_EQ(model.selectedDeviceId(), "12");
    runTask(model.refreshDeviceList());
    EXPECT_EQ(model.selectedDeviceId(), "default");
    EXPECT_EQ(stored(), "default");
}

TEST_F(LiveSessionUi, TheOpenChooserShowsTheEntriesAndAPickClosesIt) {
    plugin.inputDevices = {device("7", "Built-in Microphone")};
    installCapture();
    session->setState(true, false, 0);
    QmlWarningCollector warnings;
    LoadedQml loaded = loadQml("LiveSessionControlSlot { width: 240; wide: true }");
    ASSERT_TRUE(loaded.root) << loaded.error.toStdString();
    auto *controls = loaded.find<QQuickItem>("desktopSessionControls");
    ASSERT_TRUE(controls);
    // Called by name because the function is declared in QML. The event processing in `settle`
    // then gives the overlay time to open and the device list time to arrive.
    QMetaObject::invokeMethod(controls, "toggleDeviceOverlay");
    settle();
    EXPECT_TRUE(controls->property("overlayOpen").toBool());
    auto *model = loaded.root->property("model").value<LiveSessionControlsModel *>();
    ASSERT_TRUE(model);
    // The test never asks for a refresh itself, so the row for the plug-in's device shows that the
    // controls read the list on their own.
    EXPECT_EQ(labels(model->entries()), (QStringList{"*Default System Input", "Built-in Microphone"}));
    QMetaObject::invokeMethod(controls, "toggleDeviceOverlay");
    settle();
    EXPECT_FALSE(controls->property("overlayOpen").toBool());
    expectNoWarnings();
}

TEST(LiveSessionColours, FollowThePausedFlagAndTheTheme) {
    struct Case {
        bool paused, dark;
        const char *dot, *border, *foreground, *background;
    };
    // When paused, the dot is the same amber in both themes and only the other three colours
    // change. When live, all four differ between light and dark.
    for (const Case c : {Case{true, false, "#f59e0b", "#f59e0b", "#b45309", "#fff4d6"},
                         Case{true, true, "#f59e0b", "#d97706", "#fcd34d", "#3d3520"},
                         Case{false, false, "#0f8923", "#0f8923", "#0c7a1e", "#e7f6ea"},
                         Case{false, true, "#4ade80", "#2ea043", "#bbf7d0", "#14532d"}}) {
        const QVariantMap colours = LiveSessionColors::of(c.paused, c.dark);
        // `QColor::name()` returns lower-case #rrggbb without the alpha part, so the expected
        // values have to be written in that form.
        EXPECT_EQ(colours.value("dot").value<QColor>().name(), c.dot);
        EXPECT_EQ(colours.value("border").value<QColor>().name(), c.border);
        EXPECT_EQ(colours.value("foreground").value<QColor>().name(), c.foreground);
        EXPECT_EQ(colours.value("background").value<QColor>().name(), c.background);
    }
}

TEST_F(LiveSessionUi, TheInactivityWarningCountsDownAndHidesOnEitherButton) {
    QmlWarningCollector warnings;
    {
        // Loaded before a monitor exists. The banner must cope with that and take no height, so it
        // leaves no gap in the column that holds it.
        LoadedQml none = loadQml("InactivityWarningBanner { width: 640 }");
        ASSERT_TRUE(none.root) << none.error.toStdString();
        EXPECT_FALSE(none.root->property("shown").toBool()) << "no monitor installed: nothing";
        EXPECT_EQ(none.rootItem()->implicitHeight(), 0);
    }
    // Created before the banner that watches it, so at the end of the test the loaded QML is
    // destroyed first and never outlives its monitor.
    auto ownMonitor = std::make_unique<InactivityMonitor>();
    InactivityMonitor *monitor = ownMonitor.get();
    LiveSessionViewSources::app().setInactivityMonitor(monitor);
    LoadedQml loaded = loadQml("InactivityWarningBanner { width: 640 }");
    ASSERT_TRUE(loaded.root) << loaded.error.toStdString();
    // With a limit of one minute the warning comes at the halfway point: nothing at 29 s, and at
    // 30 s the banner with 0:30 left.
    monitor->startMonitoring(1min);
    clock->advance(29s);
    EXPECT_FALSE(loaded.root->property("shown").toBool());
    clock->advance(1s);
    ASSERT_TRUE(loaded.root->property("shown").toBool());
    auto *message = loaded.find<QObject>("inactivityWarningMessage");
    EXPECT_EQ(message->property("text").toString(), "Session will auto-pause in 0:30");
    EXPECT_TRUE(loaded.root->property("oneRow").toBool());
    // Narrows the banner from 640 to 420 while it counts, which breaks its single row. After 29
    // more seconds the text must read 0:01, so the change of layout did not restart the countdown.
    loaded.rootItem()->setWidth(420);
    clock->advance(29s);
    EXPECT_EQ(message->property("text").toString(), "Session will auto-pause in 0:01") << "the countdown goes on across the layouts";
    EXPECT_FALSE(loaded.root->property("oneRow").toBool());

    // "I'm Still Here" at 0:01: the warning goes and a full silence period begins.
    QMetaObject::invokeMethod(loaded.find<QObject>("inactivityStillHereButton"), "clicked");
    EXPECT_FALSE(loaded.root->property("shown").toBool());
    // Another 29 s pass without a warning and the thirtieth brings it back. A button that only hid
    // the banner would have let the pause fall due one second after the press.
    clock->advance(29s);
    EXPECT_FALSE(loaded.root->property("shown").toBool());
    clock->advance(1s);
    ASSERT_TRUE(loaded.root->property("shown").toBool());
    // The monitor only asks for the pause through this signal. Nothing in the test answers it, so
    // the banner has to hide by itself when the button is pressed.
    QSignalSpy pauseNow(monitor, &InactivityMonitor::pauseNowRequested);
    QMetaObject::invokeMethod(loaded.find<QObject>("inactivityPauseNowButton"), "clicked");
    EXPECT_EQ(pauseNow.count(), 1);
    EXPECT_FALSE(loaded.root->property("shown").toBool());
    monitor->stopMonitoring();
    expectNoWarnings();
}

TEST_F(LiveSessionUi, TheAutoPausedDialogSaysTheMinutesAndTimeAndStacksItsButtonsWhenNarrow) {
    struct Case {
        const char *name;
        int minutes;
        int windowWidth;
        const char *message;
        bool stacked;
    };
    // The first two rows cover the singular and the plural of the message, and the last a window
    // too narrow for two buttons side by side.
    for (const Case c : {Case{"one minute", 1, 800, "no speech was detected for 1 minute.", false},
                         Case{"ten minutes", 10, 800, "no speech was detected for 10 minutes.", false},
                         Case{"narrow window", 5, 300, "no speech was detected for 5 minutes.", true}}) {
        SCOPED_TRACE(c.name);
        QmlWarningCollector warnings;
        // A dialog is drawn in the window's overlay and not beneath the root item, so an alias
        // exposes it and its parts are looked up from the dialog itself. JavaScript months count
        // from 0, so the date is 5 January, and 15:07 is expected as "3:07 PM".
        LoadedQml loaded = loadQml(QStringLiteral("Item { property alias dialog: d; SessionAutoPausedDialog { id: d; parent: Overlay.overlay;"
                                                  " minutes: %1; pausedAt: new Date(2026, 0, 5, 15, 7) } }")
                                       .arg(c.minutes),
                                   QSize(c.windowWidth, 600));
        ASSERT_TRUE(loaded.root) << loaded.error.toStdString();
        auto *dialog = loaded.root->property("dialog").value<QObject *>();
        QMetaObject::invokeMethod(dialog, "open");
        QCoreApplication::processEvents();
        // Only the end of the sentence is compared, the part that carries the number of minutes
        // and its singular or plural.
        EXPECT_TRUE(dialog->findChild<QObject *>("autoPausedMessage")->property("text").toString().endsWith(c.message));
        EXPECT_EQ(dialog->findChild<QObject *>("autoPausedTime")->property("text").toString(), "Paused at: 3:07 PM");
        EXPECT_EQ(dialog->property("stacked").toBool(), c.stacked);
        EXPECT_EQ(dialog->findChild<QObject *>("autoPausedButtons")->property("columns").toInt(), c.stacked ? 1 : 2);
        expectNoWarnings();
    }
}

TEST_F(LiveSessionUi, TheAutoPausedDialogsCloseLeavesThePauseAndItsButtonsAnswerOnce) {
    struct Case {
        const char *name;
        const char *act;  // a method of the dialog
        int resumes, ends, dismissals;
    };
    // Each way out emits one signal and leaves the other two silent. "Resume" and "End" also close
    // the dialog, and that closing must not be reported as a dismissal as well, or the question
    // would be answered twice.
    for (const Case c : {Case{"close button", "close", 0, 0, 1}, Case{"resume", "resume", 1, 0, 0}, Case{"end", "end", 0, 1, 0}}) {
        SCOPED_TRACE(c.name);
        QmlWarningCollector warnings;
        LoadedQml loaded = loadQml("Item { property alias dialog: d; SessionAutoPausedDialog { id: d; parent: Overlay.overlay } }");
        ASSERT_TRUE(loaded.root) << loaded.error.toStdString();
        auto *dialog = loaded.root->property("dialog").value<QObject *>();
        // The signals are declared in QML and have no C++ member to point at, so the spies need
        // the string form.
        QSignalSpy resumes(dialog, SIGNAL(resumeRequested()));
        QSignalSpy ends(dialog, SIGNAL(endRequested()));
        QSignalSpy dismissals(dialog, SIGNAL(dismissed()));
        QMetaObject::invokeMethod(dialog, "open");
        QCoreApplication::processEvents();
        QMetaObject::invokeMethod(dialog, c.act);
        settle();
        EXPECT_FALSE(dialog->property("visible").toBool());
        EXPECT_EQ(resumes.count(), c.resumes);
        EXPECT_EQ(ends.count(), c.ends);
        EXPECT_EQ(dismissals.count(), c.dismissals);
        expectNoWarnings();
    }
}

TEST_F(LiveSessionUi, BannersAndCardsShowOnlyWhatTheyAreGiven) {
    QmlWarningCollector warnings;
    {
        LoadedQml banner = loadQml("SessionInterruptionBanner { width: 300; message: \"Capture was interrupted.\" }");
        ASSERT_TRUE(banner.root) << banner.error.toStdString();
        EXPECT_FALSE(banner.root->property("tappable").toBool()) << "no action: inert";
        EXPECT_FALSE(banner.rootItem()->activeFocusOnTab()) << "an inert banner is no tab stop";
        // The `taps` property is declared on the banner itself, so the action can count its own
        // calls. Giving an action is all it takes to make the banner tappable and a tab stop.
        LoadedQml tappable = loadQml("SessionInterruptionBanner { property int taps: 0; width: 300; action: function() { taps++ } }");
        ASSERT_TRUE(tappable.root) << tappable.error.toStdString();
        EXPECT_TRUE(tappable.root->property("tappable").toBool());
        // The keyboard reaches a tappable banner and runs its action as a tap does.
        QQuickItem *item = tappable.rootItem();
        EXPECT_TRUE(item->activeFocusOnTab());
        // Key events sent to the window go to the item with the active focus, so the test has to
        // make sure the banner has it before it presses anything.
        item->forceActiveFocus();
        ASSERT_TRUE(item->hasActiveFocus());
        QTest::keyClick(tappable.window.get(), Qt::Key_Space);
        QTest::keyClick(tappable.window.get(), Qt::Key_Return);
        EXPECT_EQ(tappable.root->property("taps").toInt(), 2);
    }
    {
        LoadedQml card = loadQml("SessionRecoveryCard { width: 300; title: \"Processing didn't complete\"; message: \"m\" }");
        ASSERT_TRUE(card.root) << card.error.toStdString();
        // No action was given, so the button must stay hidden instead of offering something that
        // does nothing.
        EXPECT_FALSE(card.find<QQuickItem>("recoveryAction")->isVisible());
        LoadedQml withAction = loadQml("SessionRecoveryCard { width: 300; title: \"t\"; message: \"m\"; actionLabel: \"Complete processing\"; action: function() {} }");
        EXPECT_TRUE(withAction.find<QQuickItem>("recoveryAction")->isVisible());
    }
    {
        LoadedQml indicator = loadQml("SessionProcessingIndicator { width: 300; title: \"\"; subtitle: \"Transcribing\" }");
        ASSERT_TRUE(indicator.root) << indicator.error.toStdString();
        // An empty title falls back to a default text, whereas the title given below is shown as
        // it stands.
        EXPECT_EQ(indicator.find<QObject>("processingTitle")->property("text").toString(), "Processing...");
        LoadedQml titled = loadQml("SessionProcessingIndicator { width: 300; title: \"Finalizing session\" }");
        EXPECT_EQ(titled.find<QObject>("processingTitle")->property("text").toString(), "Finalizing session");
    }
    {
        LoadedQml slot = loadQml("MobileSessionBannerSlot { width: 300 }");
        ASSERT_TRUE(slot.root) << slot.error.toStdString();
        EXPECT_FALSE(slot.rootItem()->isVisible());
        slot.root->setProperty("interrupted", true);
        EXPECT_TRUE(slot.rootItem()->isVisible());
    }
    {
        LoadedQml slot = loadQml("RecordingOnlyFloorBannerSlot { width: 300; Rectangle { objectName: \"child\"; width: 300; height: 40 } }");
        ASSERT_TRUE(slot.root) << slot.error.toStdString();
        auto *child = slot.find<QQuickItem>("child");
        EXPECT_FALSE(slot.find<QQuickItem>("floorSlotBanner")) << "made only while the floor is on";
        EXPECT_DOUBLE_EQ(child->y(), 0);
        // The banner is created at this moment, so it has to be looked up after the property is
        // set.
        slot.root->setProperty("floor", true);
        auto *banner = slot.find<QQuickItem>("floorSlotBanner");
        ASSERT_TRUE(banner);
        EXPECT_TRUE(banner->isVisible());
        EXPECT_DOUBLE_EQ(banner->width(), slot.rootItem()->width()) << "at full width";
        // Waited for rather than read once, as the child may take some time to reach its place 8
        // below the banner.
        EXPECT_TRUE(spinUntil([&] { return child->y() == banner->height() + 8; })) << "the child below it, at " << child->y();
        // The same pointer as before means the child was moved and not recreated, so any state it
        // holds survives the change.
        EXPECT_EQ(slot.find<QQuickItem>("child"), child) << "the child keeps its state";
        slot.root->setProperty("floor", false);
        // The banner is released by a deferred delete. Delivering it here makes the next lookup
        // reflect what is really left.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_FALSE(slot.find<QQuickItem>("floorSlotBanner"));
        EXPECT_TRUE(spinUntil([&] { return child->y() == 0; })) << "the child back at the top, at " << child->y();
    }
    expectNoWarnings();
}

// The keyboard alone pauses nothing it cannot resume: Tab reaches each of the session's buttons in
// the sidebar, live and paused, draws its focus ring, and the key runs it; a reader hears what the
// button does.
TEST_F(LiveSessionUi, TheKeyboardReachesAndRunsTheSessionsButtons) {
    struct Case {
        const char *name;
        const char *control;  // PausedSessionPill or DesktopSessionControls
        int tabs;             // presses from the window to the button
        const char *button;
        const char *ring;
        const char *readerName;
        Qt::Key key;
        const char *counter;  // what the press asks the dashboard for; null: not pressed here
    };
    // The pill is run by each of Space, Return and Enter, since the latter two are different keys
    // in Qt. The number of tabs also fixes the order of focus: the pill comes before its end tile,
    // and the mute tile before the end button.
    const Case cases[] = {
        {"paused pill by space", "PausedSessionPill", 1, "pausedPill", "pausedPillFocusRing", "Resume Session", Qt::Key_Space, "resumes"},
        {"paused pill by return", "PausedSessionPill", 1, "pausedPill", "pausedPillFocusRing", "Resume Session", Qt::Key_Return, "resumes"},
        {"paused pill by enter", "PausedSessionPill", 1, "pausedPill", "pausedPillFocusRing", "Resume Session", Qt::Key_Enter, "resumes"},
        {"paused end tile", "PausedSessionPill", 2, "pausedEndTile", "pausedEndTileFocusRing", "End Session", Qt::Key_Space, "stops"},
        {"live mute tile", "DesktopSessionControls", 2, "muteTile", "muteTileFocusRing", "Mute microphone", Qt::Key_Space, nullptr},
        {"live end button", "DesktopSessionControls", 3, "sessionEndButton", "sessionEndButtonFocusRing", "End Session", Qt::Key_Space, "stops"},
    };
    // One live state serves all rows. The controls are loaded directly and not through the slot,
    // so the paused pill is there without a paused session.
    session->setState(true, false, 0);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QmlWarningCollector warnings;
        // The stub counts `startRozi` as a resume and `stopRozi` as a stop. The names in the
        // table's last column are these two properties, read back by name after the press.
        LoadedQml loaded = loadQml(QStringLiteral("Item { width: 300; height: 200\n"
                                                  "  QtObject { id: stub; property int resumes; property int stops\n"
                                                  "    function startRozi() { resumes++ } function stopRozi() { stops++ } }\n"
                                                  "  %1 { x: 20; y: 20; width: 240; wide: true; dashboard: stub; model: LiveSessionControlsModel {} }\n"
                                                  "  property alias stub: stub }")
                                       .arg(QLatin1String(c.control)));
        ASSERT_TRUE(loaded.root) << loaded.error.toStdString();
        QQuickWindow *window = loaded.window.get();
        window->requestActivate();
        // Focus and key handling depend on an active window, so the test cannot go on until the
        // platform reports it as one.
        ASSERT_TRUE(QTest::qWaitForWindowActive(window));
        auto *button = loaded.find<QQuickItem>(c.button);
        ASSERT_TRUE(button);
        for (int i = 0; i < c.tabs; ++i) QTest::keyClick(window, Qt::Key_Tab);
        ASSERT_TRUE(button->hasActiveFocus()) << "Tab does not reach it; the focus is on "
                                              << (window->activeFocusItem() ? window->activeFocusItem()->objectName().toStdString() : "nothing");
        auto *ring = loaded.find<QQuickItem>(c.ring);
        EXPECT_TRUE(ring && ring->isVisible()) << "the focus is not drawn";
        // This is the view an assistive tool gets: the element must present itself as a button and
        // carry a name that says what it does.
        QAccessibleInterface *reader = QAccessible::queryAccessibleInterface(button);
        ASSERT_TRUE(reader);
        EXPECT_EQ(reader->role(), QAccessible::Button);
        EXPECT_EQ(reader->text(QAccessible::Name), QString::fromLatin1(c.readerName));
        // The mute tile is only reached and announced here. The stub has no counter for it, so
        // there would be nothing to compare after a press.
        if (c.counter) {
            QObject *stub = loaded.root->property("stub").value<QObject *>();
            QTest::keyClick(window, c.key);
            settle();
            EXPECT_EQ(stub->property(c.counter).toInt(), 1);
            EXPECT_TRUE(button->hasActiveFocus()) << "the press lost the focus";
        }
        expectNoWarnings();
    }
}

// Both session banners are read whole at the sidebar's width and at the rail's: no line elided, no word
// running out of the card, the icon clear of the message (in the rail it stands above it).
TEST_F(LiveSessionUi, TheSessionBannersAreReadWholeAtEveryWidth) {
    struct Case {
        const char *banner;
        const char *label;
        int width;
    };
    const Case cases[] = {
        {"SessionInterruptionBanner { message: L10n.t.sessionInterrupted }", "sessionInterruptionText", 240},
        {"SessionInterruptionBanner { message: L10n.t.sessionInterrupted }", "sessionInterruptionText", 72},
        {"SessionInterruptionBanner { message: L10n.t.sessionInterruptedTapToResume }", "sessionInterruptionText", 72},
        {"SessionRecordingOnlyFloorBanner {}", "recordingOnlyFloorText", 240},
        {"SessionRecordingOnlyFloorBanner {}", "recordingOnlyFloorText", 72},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.banner) + " at " + std::to_string(c.width));
        QmlWarningCollector warnings;
        LoadedQml loaded = loadQml(QString("Item { width: %1; height: 300; %2 }").arg(c.width).arg(QString::fromUtf8(c.banner)));
        ASSERT_TRUE(loaded.root) << loaded.error.toStdString();
        // The banner is the wrapper's first and only child. The wrapper is needed because the
        // snippets set no width, which is applied to the banner next.
        auto *banner = loaded.rootItem()->childItems().value(0);
        ASSERT_TRUE(banner);
        banner->setWidth(c.width);
        settle();
        auto *label = loaded.find<QQuickItem>(c.label);
        ASSERT_TRUE(label);
        EXPECT_FALSE(label->property("truncated").toBool());
        // A word too long to wrap makes the content wider than the label without being reported as
        // truncated, so the line above would not notice it. The half pixel allows for rounding of
        // text metrics.
        EXPECT_LE(label->property("contentWidth").toReal(), label->width() + 0.5) << "a word runs out of its line";
        // Uses the height of the text actually laid out instead of the label's own height, so
        // lines running over the label's bottom edge are still measured against the card.
        const QRectF text = label->mapRectToItem(banner, QRectF(0, 0, label->width(), label->property("contentHeight").toReal()));
        EXPECT_GE(text.left(), 0);
        EXPECT_LE(text.right(), banner->width() + 0.5) << "the message runs out of the card";
        EXPECT_LE(text.bottom(), banner->height() + 0.5) << "the last line runs out of the card";
        EXPECT_GE(banner->height(), banner->implicitHeight() - 0.5);
        // The icon is recognised as the other direct child with a `text` property. A second such
        // child added to a banner would be taken in its place, because the last match wins.
        QQuickItem *glyph = nullptr;
        for (QQuickItem *child : banner->childItems())
            if (child != label && child->property("text").isValid()) glyph = child;
        ASSERT_TRUE(glyph);
        const QRectF icon = glyph->mapRectToItem(banner, QRectF(0, 0, glyph->width(), glyph->height()));
        // Comparing rectangles covers both arrangements, with the icon beside the text at 240 and
        // above it at 72.
        EXPECT_FALSE(icon.intersects(text)) << "the icon lies over the message";
        expectNoWarnings();
    }
}

TEST_F(LiveSessionUi, EveryElementLoadsOffscreenWithoutWarnings) {
    session->setState(true, true, 0);
    const char *snippets[] = {
        "PausedSessionPill { width: 240; wide: true }",
        "PausedSessionPill { width: 72; wide: false }",
        "DesktopSessionControls { width: 72; wide: false }",
        "LiveSessionStatusButton { paused: true }",
        "LiveSessionStatusLabel { paused: false }",
        "SessionRecordingOnlyFloorBanner { width: 300 }",
        "SessionLiveExpectationsCard { width: 300; heading: \"Session in progress...\"; chips: [\"Title\", \"Summary\"] }",
        "Item { property alias dialog: d; AutoPauseRequiresVadDialog { id: d; parent: Overlay.overlay } }",
        "AutoPauseDialogs {}",
    };
    for (const char *snippet : snippets) {
        SCOPED_TRACE(snippet);
        // A new collector for each snippet ties a warning to the snippet named in the trace.
        QmlWarningCollector warnings;
        LoadedQml loaded = loadQml(snippet);
        ASSERT_TRUE(loaded.root) << loaded.error.toStdString();
        // Only the snippet with a `dialog` alias has this property. For the others the lookup
        // gives a null pointer and the step is skipped; a closed dialog would otherwise be loaded
        // but never shown.
        if (auto *dialog = loaded.root->property("dialog").value<QObject *>()) QMetaObject::invokeMethod(dialog, "open");
        settle();
        expectNoWarnings();
    }
    QmlWarningCollector warnings;
    LoadedQml label = loadQml("LiveSessionStatusLabel { paused: true }");
    EXPECT_EQ(label.find<QObject>("liveSessionStatusLabelText")->property("text").toString(), "Paused");
}

// The host's auto-pause questions reach the window's dialogs, made when first asked if not made
// yet: the paused dialog opens with the host's minutes and its "Resume" answers the question; the
// voice-detection question opens, and a newer one closes the first, answered "not now".
TEST_F(LiveSessionUi, TheAutoPauseQuestionsOpenTheirDialogsAndTheAnswersReachTheHost) {
    using Choice = InactivityDialogs::AutoPausedChoice;
    QmlWarningCollector warnings;
    LoadedQml loaded = loadQml("AutoPauseDialogs {}");
    ASSERT_TRUE(loaded.root) << loaded.error.toStdString();
    // The same shared host that the loaded `AutoPauseDialogs` attaches to. The check below
    // confirms it did, as the questions that follow need a window to open in.
    const std::shared_ptr<InactivityDialogHost> host = InactivityDialogHost::app();
    ASSERT_TRUE(host->hasNavigationContext());
    // Looks the dialog up at each call, because it may not exist before the first question. A
    // missing dialog counts as not open, so the lambda can be polled.
    auto opened = [&](const char *name) {
        auto *dialog = loaded.root->findChild<QObject *>(name);
        return dialog && dialog->property("opened").toBool();
    };

    // Started without waiting for its end: the task finishes only when the question is answered,
    // and the answer is given further down in this same function.
    auto paused = rozi::test::startTask(host->showAutoPausedDialog(QDateTime::currentDateTime(), 7));
    // The virtual clock moves only when told to, so `settle` runs inside the condition. Without
    // it, anything in the opening that waits on a timer would never come due.
    ASSERT_TRUE(rozi::test::spinUntil([&] { settle(); return opened("sessionAutoPausedDialog"); }));
    auto *dialog = loaded.root->findChild<QObject *>("sessionAutoPausedDialog");
    EXPECT_EQ(dialog->property("minutes").toInt(), 7);
    QMetaObject::invokeMethod(dialog, "resume");
    settle();
    ASSERT_TRUE(paused->done());
    EXPECT_EQ(paused->result(), Choice::resume);
    EXPECT_FALSE(opened("sessionAutoPausedDialog"));

    auto first = rozi::test::startTask(host->askToEnableWhisperVad());
    ASSERT_TRUE(rozi::test::spinUntil([&] { settle(); return opened("autoPauseRequiresVadDialog"); }));
    // Asks again while the first question is still open. The first task has to finish with false,
    // so that its caller is not left waiting for ever, and the dialog must stay open for the
    // second.
    auto second = rozi::test::startTask(host->askToEnableWhisperVad());
    settle();
    ASSERT_TRUE(first->done());
    EXPECT_FALSE(first->result());
    EXPECT_TRUE(opened("autoPauseRequiresVadDialog")) << "the newer question is up";
    // Answers through the host instead of a button. By now only the second task is waiting, so it
    // receives the true.
    host->answerVad(true);
    settle();
    ASSERT_TRUE(second->done());
    EXPECT_TRUE(second->result());
    expectNoWarnings();
}

// The controls as the dashboard draws them while a session runs and while it is paused (saved as a
// picture under ROZI_SCREENSHOT_DIR when set, for a look by eye).
// The paused pill's white "Session Paused" label, wide and in the rail, reads at 4.5:1 on the
// pill's amber (it was 2.2:1 on the bright amber).
TEST_F(LiveSessionUi, ThePausedPillsLabelIsReadableOnItsFill) {
    // Relative luminance as WCAG defines it: each sRGB channel is made linear and then weighted,
    // with green counting most. White gives 1 and black 0.
    const auto luminance = [](const QColor &c) {
        const auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
    };
    session->setState(true, true, 0);
    QmlWarningCollector warnings;
    LoadedQml loaded = loadQml(R"(Row {
        PausedSessionPill { objectName: "widePill"; width: 240; wide: true }
        PausedSessionPill { objectName: "railPill"; width: 72; wide: false }
    })",
                               QSize(340, 120));
    ASSERT_TRUE(loaded.root) << loaded.error.toStdString();
    for (const char *name : {"widePill", "railPill"}) {
        SCOPED_TRACE(name);
        auto *pill = loaded.find<QQuickItem>(name);
        ASSERT_TRUE(pill);
        // Both pills contain the same object names, so the parts are searched inside each pill. A
        // search from the root would find the first pill's parts both times.
        auto *fill = pill->findChild<QQuickItem *>("pausedPill");
        auto *label = pill->findChild<QQuickItem *>("pausedPillText");
        ASSERT_TRUE(fill && label);
        const double l1 = luminance(label->property("color").value<QColor>());
        const double l2 = luminance(fill->property("color").value<QColor>());
        // The contrast ratio puts the lighter colour on top and adds 0.05 to both sides. White on
        // black gives 1.05 / 0.05 = 21, and 4.5 is the minimum for normal text.
        EXPECT_GE((std::max(l1, l2) + 0.05) / (std::min(l1, l2) + 0.05), 4.5);
    }
    expectNoWarnings();
}

TEST_F(LiveSessionUi, TheRunningAndPausedControlsDrawSideBySide) {
    auto ownMonitor = std::make_unique<InactivityMonitor>();
    InactivityMonitor *monitor = ownMonitor.get();
    LiveSessionViewSources::app().setInactivityMonitor(monitor);
    session->setState(true, false, 0);
    QmlWarningCollector warnings;
    LoadedQml loaded = loadQml(R"(Rectangle {
        color: ComponentTheme.background
        InactivityWarningBanner { width: parent.width }
        Row {
            x: 16; y: 140; spacing: 24
            LiveSessionControlSlot { objectName: "wideLive"; width: 240; wide: true }
            LiveSessionControlSlot { objectName: "railLive"; width: 72; wide: false }
            PausedSessionPill { width: 240; wide: true }
            PausedSessionPill { width: 72; wide: false }
            Column {
                spacing: 8
                LiveSessionStatusButton { paused: false }
                LiveSessionStatusButton { paused: true }
                LiveSessionStatusLabel { paused: false }
            }
        }
        SessionInterruptionBanner { x: 16; y: 320; width: 300; message: L10n.t.sessionInterrupted }
        SessionRecordingOnlyFloorBanner { x: 340; y: 320; width: 300 }
        SessionInterruptionBanner { x: 664; y: 320; width: 72; message: L10n.t.sessionInterruptedTapToResume }
        SessionRecordingOnlyFloorBanner { x: 752; y: 320; width: 72 }
    })",
                               QSize(880, 480));
    ASSERT_TRUE(loaded.root) << loaded.error.toStdString();
    monitor->startMonitoring(1min);
    // With a limit of one minute the warning is due after 30 s, so at 35 s the banner is part of
    // the picture.
    clock->advance(35s);
    settle();
    // Searched inside the wide slot, as the slot on the rail loads a control with the same name.
    EXPECT_TRUE(loaded.find<QQuickItem>("wideLive")->findChild<QObject *>("desktopSessionControls"));
    EXPECT_TRUE(loaded.find<QQuickItem>("inactivityWarningBanner")->property("shown").toBool());
    // The picture is optional output. Without the variable the test still checks that everything
    // loads together, that the warning shows and that no QML warning appears.
    if (const QByteArray out = qgetenv("ROZI_SCREENSHOT_DIR"); !out.isEmpty()) {
        QDir().mkpath(QString::fromLocal8Bit(out));
        loaded.window->grabWindow().save(QString::fromLocal8Bit(out) + "/live_session_controls.png");
    }
    monitor->stopMonitoring();
    expectNoWarnings();
}
