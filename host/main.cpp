#include "host_channels.h"
#include "host_window.h"
#include "launch_arguments.h"
#include "probe_support.h"
#include "qt_message_redaction.h"
#include "screenshot_clicks.h"
#include "screenshot_options.h"
#include "screenshot_probe.h"
#include "screenshot_select.h"
#include "session_details_probe.h"
#include "topic_details_probe.h"
#include "sessions_page_probe.h"
#include "topics_page_probe.h"
#include "single_instance.h"
#include "tray_host.h"
#include "app_link_channel.h"
#include "url_scheme_registration.h"
#include "window_drop.h"
#include "features/accounts/app_navigator.h"
#include "features/accounts/authentication_repository.h"

#include "shell/app_root.h"
#include "shell/app_shell.h"
#include "shell/dashboard_controller.h"
#include "core/config/autostart_entry.h"
#include "ui/controls/first_frame.h"
#include "shell/rozi_app.h"
#include "runtime/service_registry.h"
#include "runtime/preferences_store.h"
#include "runtime/single_instance_hold.h"
#include "runtime/task_helpers.h"
#include "ui/theme/theme_service.h"
#include "runtime/logger.h"
#include "core/config/platform_init.h"
#include "calendar_store/calendar_store.h"
#include "platform_speech_detector.h"
#include "sherpa_onnx_vad.h"
#include "system/process_memory.h"

#include <QApplication>
#include <QFileInfo>
#include <QTimer>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

#include <chrono>
#include <functional>
#include <memory>
#include <utility>
#include <vector>
#include <cstdio>
#include <cstdlib>

namespace {

// Settings pictured for an organisation member wait, at most 20 s, for the company contexts that
// the sign-in's refresh brings: a picture taken sooner shows none, and the quit after it cancels
// the refresh's calls. Another settings page, which has no such section, waits 3 s at most.
void whenCompanyContextsShown(QQuickWindow *quick, bool settingsShown, std::function<void()> next) {
    auto *auth = ServiceRegistry::instance().find<AuthenticationRepository>();
    const std::optional<AccountIdentity> identity = auth ? auth->currentAccountIdentity() : std::nullopt;
    if (!settingsShown || !identity || !identity->orgId()) {
        next();
        return;
    }
    auto *poll = new QTimer(quick);
    auto tries = std::make_shared<int>(0);
    QObject::connect(poll, &QTimer::timeout, quick, [quick, poll, tries, next] {
        const bool personalization = screenshotItemShown({quick}, QStringLiteral("personalizationSettingsScreen"));
        if (!screenshotItemShown({quick}, QStringLiteral("companyContextsSection")) && (personalization || *tries < 30) && ++*tries <= 200)
            return;
        poll->stop();
        poll->deleteLater();
        next();
    });
    poll->start(100);
}

// ROZI_STARTUP_PROBE=1 (the start-up benchmark): prints steady-clock milliseconds at the first frame
// of the root screen, when the initialisation has finished and at the first frame that shows the
// application frame, then quits (exit code 1 when start-up ends on the error screen).
bool probing() { return std::getenv("ROZI_STARTUP_PROBE") != nullptr; }

void probe(const char *event) { host_probe::printProbe(event); }

// With a development account the start probe waits for the signed-in main window: it reports the
// navigator's push of its route, the page built, and the first frame that shows it.
bool probingDashboard() { return probing() && std::getenv("ROZI_DEV_ACCOUNT") != nullptr; }

// The items of the main window's page (popups included), or 0 before it is built.
int dashboardItemCount(QQuickWindow *window) {
    const std::function<QQuickItem *(QQuickItem *)> find = [&find](QQuickItem *item) -> QQuickItem * {
        if (item->objectName() == QLatin1String("adaptiveDashboard")) return item;
        for (QQuickItem *child : item->childItems())
            if (QQuickItem *found = find(child)) return found;
        return nullptr;
    };
    QQuickItem *page = find(window->contentItem());
    return page ? int(page->findChildren<QQuickItem *>().size()) + 1 : 0;
}

void makePlainPage(QQuickWindow *window, int items, std::function<void()> then, std::shared_ptr<QQmlComponent> component);

// The dashboard bench's anchor: a page of `items` plain items (half rectangles, half one-line plain
// texts in them) built over the window in this process; prints "ROZI_PROBE anchor_start" before it
// is made and "ROZI_PROBE anchor_first_frame" at the first frame that shows it, then calls `then`.
void buildPlainPage(QQuickWindow *window, int items, std::function<void()> then) {
    auto *engine = qmlEngine(window->contentItem()->childItems().value(0));
    if (!engine) {
        std::fprintf(stderr, "ROZI_PROBE_INFO no engine for the anchor page\n");
        then();
        return;
    }
    auto component = std::make_shared<QQmlComponent>(engine);
    component->setData(QStringLiteral(R"(import QtQuick
Rectangle {
    id: page
    property int count: 0
    color: "white"
    Flow {
        anchors.fill: parent
        Repeater {
            model: page.count
            Rectangle {
                required property int index
                width: 120; height: 24; color: "#EEEEEE"
                Text { text: "Item " + parent.index; textFormat: Text.PlainText }
            }
        }
    }
})").toUtf8(), QUrl(QStringLiteral("qrc:/rozi-bench/AnchorPage.qml")));
    // The page's document is compiled first, as the dashboard's is at build time.
    if (component->isLoading()) {
        QObject::connect(component.get(), &QQmlComponent::statusChanged, window, [window, items, then, component] {
            if (!component->isLoading()) makePlainPage(window, items, then, component);
        });
        return;
    }
    makePlainPage(window, items, then, component);
}

void makePlainPage(QQuickWindow *window, int items, std::function<void()> then, std::shared_ptr<QQmlComponent> component) {
    probe("anchor_start");
    QObject *made = component->createWithInitialProperties({{QStringLiteral("count"), std::max(1, items / 2)}});
    auto *page = qobject_cast<QQuickItem *>(made);
    if (!page) {
        std::fprintf(stderr, "ROZI_PROBE_INFO the anchor page was not made: %s\n", component->errorString().toUtf8().constData());
        delete made;
        then();
        return;
    }
    page->setParentItem(window->contentItem());
    page->setSize(window->contentItem()->size());
    page->setZ(1000);
    // What the anchor built (its repeater's items are in the visual tree only), for the bench to
    // hold against the dashboard's count.
    const std::function<int(QQuickItem *)> count = [&count](QQuickItem *item) {
        int n = 1;
        for (QQuickItem *child : item->childItems()) n += count(child);
        return n;
    };
    std::fprintf(stderr, "ROZI_PROBE_INFO anchor_items=%d\n", count(page));
    host_probe::atNextFrame(window, [component, then] {
        probe("anchor_first_frame");
        then();
    });
}

// The visible Start control under `item` in the visual tree, or null.
QQuickItem *visibleStartControl(QQuickItem *item) {
    if (!item || !item->isVisible()) return nullptr;
    if (item->objectName() == QLatin1String("startSessionButton") && item->width() > 0) return item;
    for (QQuickItem *child : item->childItems())
        if (QQuickItem *found = visibleStartControl(child)) return found;
    return nullptr;
}

QQuickItem *visibleStartControl(QQuickWindow *window) { return visibleStartControl(window->contentItem()); }

// Prints what the start probe and the end-to-end test check of the main window's first frame.
void reportStartControl(QQuickWindow *window) {
    QQuickItem *start = visibleStartControl(window);
    if (!start) {
        std::fprintf(stderr, "ROZI_PROBE_INFO start_control visible=0\n");
        return;
    }
    const QPointF sample = start->mapToScene(QPointF(start->width() / 2, 4));
    std::fprintf(stderr, "ROZI_PROBE_INFO start_control visible=1 x=%d y=%d dpr=%.2f text=%s\n", int(sample.x()),
                 int(sample.y()), window->effectiveDevicePixelRatio(),
                 start->property("text").toString().toUtf8().constData());
    std::fflush(stderr);
}

// Prints the screenshot's report of the page it shows (screenshot_probe.h): the main window's page,
// its layout and its rows, in every visible window (popups and dialogs included).
void reportShownPage(QQuickWindow *window, bool signedOut) {
    std::optional<int> page;
    if (!signedOut)
        if (auto *dashboard = ServiceRegistry::instance().find<DashboardController>()) page = dashboard->navigationIndex();
    QList<QQuickWindow *> windows{window};
    for (QWindow *w : QGuiApplication::topLevelWindows())
        if (auto *quick = qobject_cast<QQuickWindow *>(w); quick && quick != window && quick->isVisible()) windows << quick;
    for (const QString &line : screenshotProbeLines(windows, page)) std::fprintf(stderr, "%s\n", line.toUtf8().constData());
    std::fflush(stderr);
}

// Runs `then` once the signed-out welcome screen is the first screen.
void whenWelcomeShown(AppRoot *root, std::function<void()> then) {
    auto fire = std::make_shared<std::function<void()>>(std::move(then));
    auto fired = std::make_shared<bool>(false);
    QObject::connect(root, &AppRoot::frameShown, root, [fire, fired, root] {
        auto check = std::make_shared<QMetaObject::Connection>();
        auto tryFire = [fire, fired, check] {
            // A signed-out start shows the welcome screen as the frame's first page.
            const QString route = AppNavigator::instance().currentRoute();
            const bool signedOut = AppShell::instance() && !AppShell::instance()->signedIn();
            if (*fired || (route != QLatin1String(AppNavigator::kWelcome) && !(route.isEmpty() && signedOut))) return;
            *fired = true;
            QObject::disconnect(*check);
            (*fire)();
        };
        *check = QObject::connect(&AppNavigator::instance(), &AppNavigator::routeChanged, root, tryFire);
        tryFire();
    });
}

// Runs `then` once the main window has reported itself built.
void whenDashboardShown(AppRoot *root, std::function<void()> then) {
    auto fire = std::make_shared<std::function<void()>>(std::move(then));
    QObject::connect(root, &AppRoot::frameShown, root, [fire] {
        QTimer::singleShot(0, [fire] {
            AppShell *shell = AppShell::instance();
            if (!shell) return;
            if (shell->dashboardWasShown()) {
                (*fire)();
                return;
            }
            auto once = std::make_shared<QMetaObject::Connection>();
            *once = QObject::connect(shell, &AppShell::dashboardShown, shell, [once, fire] {
                QObject::disconnect(*once);
                (*fire)();
            });
        });
    });
}

// Runs `then` once, when the navigator is handed the main window (before the page is built).
void whenDashboardRoutePushed(QObject *context, std::function<void()> then) {
    auto fire = std::make_shared<std::function<void()>>(std::move(then));
    auto connections = std::make_shared<std::vector<QMetaObject::Connection>>();
    auto onRoute = [fire, connections](const QString &route) {
        if (route != QLatin1String(AppNavigator::kDashboard) || connections->empty()) return;
        for (const auto &c : *connections) QObject::disconnect(c);
        connections->clear();
        (*fire)();
    };
    AppNavigator &navigator = AppNavigator::instance();
    connections->push_back(QObject::connect(&navigator, &AppNavigator::stackReplaced, context,
                                            [onRoute](const QString &route) { onRoute(route); }));
    connections->push_back(QObject::connect(&navigator, &AppNavigator::pushed, context,
                                            [onRoute](const QString &route) { onRoute(route); }));
}

// Voice detection for the Whisper decodes: the sherpa-onnx library beside the executable, given
// only the App's own detection model. Without it the decodes run on whole chunks. The library (and
// its ONNX runtime) is loaded when a Whisper context is made with detection on (a session's
// engine start, on the thread that loads the model), else by the first decode that asks for
// detection, so a process that never records does not hold it; the detector seam is thread-safe
// and the logger hands the lines to the main thread.
void installVoiceDetection() {
    const QString library = QCoreApplication::applicationDirPath() + QLatin1Char('/') +
                            QString::fromLatin1(rozi::speech::kSherpaOnnxLibraryName);
    rozi::whisper_host::DeferredSpeechDetector deferred = rozi::whisper_host::deferredPlatformSpeechDetector(
        library.toStdString(), {ROZI_SILERO_VAD_SHA256},
        [](const std::string &message) { logger().w(QString::fromStdString(message)); },
        [](const rozi::whisper_host::DetectorInstallation &result) {
            if (result.installed) {
                logger().i(QStringLiteral("[Host] Voice detection ready (sherpa-onnx %1)").arg(QString::fromStdString(result.detail)));
            } else {
                logger().w(QStringLiteral("[Host] Voice detection unavailable, Whisper decodes whole chunks: %1")
                               .arg(QString::fromStdString(result.detail)));
            }
        });
    // The detectors kept between decodes are freed once the last Whisper context is (a session's stop).
    rozi::whisper_host::setSpeechDetector(std::move(deferred.detect), std::move(deferred.releaseKept), std::move(deferred.prepare));
}

}  // namespace

int main(int argc, char *argv[]) {
    // Before any thread exists: a few shared arenas, big blocks mapped on their own.
    process_memory::boundAllocator();
    // Recordings play through Qt's FFmpeg media backend (M4A without further system plug-ins).
    if (!qEnvironmentVariableIsSet("QT_MEDIA_BACKEND")) qputenv("QT_MEDIA_BACKEND", "ffmpeg");
    installQtMessageRedaction();
    QApplication app(argc, argv);
    QApplication::setApplicationName("Rozi");
    QApplication::setOrganizationName("Rozi");
    QApplication::setApplicationVersion(QStringLiteral(ROZI_VERSION));
    // The App's services go after every other local of main but before the QApplication: a
    // service ended during the process's static teardown could still log a failure and send it as
    // a crash report, with Qt Network's globals already destroyed.
    struct AppStop {
        ~AppStop() { roziAppStop(); }
    } appStop;

    const ScreenshotParse shot = takeScreenshotOptions(QApplication::arguments().mid(1));
    if (!shot.error.isEmpty()) {
        std::fprintf(stderr, "rozi: %s\n", shot.error.toUtf8().constData());
        return 2;
    }
    QStringList arguments = LaunchArguments::withAbsoluteFilePaths(shot.rest);
    // The autostart entry marks a launch at login; the App reads the mark once to start hidden.
    const bool launchedAtLogin = arguments.removeAll(QString::fromLatin1(AutostartEntry::kLaunchedAtLoginArgument)) > 0;
    if (shot.options && shot.options->signedOut) qunsetenv("ROZI_DEV_ACCOUNT");
    const std::optional<ScreenshotOptions> screenshot = shot.options;
    SingleInstance instance(SingleInstance::defaultKey());
    if (!probing() && !sessionsPageProbing() && !topicsPageProbing() && !sessionDetailsProbing() && !topicDetailsProbing() && !screenshot) {
        bool toldWaiting = false;
        QObject::connect(&instance, &SingleInstance::stillWaiting, &instance, [&toldWaiting] {
            if (!toldWaiting) logger().i("[Host] Rozi is already starting; waiting for it to take this launch");
            toldWaiting = true;
        });
        switch (instance.claim(arguments)) {
        case SingleInstance::Role::Primary: break;
        case SingleInstance::Role::HandedOver: return 0;
        case SingleInstance::Role::Unanswered:
            // Starting anyway would make two instances share one set of files.
            logger().e("[Host] Rozi is already running but did not answer; this launch ends");
            return 1;
        }
        // Only while the lock is ours may the App take what an earlier run left unfinished.
        single_instance_hold::setHeld(instance.holdsLock());
    }

    if (launchedAtLogin && !PreferencesStore::instance().setBool(QStringLiteral("was_launched_at_login"), true))
        logger().w("[Host] The launch at login could not be recorded");

    // Device calendars come from the desktop's calendar store where the session bus has one.
    PlatformInit::setDeviceCalendarStoreReachable(calendar_store::storeReachable());
    HostWindow window;
    PlatformInit::setDesktopWindow(&window);
    // The services go after these locals (see appStop): by then they must find neither the window
    // nor the tray.
    struct WindowUninstall {
        ~WindowUninstall() { PlatformInit::setDesktopWindow(nullptr); }
    } windowUninstall;
    TrayHost tray;
    TrayFacility::install(&tray);
    struct TrayUninstall {
        ~TrayUninstall() { TrayFacility::install(nullptr); }
    } trayUninstall;
    HostChannels::registerAll(&window);
    LaunchArguments launchArguments(arguments);
    launchArguments.registerChannel();
    launchArguments.follow(&instance);
    AppLinkChannel appLinks(arguments);
    appLinks.registerChannels();
    appLinks.follow(&instance);

    QQmlApplicationEngine engine;
    // Work beside the start-up that the splash need not wait for, begun after the root window's
    // first frame so that it takes neither the cores nor the library loader from it: voice
    // detection is installed (its large inference runtime loads when a recording's speech engine
    // starts), and deep links of the "davezuv" scheme are registered with the desktop's tools (a
    // failure is a warning).
    QObject::connect(&engine, &QQmlApplicationEngine::objectCreated, &window, [screenshot](QObject *object, const QUrl &) {
        static bool begun = false;
        auto *quick = qobject_cast<QQuickWindow *>(object);
        if (!quick || std::exchange(begun, true)) return;
        // Once, and after 250 ms without a frame as well (a window that is not exposed draws none).
        afterFirstFrame(quick, quick, std::chrono::milliseconds(250), [screenshot] {
            installVoiceDetection();
            if (!screenshot) UrlSchemeRegistration::ensureRegistered();
        });
        // The meeting activity monitor watches the audio server (whose client libraries load with its
        // first watch) from the application frame's first frame on, so that they do not load before
        // it: an earlier "start" waits, and the App's first snapshot comes that moment later.
        AppRoot *root = AppRoot::instance();
        if (!root) {
            HostChannels::releaseMeetingActivity();
            return;
        }
        QObject::connect(root, &AppRoot::frameShown, quick, [quick] {
            afterFirstFrame(quick, quick, std::chrono::milliseconds(250), [] { HostChannels::releaseMeetingActivity(); });
        });
    });
    QObject::connect(&engine, &QQmlApplicationEngine::objectCreated, &window, [&window, screenshot](QObject *object, const QUrl &) {
        auto *quick = qobject_cast<QQuickWindow *>(object);
        if (!quick) return;
        window.attach(quick);
        if (screenshot) {
            AppRoot *root = AppRoot::instance();
            if (!root) return;
            if (screenshot->dark) {
                ThemeService::setPreloadedThemeMode(*screenshot->dark ? ThemeMode::Dark : ThemeMode::Light);
                QObject::connect(root, &AppRoot::initializationCompleted, root, [dark = *screenshot->dark] {
                    if (auto *theme = ServiceRegistry::instance().find<ThemeService>())
                        fireAndForget(theme->updateThemeMode(dark ? ThemeMode::Dark : ThemeMode::Light),
                                      QStringLiteral("[Host] The screenshot theme could not be set"));
                });
            }
            // Stopped once the first screen is up: the presses and the grab are bounded themselves.
            auto *deadline = new QTimer(quick);
            deadline->setSingleShot(true);
            QObject::connect(deadline, &QTimer::timeout, quick, [] {
                std::fprintf(stderr, "rozi: no dashboard showed within 30 s\n");
                QCoreApplication::exit(1);
            });
            deadline->start(30'000);
            auto shown = screenshot->signedOut ? whenWelcomeShown : whenDashboardShown;
            shown(root, [quick, screenshot, deadline] {
                deadline->stop();
                // After the window set-up, which may have capped the window to the screen.
                if (screenshot->size) quick->resize(*screenshot->size);
                if (screenshot->settingsCategory) AppShell::instance()->openSettings(*screenshot->settingsCategory);
                auto grab = [quick, screenshot] {
                    reportStartControl(quick);
                    reportShownPage(quick, screenshot->signedOut);
                    const QImage image = quick->grabWindow();
                    const bool saved = !image.isNull() && image.save(screenshot->output, "PNG");
                    if (!saved) std::fprintf(stderr, "rozi: cannot write %s\n", screenshot->output.toUtf8().constData());
                    QCoreApplication::exit(saved ? 0 : 1);
                };
                // The text is typed once the presses have settled; the grab waits for what it starts
                // (a search's debounce and answer).
                const auto typeAndGrab = [quick, screenshot, grab] {
                    if (!screenshot->type) {
                        grab();
                        return;
                    }
                    if (!typeIntoFocusedItem(quick, *screenshot->type)) {
                        std::fprintf(stderr, "rozi: --type: no item has the focus\n");
                        QCoreApplication::exit(1);
                        return;
                    }
                    QTimer::singleShot(1500, quick, grab);
                };
                // The dropped files go to the window's drop handling; the add and its toast get
                // time to show before the grab.
                const auto dropAndGrab = [quick, screenshot, typeAndGrab] {
                    if (screenshot->drops.isEmpty()) {
                        typeAndGrab();
                        return;
                    }
                    QList<QUrl> urls;
                    for (const QString &path : screenshot->drops) urls << QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath());
                    if (!dropOnWindow(quick, urls)) {
                        std::fprintf(stderr, "rozi: --drop: the window takes no drops\n");
                        QCoreApplication::exit(1);
                        return;
                    }
                    if (screenshot->clicksAfterDrop.isEmpty()) {
                        QTimer::singleShot(4000, quick, typeAndGrab);
                        return;
                    }
                    // The presses after the drop wait for their item (the add's toast) as long as an
                    // add may take, and press it as soon as it is there: a fixed wait could find the
                    // toast already timed out and leaving.
                    auto *clicks = new ScreenshotClicks(quick, screenshot->clicksAfterDrop, std::chrono::seconds(15), quick);
                    QObject::connect(clicks, &ScreenshotClicks::finished, quick, [quick, typeAndGrab](const QString &error) {
                        if (!error.isEmpty()) {
                            std::fprintf(stderr, "rozi: %s\n", error.toUtf8().constData());
                            QCoreApplication::exit(1);
                            return;
                        }
                        QTimer::singleShot(1500, quick, typeAndGrab);
                    });
                    clicks->start();
                };
                const auto pressAndGrab = [quick, screenshot, dropAndGrab] {
                    if (screenshot->clicks.isEmpty()) {
                        dropAndGrab();
                        return;
                    }
                    auto *clicks = new ScreenshotClicks(quick, screenshot->clicks, ScreenshotClicks::kDefaultPatience, quick);
                    QObject::connect(clicks, &ScreenshotClicks::finished, quick, [quick, dropAndGrab](const QString &error) {
                        if (!error.isEmpty()) {
                            // No picture of a screen the presses did not reach.
                            std::fprintf(stderr, "rozi: %s\n", error.toUtf8().constData());
                            QCoreApplication::exit(1);
                            return;
                        }
                        QTimer::singleShot(1500, quick, dropAndGrab);
                    });
                    clicks->start();
                };
                // The page fades in over 400 ms and the dialogs open with their own transitions. The
                // page and its item come first: a seeded account's sessions arrive after sign-in.
                whenCompanyContextsShown(quick, screenshot->settingsCategory.has_value(), [quick, screenshot, pressAndGrab] {
                QTimer::singleShot(1500, quick, [quick, screenshot, pressAndGrab] {
                    if (screenshot->topic) {
                        showScreenshotTopic(*screenshot->topic, screenshot->topicTab, {quick}, std::chrono::seconds(20), quick,
                                            [quick, pressAndGrab](const QString &error) {
                                                if (!error.isEmpty()) {
                                                    std::fprintf(stderr, "rozi: %s\n", error.toUtf8().constData());
                                                    QCoreApplication::exit(1);
                                                    return;
                                                }
                                                QTimer::singleShot(1500, quick, pressAndGrab);
                                            });
                        return;
                    }
                    if (!screenshot->page && !screenshot->select) {
                        pressAndGrab();
                        return;
                    }
                    showScreenshotPage(screenshot->page, screenshot->select, std::chrono::seconds(20), quick,
                                       [quick, screenshot, pressAndGrab](const QString &error) {
                                           if (!error.isEmpty()) {
                                               std::fprintf(stderr, "rozi: %s\n", error.toUtf8().constData());
                                               QCoreApplication::exit(1);
                                               return;
                                           }
                                           if (!screenshot->tab) {
                                               QTimer::singleShot(1500, quick, pressAndGrab);
                                               return;
                                           }
                                           // The overlay loads its session first: try its tab every 100 ms for 20 s.
                                           auto *poll = new QTimer(quick);
                                           auto tries = std::make_shared<int>(0);
                                           QObject::connect(poll, &QTimer::timeout, quick, [quick, poll, tries, screenshot, pressAndGrab] {
                                               if (selectScreenshotOverlayTab({quick}, *screenshot->tab)) {
                                                   poll->deleteLater();
                                                   QTimer::singleShot(1500, quick, pressAndGrab);
                                               } else if (++*tries > 200) {
                                                   poll->deleteLater();
                                                   std::fprintf(stderr, "rozi: no session details overlay with the tab %s\n",
                                                                screenshot->tab->toUtf8().constData());
                                                   QCoreApplication::exit(1);
                                               }
                                           });
                                           poll->start(100);
                                       });
                });
                });
            });
            return;
        }
        if (sessionsPageProbing()) {
            if (AppRoot *root = AppRoot::instance()) startSessionsPageProbe(root, quick);
            return;
        }
        if (topicsPageProbing()) {
            if (AppRoot *root = AppRoot::instance()) startTopicsPageProbe(root, quick);
            return;
        }
        if (sessionDetailsProbing()) {
            if (AppRoot *root = AppRoot::instance()) startSessionDetailsProbe(root, quick);
            return;
        }
        if (topicDetailsProbing()) {
            if (AppRoot *root = AppRoot::instance()) startTopicDetailsProbe(root, quick);
            return;
        }
        if (!probing()) return;
        auto first = std::make_shared<QMetaObject::Connection>();
        *first = QObject::connect(quick, &QQuickWindow::frameSwapped, quick, [first] {
            QObject::disconnect(*first);
            probe("first_frame");
        });
        if (AppRoot *root = AppRoot::instance()) {
            QObject::connect(root, &AppRoot::initializationCompleted, root, [] { probe("init_done"); });
            QObject::connect(root, &AppRoot::frameShown, quick, [quick] {
                auto shown = std::make_shared<QMetaObject::Connection>();
                *shown = QObject::connect(quick, &QQuickWindow::frameSwapped, quick, [shown] {
                    QObject::disconnect(*shown);
                    probe("app_frame");
                    if (!probingDashboard()) QTimer::singleShot(0, [] { QCoreApplication::exit(0); });
                });
                quick->update();
            });
            if (probingDashboard()) {
                QObject::connect(root, &AppRoot::frameShown, root, [] { probe("frame_shown"); });
                whenDashboardRoutePushed(root, [] { probe("dashboard_pushed"); });
                whenDashboardShown(root, [quick] {
                    probe("dashboard_built");
                    const int items = dashboardItemCount(quick);
                    std::fprintf(stderr, "ROZI_PROBE_INFO dashboard_items=%d\n", items);
                    host_probe::atNextFrame(quick, [quick, items] {
                        probe("dashboard_first_frame");
                        reportStartControl(quick);
                        // The anchor, a second later in this process and window.
                        QTimer::singleShot(1000, quick, [quick, items] {
                            buildPlainPage(quick, items, [] { QTimer::singleShot(0, [] { QCoreApplication::exit(0); }); });
                        });
                    });
                });
                QTimer::singleShot(30'000, [] {
                    std::fprintf(stderr, "ROZI_PROBE_INFO no dashboard within 30 s\n");
                    QCoreApplication::exit(1);
                });
            }
            QObject::connect(root, &AppRoot::runFinished, root, [root] {
                if (root->shownScreen() != QLatin1String("frame")) QTimer::singleShot(0, [] { QCoreApplication::exit(1); });
            });
        }
    });
    // A later launch brings this window forward; its arguments go to the App (launchArguments).
    QObject::connect(&instance, &SingleInstance::argumentsReceived, &window, [&window] { window.bringToFront(); });
    roziAppStart(engine);
    return QApplication::exec();
}
