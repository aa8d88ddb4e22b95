// Every QML file of the root screen loads offscreen without a QML warning, and the loaded root
// screen follows start-up: splash, error screen with a working retry, application frame.
#include "shell/app_frame.h"
#include "shell/app_root.h"
#include "ui/controls/first_frame.h"
#include "core/config/licence_registry.h"
#include "shell/mac_os_title_bar_inset.h"
#include "runtime/service_registry.h"
#include "runtime/clock.h"
#include "ui/theme/layout_qml.h"
#include "ui/theme/layout_service.h"
#include "features/accounts/app_navigator.h"
#include "features/periphery/application_menu.h"
#include "ui/theme/toast_service.h"

#include "support/run_task.h"

#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlProperty>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QDirIterator>
#include <QFile>
#include <QRawFont>
#include <QRegularExpression>
#include <QPainterPath>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointer>
#include <QTest>

#include <gtest/gtest.h>
#include "support/account_screen_naming.h"

using namespace std::chrono_literals;

namespace {

// Shared with the message handler, which Qt takes as a plain function pointer without user data,
// so the list cannot be a member of the fixture. It outlives a single test; QmlFixture::SetUp
// empties it before the handler goes in.
QStringList g_warnings;
// The handler that was active before the test, as returned by qInstallMessageHandler in SetUp.
// collect forwards to it and TearDown puts it back.
QtMessageHandler g_previous = nullptr;

// Keeps warnings and more severe messages and drops debug and info ones, then hands the message on
// whatever its level, so collecting does not silence the normal log output. The choice of which
// warnings fail a test is made later, in qmlWarnings.
void collect(QtMsgType type, const QMessageLogContext &context, const QString &message) {
    if (type != QtDebugMsg && type != QtInfoMsg) g_warnings << message;
    if (g_previous) g_previous(type, context, message);
}

// An initialisation that fails. The exception is stored in the task and reaches whoever awaits it,
// after a wait of zero length on the clock, so the failure arrives by way of the clock and not
// from the call itself.
QCoro::Task<void> fail() {
    co_await Clock::instance().sleep(0ms);
    throw std::runtime_error("no network");
}

// The co_return is what makes this a coroutine; the task it gives has nothing to wait for. It
// stands both for a start-up that works at once and for a reporter that has nothing to do.
QCoro::Task<void> succeed() { co_return; }

// Gives each test a freshly filled service registry, a virtual clock and a list of the warnings
// logged during the test. The suites further down are aliases of this class: TEST_F takes the
// alias as the suite name, so tests are grouped by subject without classes of their own. The tests
// read qmlWarnings themselves, mostly as their last step; the fixture does not check it for them.
class QmlFixture : public ::testing::Test {
protected:
    void SetUp() override {
        registry().removeAll();
        installAppAccountScreenServices();
        g_warnings.clear();
        g_previous = qInstallMessageHandler(collect);
    }
    void TearDown() override {
        // Put back before the clean-up below, so what the clean-up logs is no longer collected.
        qInstallMessageHandler(g_previous);
        ToastService::dismissAll();
        // The AppRoot objects are locals of the test bodies and are already destroyed when
        // TearDown runs, so the shared pointer must not keep pointing at one of them.
        AppRoot::setInstance(nullptr);
        registry().removeAll();
    }
    // Picks the collected messages that mention QML, by plain case-sensitive text search. A
    // message such as "qrc:/Rozi/MyApp.qml:12: ..." counts, while a platform warning without any
    // of the three marks does not fail a test.
    QStringList qmlWarnings() const {
        QStringList out;
        for (const QString &w : g_warnings)
            if (w.contains("qrc:/") || w.contains("QML") || w.contains("qml")) out << w;
        return out;
    }
    // Being a member, it is in place before SetUp runs and is removed after TearDown. Code that
    // sleeps on Clock goes on when a test advances this clock, so a start-up of 45 s takes no such
    // time in the test.
    ScopedVirtualClock clock_;
};

// Adds the parameter through WithParamInterface and not through TestWithParam, because QmlFixture
// already derives from ::testing::Test and a second Test base would be ambiguous.
class AppMainQmlFiles : public QmlFixture, public ::testing::WithParamInterface<const char *> {};

TEST_P(AppMainQmlFiles, LoadsWithoutWarnings) {
    AppRoot root([] { return succeed(); });
    AppRoot::setInstance(&root);
    // The frame exists before the engine, so a document that uses the AppFrame singleton finds the
    // application's one; AppMainFrameSingleton checks that the two are the same object.
    AppFrame::create(nullptr, nullptr);
    QQmlEngine engine;
    engine.addImportPath("qrc:/");
    QQmlComponent component(&engine, QUrl(QString("qrc:/Rozi/") + GetParam()));
    ASSERT_FALSE(component.isError()) << component.errorString().toStdString();
    std::unique_ptr<QObject> object(component.create());
    ASSERT_TRUE(object) << component.errorString().toStdString();
    // A root that is a plain item has no window to give it a size, so it gets one here and its
    // layout has room to work in. A Window is not a QQuickItem: the cast gives null and it keeps
    // the size it declares.
    if (auto *item = qobject_cast<QQuickItem *>(object.get())) {
        item->setWidth(900);
        item->setHeight(700);
    }
    // Lets queued work of the new object run, so late warnings are collected as well. The toast
    // that follows then arrives at a settled screen and gets a turn of its own.
    QCoreApplication::processEvents();
    ToastService::showInfo("A toast", {.description = "with a description"});
    QCoreApplication::processEvents();
    // Destroyed before the check and while the engine still lives, so a warning raised while the
    // object is taken down, such as a binding that reads an object already gone, is counted too.
    object.reset();
    EXPECT_TRUE(qmlWarnings().isEmpty()) << qmlWarnings().join("\n").toStdString();
}

// The paths are relative to qrc:/Rozi/, where the test puts them after the prefix. A new screen is
// covered by adding its path here.
INSTANTIATE_TEST_SUITE_P(AppMain, AppMainQmlFiles,
                         ::testing::Values("Root/Main.qml", "Root/SplashScreen.qml", "SplashProgress.qml",
                                           "AppMenuBar.qml", "InitErrorScreen.qml",
                                           "MyApp.qml", "ToastHost.qml", "WelcomeChoiceScreen.qml",
                                           "DatabaseUnavailableScreen.qml",
                                           "CloudSyncOptInScreen.qml", "DataResidencySelectionScreen.qml",
                                           "ConnectivityErrorScreen.qml", "RouteStandInScreen.qml",
                                           "UseCaseSelectionScreen.qml", "SignupMethodScreen.qml",
                                           "EmailSignupScreen.qml"),
                         [](const auto &info) {
                             // GoogleTest accepts letters, digits and underscores in a parameter's
                             // name, so "Root/Main.qml" becomes "Root_Main_qml". Two paths that
                             // differ in their punctuation alone would get the same name, which
                             // GoogleTest rejects. The cast is there because isalnum is undefined
                             // for negative char values.
                             std::string name = info.param;
                             for (char &c : name)
                                 if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name;
                         });

// The application frame hands its width to the layout service: a page built on it later (the main
// window after the sign-in) reads the layout of its window as it is made, not the narrow layout
// first and the right one a turn later, which built the narrow window's parts and then the wide
// window's in the same start.
TEST_F(QmlFixture, TheFrameSetsTheLayoutForItsWidthBeforeAnyPageReadsIt) {
    struct Case {
        double width;
        bool mobile;
        bool desktop;
    };
    // One width for each side of the layout: 1280 has to give the desktop layout and 700 the
    // mobile one. Each case builds its own service, root and engine, so the second does not start
    // from the layout the first left.
    for (const Case &c : {Case{1280, false, true}, Case{700, true, false}}) {
        SCOPED_TRACE(c.width);
        LayoutService layout;
        // The service is a local of the loop body, so the shared pointer is set back to null at
        // the end of the body, after the object that reads it is gone and before the service is.
        RoziLayout::setSharedService(&layout);
        AppRoot root([] { return succeed(); });
        AppRoot::setInstance(&root);
        AppFrame::create(nullptr, nullptr);
        QQmlEngine engine;
        engine.addImportPath("qrc:/");
        QQmlComponent component(&engine, QUrl("qrc:/Rozi/MyApp.qml"));
        ASSERT_FALSE(component.isError()) << component.errorString().toStdString();
        // Creation is split in two so that the size is in place before completion:
        // Component.onCompleted handlers run in completeCreate and already see the width of the
        // case. With a plain create() they would run before the test could set it.
        std::unique_ptr<QObject> object(component.beginCreate(engine.rootContext()));
        ASSERT_TRUE(object);
        object->setProperty("width", c.width);
        object->setProperty("height", 800);
        component.completeCreate();
        // Runs what is due at the present moment without moving time on; the event loop turn then
        // delivers what was queued. The layout has to match the width after that.
        clock_->advance(0ms);
        QCoreApplication::processEvents();
        EXPECT_EQ(layout.isMobile(), c.mobile);
        EXPECT_EQ(layout.isDesktop(), c.desktop);
        EXPECT_DOUBLE_EQ(layout.windowWidth(), c.width);
        object.reset();
        RoziLayout::setSharedService(nullptr);
        AppRoot::setInstance(nullptr);
    }
    EXPECT_TRUE(qmlWarnings().isEmpty()) << qmlWarnings().join("\n").toStdString();
}

// The code points a QML document draws, with their lines: "\uXXXX" escapes and raw characters
// outside ASCII, in the code only (comments left out).
std::vector<std::pair<int, char32_t>> drawnCodePoints(const QString &document) {
    // One entry per occurrence, duplicates included: for each line first the escapes, then the raw
    // characters. Line numbers count from 1, so they match those of an editor.
    std::vector<std::pair<int, char32_t>> out;
    const QStringList lines = document.split(u'\n');
    // The C++ string holds the pattern for a literal backslash, a "u" and exactly four hexadecimal
    // digits, with the digits captured. It is static, so it is compiled once for all documents.
    static const QRegularExpression escape(QStringLiteral("\\\\u([0-9A-Fa-f]{4})"));
    for (qsizetype n = 0; n < lines.size(); ++n) {
        // The code before a line comment (a "//" outside a string).
        QString code;
        // A null quote means outside a string; otherwise it holds the character that opened the
        // string. It starts afresh on each line.
        QChar quote;
        const QString &line = lines[n];
        for (qsizetype i = 0; i < line.size(); ++i) {
            const QChar ch = line[i];
            // Checked outside strings only, so the two slashes of an address in quotes do not cut
            // the line short.
            if (quote.isNull() && ch == u'/' && i + 1 < line.size() && line[i + 1] == u'/') break;
            if (ch == u'\\' && i + 1 < line.size()) {
                code += ch;
                code += line[++i];
                continue;
            }
            // A string ends at the same kind of quote that opened it: the apostrophe in "don't"
            // leaves a double-quoted string open.
            if (quote.isNull() && (ch == u'"' || ch == u'\'')) quote = ch;
            else if (ch == quote) quote = QChar();
            code += ch;
        }
        for (auto m = escape.globalMatch(code); m.hasNext();)
            out.emplace_back(int(n + 1), char32_t(m.next().captured(1).toUInt(nullptr, 16)));
        // The conversion joins surrogate pairs, so a character beyond U+FFFF counts as one code
        // point. An escape is written in ASCII and falls below the limit here, so it is not
        // entered twice.
        for (const char32_t c : code.toUcs4())
            if (c > 0x7F) out.emplace_back(int(n + 1), c);
    }
    return out;
}

// Every icon the screens draw is a glyph with an outline in the bundled icon font, and every
// other symbol one the bundled text font has: a code point missing from both shows as a blank or
// a missing-glyph box. The glyphs are rendered (outlined), not only looked up.
TEST(AppMainIconGlyphs, EveryGlyphTheScreensDrawIsInABundledFont) {
    const QRawFont icons(QStringLiteral(":/Rozi/fonts/lucide.ttf"), 20);
    const QRawFont text(QStringLiteral(":/Rozi/fonts/Onest-Regular.ttf"), 20);
    // With an invalid font each lookup below would fail and the list would blame the glyphs, so
    // the test stops here instead.
    ASSERT_TRUE(icons.isValid() && text.isValid());
    // Four conditions, since a lookup alone can succeed for a glyph that shows nothing: the font
    // maps the character, the text gives exactly one glyph, that glyph is not index 0 (the font's
    // missing-glyph shape), and its outline is not empty.
    const auto drawn = [](const QRawFont &font, char32_t c) {
        const QString s = QString::fromUcs4(&c, 1);
        const QList<quint32> glyphs = font.glyphIndexesForString(s);
        return font.supportsCharacter(c) && glyphs.size() == 1 && glyphs[0] != 0 &&
               !font.pathForGlyph(glyphs[0]).isEmpty();
    };
    QStringList missing;
    int files = 0, icon = 0;
    for (QDirIterator it(QStringLiteral(":/Rozi"), {QStringLiteral("*.qml")}, QDir::Files, QDirIterator::Subdirectories); it.hasNext();) {
        QFile file(it.next());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << file.fileName().toStdString();
        ++files;
        for (const auto &[line, c] : drawnCodePoints(QString::fromUtf8(file.readAll()))) {
            // The private use area of the Basic Multilingual Plane, both ends included. Unicode
            // gives these code points no meaning, so a text font cannot stand in for them and they
            // are looked up in the icon font.
            const bool privateUse = c >= 0xE000 && c <= 0xF8FF;
            icon += privateUse;
            const auto category = QChar::category(c);
            // The categories looked up in the text font. An arrow such as U+2192 is a mathematical
            // symbol and is checked; letters and punctuation such as the ellipsis U+2026 pass
            // without a lookup.
            const bool symbol = category == QChar::Symbol_Other || category == QChar::Symbol_Math ||
                                category == QChar::Mark_NonSpacing;
            // Private use characters must be drawn by the icon font. Others pass if they are in
            // none of the symbol categories or if the text font draws them; what is left goes on
            // the list.
            if (privateUse ? drawn(icons, c) : (!symbol || drawn(text, c))) continue;
            // The number is padded to the usual four digits: 0xA9 is written as "U+00A9".
            missing << QStringLiteral("%1:%2: U+%3").arg(file.fileName()).arg(line).arg(QString::number(uint(c), 16).toUpper().rightJustified(4, u'0'));
        }
    }
    // These two lower limits keep the test from passing on nothing: if the resources moved, or
    // drawnCodePoints stopped finding escapes, the list of missing glyphs would be empty as well.
    EXPECT_GT(files, 100);
    EXPECT_GT(icon, 100) << "the icons are found";
    EXPECT_TRUE(missing.isEmpty()) << missing.join(u'\n').toStdString();
}

using AppMainRootWindow = QmlFixture;

// Walks the visual tree: items a Loader creates are children of their item parent.
QObject *findItem(QQuickItem *item, const QString &name) {
    // Depth first, the item itself before its children, so the first match wins where a name
    // occurs more than once. A null start gives null. Objects that are no visual items, such as
    // the actions of a menu, are out of its reach; the menu test finds those with findChild.
    if (!item) return nullptr;
    if (item->objectName() == name) return item;
    for (QQuickItem *child : item->childItems())
        if (QObject *found = findItem(child, name)) return found;
    return nullptr;
}

// Searches the tree afresh on each call, so it shows which screen exists at that moment. Null can
// mean that nothing was loaded, that the root is no window or that no item has the name. A pointer
// it gave may dangle once the screens change; tests that hold one across a change use a QPointer.
QObject *findNamed(QQmlApplicationEngine &engine, const char *name) {
    if (engine.rootObjects().isEmpty()) return nullptr;
    auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().first());
    return window ? findItem(window->contentItem(), QString::fromLatin1(name)) : nullptr;
}

// Loads the root screen over `root`, whose failures are reported to nobody; true when it loaded.
bool loadRootScreen(AppRoot &root, QQmlApplicationEngine &engine) {
    // Everything the QML may read is set before the load: the reporter, the shared root and the
    // frame. Start-up itself is left to the caller, who calls root.start() afterwards. Callers
    // declare the root before the engine, so the engine and its screens are destroyed first.
    root.setReporter([](QString, QString) { return succeed(); });
    AppRoot::setInstance(&root);
    AppFrame::create(nullptr, nullptr);
    engine.addImportPath("qrc:/");
    engine.load(QUrl("qrc:/Rozi/Root/Main.qml"));
    return !engine.rootObjects().isEmpty();
}

TEST_F(AppMainRootWindow, ErrorScreenRetryLeadsToTheFrame) {
    int runs = 0;
    bool failing = true;
    // Captures by reference, so the test can turn the failure off between two runs and count how
    // often the initialisation was started.
    AppRoot root([&]() {
        ++runs;
        return failing ? fail() : succeed();
    });
    QQmlApplicationEngine engine;
    ASSERT_TRUE(loadRootScreen(root, engine));
    root.start();
    EXPECT_TRUE(findNamed(engine, "splashScreen"));
    // Moves past the splash's minimum time: the tests below still see the splash after 100 ms and
    // the frame after 400 ms. The error screen is expected by then as well.
    clock_->advance(400ms);
    QCoreApplication::processEvents();
    QObject *message = findNamed(engine, "initErrorMessage");
    ASSERT_TRUE(message);
    EXPECT_EQ(message->property("text").toString(), "Something went wrong during startup. Please try again.");
    QObject *retry = findNamed(engine, "initErrorRetry");
    ASSERT_TRUE(retry);
    EXPECT_EQ(retry->property("text").toString(), "Try Again");
    // Switched before the press, since the retry calls the initialisation again and reads the flag
    // in that call.
    failing = false;
    // Pressed twice in a row, with no turn of the event loop between: the second press must not
    // start another run. The count of 2 below is the first start plus one retry.
    QMetaObject::invokeMethod(retry, "clicked");
    QMetaObject::invokeMethod(retry, "clicked");
    clock_->flush();
    QCoreApplication::processEvents();
    EXPECT_EQ(runs, 2);
    EXPECT_TRUE(rozi::test::spinUntil([&] { return findNamed(engine, "welcomeChoiceScreen") != nullptr; }, 5s));
    EXPECT_TRUE(qmlWarnings().isEmpty()) << qmlWarnings().join("\n").toStdString();
}

// A quick initialisation builds the frame behind the splash, so that the end of the splash's
// minimum only has to show it; the frame starts its work (the navigator taking routes) only then.
// After a slow initialisation the frame is built and shown at once.
TEST_F(AppMainRootWindow, TheFrameIsBuiltBehindTheSplashAndStartsOnceShown) {
    // The navigator is shared by the whole process and may still be ready from an earlier test.
    // Starting from false makes the later true the work of this frame.
    AppNavigator::instance().setReady(false);
    AppRoot root([] { return succeed(); });
    QQmlApplicationEngine engine;
    ASSERT_TRUE(loadRootScreen(root, engine));
    root.start();
    clock_->advance(100ms);
    QCoreApplication::processEvents();
    ASSERT_TRUE(root.frameReady());
    ASSERT_EQ(root.shownScreen(), "splash");
    // The host and the frame are two items: the host is what is hidden and shown, while the frame
    // inside it can exist and be complete before that.
    auto *host = qobject_cast<QQuickItem *>(findNamed(engine, "rootFrame"));
    ASSERT_TRUE(host);
    // A QPointer turns null if the frame is deleted. The comparison after the splash can therefore
    // not be fooled by a new frame at the same address.
    QPointer<QObject> frame(findNamed(engine, "appFrame"));
    ASSERT_TRUE(frame) << "built while the splash waits";
    EXPECT_FALSE(host->isVisible());
    EXPECT_TRUE(findNamed(engine, "splashScreen"));
    EXPECT_FALSE(frame->property("started").toBool());
    EXPECT_FALSE(AppNavigator::instance().isReady()) << "no route is taken behind the splash";
    // Together with the 100 ms above this makes 400 ms, past the splash's minimum. Initialisation
    // was done long before, so the splash was all the frame was waiting for.
    clock_->advance(300ms);
    QCoreApplication::processEvents();
    ASSERT_EQ(root.shownScreen(), "frame");
    EXPECT_TRUE(host->isVisible());
    EXPECT_EQ(findNamed(engine, "appFrame"), frame.data()) << "shown, not built again";
    EXPECT_TRUE(frame->property("started").toBool());
    EXPECT_TRUE(AppNavigator::instance().isReady());
    EXPECT_FALSE(findNamed(engine, "splashScreen"));
    // The host is visible from the start of the fade, so visibility alone does not tell that it
    // has ended; the test waits for full opacity.
    EXPECT_TRUE(rozi::test::spinUntil([&] { return host->opacity() == 1.0; }, 5s)) << "the frame fades in";
    EXPECT_TRUE(qmlWarnings().isEmpty()) << qmlWarnings().join("\n").toStdString();
}

TEST_F(AppMainRootWindow, AFrameReadyAfterTheSplashMinimumIsShownAndStartedAtOnce) {
    AppNavigator::instance().setReady(false);
    // The return type is written out because a lambda whose return type is deduced cannot be a
    // coroutine.
    AppRoot root([]() -> QCoro::Task<void> { co_await Clock::instance().sleep(1s); });
    QQmlApplicationEngine engine;
    ASSERT_TRUE(loadRootScreen(root, engine));
    root.start();
    // The splash's minimum is over after 400 ms, but the initialisation sleeps for 1 s, so no
    // frame may exist yet. The further 600 ms reach exactly 1 s, and the frame then has to be
    // built, shown and started without a second wait.
    clock_->advance(400ms);
    QCoreApplication::processEvents();
    EXPECT_FALSE(root.frameReady());
    EXPECT_FALSE(findNamed(engine, "appFrame"));
    clock_->advance(600ms);
    QCoreApplication::processEvents();
    ASSERT_EQ(root.shownScreen(), "frame");
    QObject *frame = findNamed(engine, "appFrame");
    ASSERT_TRUE(frame);
    EXPECT_TRUE(frame->property("started").toBool());
    EXPECT_TRUE(AppNavigator::instance().isReady());
    auto *host = qobject_cast<QQuickItem *>(findNamed(engine, "rootFrame"));
    ASSERT_TRUE(host);
    EXPECT_TRUE(rozi::test::spinUntil([&] { return host->opacity() == 1.0; }, 5s)) << "the frame fades in";
    EXPECT_TRUE(qmlWarnings().isEmpty()) << qmlWarnings().join("\n").toStdString();
}

// The progress indicator and the notice appear under the logo only once start-up takes 30 s.
TEST_F(AppMainRootWindow, TheSplashShowsProgressAndNoticeOnlyOnceStartUpIsSlow) {
    // 45 s leaves time on both sides of the 30 s limit: the test looks at 0, 29 and 30 s and then
    // lets the start-up finish.
    AppRoot root([]() -> QCoro::Task<void> { co_await Clock::instance().sleep(45s); });
    QQmlApplicationEngine engine;
    ASSERT_TRUE(loadRootScreen(root, engine));
    root.start();
    QCoreApplication::processEvents();
    QObject *message = findNamed(engine, "splashMessage");
    ASSERT_TRUE(message);
    // The message is part of the splash from the beginning and merely hidden, so its visible
    // property is checked. The indicator does not exist before it is needed, so there the check is
    // that it cannot be found.
    EXPECT_FALSE(message->property("visible").toBool());
    EXPECT_FALSE(findNamed(engine, "splashProgress")) << "no indicator while start-up is quick";
    clock_->advance(29s);
    QCoreApplication::processEvents();
    EXPECT_FALSE(findNamed(engine, "splashProgress"));
    // 29 s and 1 s make exactly 30 s: the limit itself already counts as slow.
    clock_->advance(1s);
    QCoreApplication::processEvents();
    QObject *progress = findNamed(engine, "splashProgress");
    ASSERT_TRUE(progress);
    EXPECT_TRUE(progress->property("visible").toBool());
    EXPECT_TRUE(progress->property("running").toBool());
    EXPECT_TRUE(message->property("visible").toBool());
    EXPECT_EQ(message->property("text").toString(), "Taking longer than expected...");
    // 30 s and 15 s make the 45 s of the initialisation, so the slow splash still gives way to the
    // first page.
    clock_->advance(15s);
    EXPECT_TRUE(rozi::test::spinUntil([&] { return findNamed(engine, "welcomeChoiceScreen") != nullptr; }, 5s));
    EXPECT_TRUE(qmlWarnings().isEmpty()) << qmlWarnings().join("\n").toStdString();
}

// The first screen chosen after start-up may be the page the frame starts with: that page stays;
// a later choice of the same screen builds it again, another screen replaces it.
TEST_F(AppMainRootWindow, TheFirstScreenChoiceKeepsTheStartPageWhenItIsTheSame) {
    AppRoot root([] { return succeed(); });
    QQmlApplicationEngine engine;
    ASSERT_TRUE(loadRootScreen(root, engine));
    root.start();
    clock_->advance(400ms);
    QObject *start = nullptr;
    // The condition stores what it finds, so the page that ended the wait is the one the test
    // keeps in start.
    ASSERT_TRUE(rozi::test::spinUntil([&] { return (start = findNamed(engine, "welcomeChoiceScreen")) != nullptr; }, 5s));
    QPointer<QObject> startPage(start);
    AppNavigator &navigator = AppNavigator::instance();
    QObject *stack = findNamed(engine, "navigator");
    ASSERT_TRUE(stack);
    // Reads the property at each call, so it follows the stack through the replacements below.
    const auto current = [stack] { return stack->property("currentItem").value<QObject *>(); };
    EXPECT_EQ(current(), start);
    navigator.replaceAll(QString::fromLatin1(AppNavigator::kWelcome));
    QCoreApplication::processEvents();
    EXPECT_EQ(current(), start) << "the start page stays";
    // The same route a second time. The first choice was taken up by the start page; this one is a
    // request of its own and has to give a new page. The old pointer is compared by address and
    // not used otherwise.
    navigator.replaceAll(QString::fromLatin1(AppNavigator::kWelcome));
    EXPECT_NE(current(), start) << "built again";
    // The replaced page must really be deleted and not just be covered. The QPointer turns null
    // when that has happened.
    ASSERT_TRUE(rozi::test::spinUntil([&] { return !startPage; }, 5s));
    navigator.replaceAll(QString::fromLatin1(AppNavigator::kConnectivityError));
    EXPECT_TRUE(rozi::test::spinUntil([&] { return findNamed(engine, "welcomeChoiceScreen") == nullptr; }, 5s));
    // The navigator outlives the test, so its state is cleared for the tests that follow.
    navigator.reset();
    EXPECT_TRUE(qmlWarnings().isEmpty()) << qmlWarnings().join("\n").toStdString();
}

// The menu bar and the slow-start indicator come from their own files once asked for, so the
// splash itself needs no Controls; the frame keeps the space below the menu bar.
TEST_F(AppMainRootWindow, TheMenuBarAppearsOnceInstalledAboveTheScreens) {
    // The menu is shared by the whole process. It is reset here so that the bar is absent at
    // first, and again at the end so that later tests do not start with one.
    ApplicationMenu::instance().resetForTesting();
    AppRoot root([] { return succeed(); });
    QQmlApplicationEngine engine;
    ASSERT_TRUE(loadRootScreen(root, engine));
    root.start();
    QCoreApplication::processEvents();
    EXPECT_FALSE(findNamed(engine, "appMenu"));
    auto *content = qobject_cast<QQuickItem *>(findNamed(engine, "rootContent"));
    ASSERT_TRUE(content);
    EXPECT_EQ(content->y(), 0);
    ApplicationMenu::instance().install();
    auto *bar = qobject_cast<QQuickItem *>(findNamed(engine, "appMenuBar"));
    ASSERT_TRUE(bar);
    // The bar item is there before its content, which is built over several turns of the event
    // loop. A height above 0 shows that the strip has arrived.
    ASSERT_TRUE(rozi::test::spinUntil([&] { return bar->height() > 0; }, 5s));
    EXPECT_EQ(content->y(), bar->height());
    EXPECT_TRUE(findNamed(engine, "appMenu") || bar->property("item").value<QObject *>());
    // Its actions call through to the application menu.
    struct CountingOpener final : ApplicationMenu::SettingsOpener {
        int opened = 0;
        void openSettings() override { ++opened; }
    };
    auto opener = std::make_shared<CountingOpener>();
    ApplicationMenu::instance().setSettingsOpener(opener);
    QObject *window = engine.rootObjects().first();
    // An action is no visual item, so it is looked up in the object tree below the window and not
    // with findNamed.
    QObject *settings = window->findChild<QObject *>("appMenuSettings");
    ASSERT_TRUE(settings);
    QMetaObject::invokeMethod(settings, "trigger");
    EXPECT_EQ(opener->opened, 1);
    EXPECT_TRUE(window->findChild<QObject *>("appMenuQuit"));
    // What a Linux application's menu offers, its texts in one ellipsis style.
    QStringList texts;
    // Filtered by class as well as by name, since the bar and its menu also carry names that begin
    // with "appMenu". The texts come in the order of the object tree, and the expected line relies
    // on that order.
    for (QObject *action : window->findChildren<QObject *>())
        if (action->objectName().startsWith("appMenu") && action->inherits("QQuickAction"))
            texts << action->property("text").toString();
    EXPECT_EQ(texts.join(" | ").toStdString(), "Settings… | Check for Updates… | Quit Rozi");
    ApplicationMenu::instance().setSettingsOpener(nullptr);
    ApplicationMenu::instance().resetForTesting();
    EXPECT_TRUE(qmlWarnings().isEmpty()) << qmlWarnings().join("\n").toStdString();
}

// A menu bar still being built when the frame is due holds the frame back, with the splash in
// its place, so that the page never moves down when the strip arrives; then the frame shows
// below it.
TEST_F(AppMainRootWindow, AFrameDueWhileTheMenuBarIsBuiltWaitsForItBelowTheBar) {
    ApplicationMenu::instance().resetForTesting();
    AppRoot root([] { return succeed(); });
    QQmlApplicationEngine engine;
    ASSERT_TRUE(loadRootScreen(root, engine));
    root.start();
    clock_->advance(100ms);
    QCoreApplication::processEvents();
    ASSERT_TRUE(root.frameReady());
    auto *bar = qobject_cast<QQuickItem *>(findNamed(engine, "appMenuBar"));
    auto *host = qobject_cast<QQuickItem *>(findNamed(engine, "rootFrame"));
    ASSERT_TRUE(bar && host);
    // Installed just as the splash's minimum ends, with no turn of the event loop between.
    ApplicationMenu::instance().install();
    // No processEvents comes between install and this step. The frame thus falls due while the
    // strip is still loading, which is the state under test; a turn of the event loop here could
    // finish the strip first.
    clock_->advance(300ms);
    ASSERT_EQ(root.shownScreen(), "frame");
    // 2 is Loader.Loading and 1, used below, is Loader.Ready.
    ASSERT_EQ(bar->property("status").toInt(), 2) << "the strip is still being built";
    EXPECT_FALSE(host->isVisible());
    EXPECT_TRUE(findNamed(engine, "splashScreen")) << "no empty window meanwhile";
    // Noted during the wait, because afterwards the strip is ready in either case and an early
    // frame would leave no trace. It turns true if a poll finds the host visible while the loader
    // is not ready.
    bool shownAboveTheBar = false;
    ASSERT_TRUE(rozi::test::spinUntil(
        [&] {
            if (host->isVisible() && bar->property("status").toInt() != 1) shownAboveTheBar = true;
            return host->isVisible();
        },
        5s));
    EXPECT_FALSE(shownAboveTheBar) << "shown only once the strip was built";
    EXPECT_GT(bar->height(), 0);
    EXPECT_EQ(host->y(), bar->height());
    EXPECT_TRUE(rozi::test::spinUntil([&] { return findNamed(engine, "splashScreen") == nullptr; }, 5s));
    ApplicationMenu::instance().resetForTesting();
    EXPECT_TRUE(qmlWarnings().isEmpty()) << qmlWarnings().join("\n").toStdString();
}

// The start-up waits for the splash's first frame, or goes on without it once the window has
// drawn nothing for the given time; either way only once.
using AppMainFirstFrame = QmlFixture;

TEST_F(AppMainFirstFrame, CallsBackOnceAfterTheWindowsFirstFrame) {
    QQuickWindow window;
    window.resize(200, 150);
    int calls = 0;
    // Registered before the window is shown, so the first frame cannot be missed. The window
    // serves as its own context here; the last test of this group uses a separate one.
    afterFirstFrame(&window, &window, 250ms, [&] { ++calls; });
    QCoreApplication::processEvents();
    EXPECT_EQ(calls, 0) << "nothing drawn yet";
    int swaps = 0;
    QObject::connect(&window, &QQuickWindow::frameSwapped, [&] { ++swaps; });
    window.show();
    ASSERT_TRUE(rozi::test::spinUntil([&] { return calls == 1; }, 5s));
    // At least one and not exactly one, since the window may have drawn further frames before the
    // wait ended.
    EXPECT_GE(swaps, 1);
    // Offers both causes for a second call: another frame, and then the whole 250 ms of the wait.
    // The count has to stay at 1 through both.
    window.update();
    ASSERT_TRUE(rozi::test::spinUntil([&] { return swaps >= 2; }, 5s));
    clock_->advance(250ms);
    QCoreApplication::processEvents();
    EXPECT_EQ(calls, 1);
}

TEST_F(AppMainFirstFrame, GoesOnWithoutAFrameOnceTheWaitHasPassed) {
    QQuickWindow window;
    int calls = 0;
    afterFirstFrame(&window, &window, 250ms, [&] { ++calls; });
    // The window is not shown yet, so no frame can end the wait. 249 ms must not be enough, and
    // one more reaches the given 250 ms exactly.
    clock_->advance(249ms);
    EXPECT_EQ(calls, 0);
    clock_->advance(1ms);
    EXPECT_EQ(calls, 1);
    int swaps = 0;
    QObject::connect(&window, &QQuickWindow::frameSwapped, [&] { ++swaps; });
    // Now the first frame comes after the callback has already run on the timeout; it must not
    // call back again.
    window.show();
    ASSERT_TRUE(rozi::test::spinUntil([&] { return swaps >= 1; }, 5s));
    QCoreApplication::processEvents();
    EXPECT_EQ(calls, 1);
}

TEST_F(AppMainFirstFrame, NothingIsCalledOnceTheContextIsGone) {
    QQuickWindow window;
    int calls = 0;
    auto context = std::make_unique<QObject>();
    afterFirstFrame(&window, context.get(), 250ms, [&] { ++calls; });
    // The context goes away while the call is still pending. Showing the window and letting the
    // 250 ms pass then gives both triggers their chance, and neither may run the callback.
    context.reset();
    window.show();
    clock_->advance(250ms);
    QCoreApplication::processEvents();
    EXPECT_EQ(calls, 0);
}

// ---- QML of the frame's parts, driven offscreen ----

// Loads `qml` (a whole document importing Rozi) as the root object.
std::unique_ptr<QObject> loadDocument(QQmlEngine &engine, const QByteArray &qml) {
    QQmlComponent component(&engine);
    // The document comes from memory, but its address lies under qrc:/Rozi/. Its warnings
    // therefore carry the "qrc:/" mark that qmlWarnings looks for.
    component.setData(qml, QUrl("qrc:/Rozi/test/Document.qml"));
    std::unique_ptr<QObject> object(component.create());
    // EXPECT and not ASSERT, since an ASSERT can return from void functions only. After a failure
    // the caller gets null and has to check for it.
    EXPECT_TRUE(object) << component.errorString().toStdString();
    return object;
}

QString focusedName(QQuickWindow *window) {
    QQuickItem *item = window->activeFocusItem();
    return item ? item->objectName() : QString("<none>");
}

// Sent straight to the window and handled before the call returns, so the focus can be read right
// after it.
void pressTab(QQuickWindow *window) {
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
    QCoreApplication::sendEvent(window, &press);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Tab, Qt::NoModifier);
    QCoreApplication::sendEvent(window, &release);
}

// A window loaded from `qml` over the application's frame, so its ToastHost shows the frame's toasts.
struct ToastWindow {
    // Declared first and so destroyed last: the objects in root need their engine until they are
    // gone. The window pointer owns nothing, it is root seen as a window.
    QQmlEngine engine;
    std::unique_ptr<QObject> root;
    QQuickWindow *window = nullptr;
};

// Returned by pointer because an engine can be neither copied nor moved. The window is null when
// the document failed to load or its root is no window, so callers assert on it first.
std::unique_ptr<ToastWindow> loadToastWindow(const QByteArray &qml) {
    AppFrame::create(nullptr, nullptr);
    auto loaded = std::make_unique<ToastWindow>();
    loaded->engine.addImportPath("qrc:/");
    loaded->root = loadDocument(loaded->engine, qml);
    loaded->window = qobject_cast<QQuickWindow *>(loaded->root.get());
    return loaded;
}

// Makes `window` the focus window so key events reach its focus chain.
void activate(QQuickWindow *window) {
    window->requestActivate();
    // The outcome of the wait is not passed on. If the window does not get the focus, the checks
    // of the callers on the focused item fail.
    rozi::test::spinUntil([&] { return QGuiApplication::focusWindow() == window; }, 5s);
}

using AppMainToastKeyboard = QmlFixture;

TEST_F(AppMainToastKeyboard, TabReachesAnInteractiveToastsButtonsOnly) {
    const auto toasts = loadToastWindow(R"qml(
        import QtQuick
        import QtQuick.Controls
        import Rozi
        Window {
            width: 900; height: 700; visible: true
            Button { objectName: "pageButton"; text: "Page" }
            ToastHost { anchors.fill: parent }
        })qml");
    QQuickWindow *window = toasts->window;
    ASSERT_TRUE(window);
    activate(window);
    auto *page = qobject_cast<QQuickItem *>(findItem(window->contentItem(), "pageButton"));
    ASSERT_TRUE(page);
    page->forceActiveFocus(Qt::TabFocusReason);

    ToastService::showInfo("Plain");
    // The action and the dismiss handler make this toast interactive, with two buttons to reach.
    // The plain toast before it has a close control too, which must not appear in the Tab order.
    const auto progressId = ToastService::showProgress(
        "Downloading", ToastType::Info, {.actionLabel = "Cancel", .onAction = [] {}, .onDismiss = [] {}});
    ASSERT_TRUE(progressId);
    QCoreApplication::processEvents();
    const ToastOverlay::Card *card = ToastOverlay::current()->card(*progressId);
    ASSERT_TRUE(card);
    EXPECT_EQ(card->focusScope.data(), window->contentItem());  // remembered when shown

    QStringList order;
    // Four presses for three stops: from the page button to the two toast buttons, back to the
    // page button, and once more to show that the circle repeats.
    for (int i = 0; i < 4; ++i) {
        pressTab(window);
        order << focusedName(window);
    }
    EXPECT_EQ(order.join(' ').toStdString(), "toast-action toast-dismiss pageButton toast-action");
    EXPECT_TRUE(qmlWarnings().isEmpty()) << qmlWarnings().join("\n").toStdString();
}

// A progress toast draws what its holder publishes: an indeterminate bar until a value comes, then
// the value and its line; a toast without a holder draws no bar.
TEST_F(AppMainToastKeyboard, AProgressToastShowsItsBarAndLine) {
    const auto toasts = loadToastWindow(R"qml(
        import QtQuick
        import Rozi
        Window { width: 900; height: 700; visible: true; ToastHost { anchors.fill: parent } }
        )qml");
    QQuickWindow *window = toasts->window;
    ASSERT_TRUE(window);
    // The overlay learns the window's width from its host some time after loading. The toasts are
    // shown after that, so they are laid out for 900 and not for an earlier width.
    ASSERT_TRUE(rozi::test::spinUntil([] { return ToastOverlay::current()->windowWidth() == 900; }, 5s));
    ToastProgressHolder holder;
    ToastService::Options options;
    // A plain pointer to a local. The test dismisses its toasts before it ends, while the holder
    // is still alive.
    options.progress = &holder;
    const auto id = ToastService::showProgress("Downloading", ToastType::Info, options);
    const auto plain = ToastService::showInfo("Plain");
    ASSERT_TRUE(id && plain);
    QQuickItem *toast = nullptr;
    // Waits for the card and keeps it. The parts are then searched below this card, as the plain
    // toast has items of the same names.
    ASSERT_TRUE(rozi::test::spinUntil([&] { return (toast = qobject_cast<QQuickItem *>(findItem(window->contentItem(), "toast-" + *id))); }, 5s));
    auto *bar = qobject_cast<QQuickItem *>(findItem(toast, "toast-progress"));
    auto *line = qobject_cast<QQuickItem *>(findItem(toast, "toast-progress-label"));
    ASSERT_TRUE(bar && line);
    EXPECT_TRUE(bar->isVisible());
    EXPECT_TRUE(bar->property("indeterminate").toBool());
    EXPECT_FALSE(line->isVisible());
    holder.publish({0.25, "0.5 MB of 2.0 MB"});
    QCoreApplication::processEvents();
    EXPECT_FALSE(bar->property("indeterminate").toBool());
    EXPECT_DOUBLE_EQ(bar->property("value").toDouble(), 0.25);
    EXPECT_TRUE(line->isVisible());
    EXPECT_EQ(line->property("text").toString(), "0.5 MB of 2.0 MB");
    auto *plainToast = qobject_cast<QQuickItem *>(findItem(window->contentItem(), "toast-" + *plain));
    ASSERT_TRUE(plainToast);
    // The bar item exists in a plain toast as well; it is hidden, not left out.
    EXPECT_FALSE(qobject_cast<QQuickItem *>(findItem(plainToast, "toast-progress"))->isVisible());
    ToastService::dismissAll();
    EXPECT_TRUE(qmlWarnings().isEmpty()) << qmlWarnings().join("\n").toStdString();
}

TEST_F(AppMainToastKeyboard, ButtonsJoinThePopupThatHadTheFocus) {
    const auto toasts = loadToastWindow(R"qml(
        import QtQuick
        import QtQuick.Controls
        import Rozi
        Window {
            width: 900; height: 700; visible: true
            Button { objectName: "pageButton"; text: "Page" }
            Popup {
                visible: true; modal: false; closePolicy: Popup.NoAutoClose
                Column {
                    Button { objectName: "first"; text: "First" }
                    Button { objectName: "second"; text: "Second" }
                }
            }
            ToastHost { anchors.fill: parent }
        })qml");
    QQuickWindow *window = toasts->window;
    ASSERT_TRUE(window);
    activate(window);
    auto *first = qobject_cast<QQuickItem *>(findItem(window->contentItem(), "first"));
    if (!first) {
        // Popup contents live under the window's overlay.
        for (QQuickItem *child : window->contentItem()->parentItem()->childItems())
            if (!first) first = qobject_cast<QQuickItem *>(findItem(child, "first"));
    }
    ASSERT_TRUE(first);
    first->forceActiveFocus(Qt::TabFocusReason);
    ASSERT_EQ(focusedName(window).toStdString(), "first");

    ASSERT_TRUE(ToastService::showProgress("Downloading", ToastType::Info,
                                           {.actionLabel = "Cancel", .onAction = [] {}, .onDismiss = [] {}}));
    ToastService::showInfo("Plain");
    QCoreApplication::processEvents();

    QStringList order;
    for (int i = 0; i < 4; ++i) {
        pressTab(window);
        order << focusedName(window);
    }
    // The toast's buttons come after the popup's own two, and the fourth press returns to the
    // first. pageButton does not appear: the circle is that of the popup, where the focus was when
    // the toast was shown.
    EXPECT_EQ(order.join(' ').toStdString(), "second toast-action toast-dismiss first");
    // Backwards from the first button of the popup leads to the last stop, the toast's dismiss
    // button, so the circle closes in both directions.
    QKeyEvent back(QEvent::KeyPress, Qt::Key_Backtab, Qt::ShiftModifier);
    QCoreApplication::sendEvent(window, &back);
    EXPECT_EQ(focusedName(window).toStdString(), "toast-dismiss");
    EXPECT_TRUE(qmlWarnings().isEmpty()) << qmlWarnings().join("\n").toStdString();
}

using AppMainToastOverPopups = QmlFixture;

// A toast shown while a modal popup covers the window (the compact settings, a dialog) is drawn
// above the popup and its dimming, and its close control takes the click.
TEST_F(AppMainToastOverPopups, AToastShownWhileAModalPopupIsOpenIsDrawnAndClickedAboveIt) {
    const auto toasts = loadToastWindow(R"qml(
        import QtQuick
        import QtQuick.Controls
        import Rozi
        Window {
            width: 900; height: 700; visible: true
            Popup {
                objectName: "coveringPopup"
                visible: true; modal: true; closePolicy: Popup.NoAutoClose
                x: 0; y: 0; width: 900; height: 700
                background: Rectangle { color: "#123456" }
            }
            ToastHost { anchors.fill: parent }
        })qml");
    QQuickWindow *window = toasts->window;
    ASSERT_TRUE(window);
    ASSERT_TRUE(rozi::test::spinUntil([] { return ToastOverlay::current()->windowWidth() == 900; }, 5s));
    const auto id = ToastService::showInfo("Saved");
    ASSERT_TRUE(id);
    QCoreApplication::processEvents();
    auto *card = qobject_cast<QQuickItem *>(findItem(window->contentItem(), "toast-" + *id));
    ASSERT_TRUE(card);
    bool inPopupLayer = false;
    // Goes up from the card to the root of the window. Being below the overlay, the layer in which
    // popups are drawn, is what can put the card above a modal popup.
    for (QQuickItem *i = card; i; i = i->parentItem()) inPopupLayer = inPopupLayer || i->inherits("QQuickOverlay");
    EXPECT_TRUE(inPopupLayer) << "the cards are in the window's popup layer";
    const QImage picture = window->grabWindow();
    // A point 60 pixels in from the card's right edge at half its height, where its background is
    // expected. The position in the scene is used directly as a pixel of the picture, which needs
    // a device pixel ratio of 1.
    const QPointF inside = card->mapToScene(QPointF(card->width() - 60, card->height() / 2));
    EXPECT_EQ(QColor(picture.pixel(inside.toPoint())).rgb(), QColor(0xFFE0F2FE).rgb())
        << "the card's background shows, not the popup's";

    auto *close = qobject_cast<QQuickItem *>(findItem(card, "toast-close"));
    ASSERT_TRUE(close);
    const QPoint centre = close->mapToScene(QPointF(close->width() / 2, close->height() / 2)).toPoint();
    // A real click at the window's coordinates and not a call of the button's signal, so the popup
    // or its dimming would take it if either lay above the card.
    QTest::mouseClick(window, Qt::LeftButton, {}, centre);
    QCoreApplication::processEvents();
    EXPECT_FALSE(ToastService::liveIds().contains(*id)) << "the close control takes the click above the popup";
    EXPECT_TRUE(qmlWarnings().isEmpty()) << qmlWarnings().join("\n").toStdString();
}

// A toast shown while a bottom sheet is open stands above the sheet when it would lie over it (on
// a narrow window the sheet spans the width and the toasts stand in the middle), so the sheet's
// fields and buttons stay in sight; beside a sheet it keeps its corner, and it goes back down once
// the sheet has closed.
TEST_F(AppMainToastOverPopups, AToastStandsAboveAnOpenBottomSheetItWouldCover) {
    struct Case {
        const char *name;
        int width;
        bool raised;
    };
    const Case cases[] = {{"narrow_window_full_width_sheet", 700, true}, {"wide_window_sheet_beside_the_corner", 1600, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // %1 is replaced by the width of the case. The sheet is loaded closed and opened later,
        // when the overlay already knows the window's width.
        const auto toasts = loadToastWindow(QStringLiteral(R"qml(
            import QtQuick
            import QtQuick.Controls
            import Rozi
            Window {
                width: %1; height: 1000; visible: true
                Item {
                    id: page
                    anchors.fill: parent
                    ResponsiveDialog {
                        objectName: "sheet"
                        sheetAlways: true
                        closePolicy: Popup.NoAutoClose
                        Rectangle { objectName: "sheetButtons"; width: 400; height: 300; color: "#888888" }
                    }
                }
                ToastHost { anchors.fill: parent }
            })qml").arg(c.width).toUtf8());
        QQuickWindow *window = toasts->window;
        ASSERT_TRUE(window);
        ASSERT_TRUE(rozi::test::spinUntil([&] { return ToastOverlay::current()->windowWidth() == c.width; }, 5s));
        QObject *sheet = toasts->root->findChild<QObject *>("sheet");
        ASSERT_TRUE(sheet);
        QMetaObject::invokeMethod(sheet, "open");
        ASSERT_TRUE(rozi::test::spinUntil([&] { return sheet->property("opened").toBool(); }, 5s));
        const auto id = ToastService::showInfo("Tip", {.description = "Long-press the Rozi button to quick-start a session."});
        ASSERT_TRUE(id);
        QCoreApplication::processEvents();
        auto *card = qobject_cast<QQuickItem *>(findItem(window->contentItem(), "toast-" + *id));
        ASSERT_TRUE(card);
        QCoreApplication::processEvents();
        (void)window->grabWindow();  // laid out as drawn
        const QRectF cardArea = card->mapRectToScene(QRectF(0, 0, card->width(), card->height()));
        // The parent of the dialog's content is the item of the whole popup, padding and
        // background included. Its area, not that of the content, is what the card must leave
        // free.
        auto *sheetItem = sheet->property("contentItem").value<QQuickItem *>()->parentItem();
        ASSERT_TRUE(sheetItem);
        const QRectF sheetArea = sheetItem->mapRectToScene(QRectF(0, 0, sheetItem->width(), sheetItem->height()));
        EXPECT_FALSE(cardArea.intersects(sheetArea)) << "card " << cardArea.y() << "–" << cardArea.bottom() << ", sheet from "
                                                      << sheetArea.y();
        // A raised card ends 16 pixels above the sheet. A card beside the sheet ends 16 above the
        // bottom edge of the window, at 984 of 1000. One pixel of rounding is allowed.
        if (c.raised) EXPECT_NEAR(cardArea.bottom(), sheetArea.top() - 16, 1);
        else EXPECT_NEAR(cardArea.bottom(), 1000 - 16, 1);
        // The window made shorter while both show: the sheet moves up with its bottom edge, and
        // the card with it.
        window->setHeight(800);
        QCoreApplication::processEvents();
        (void)window->grabWindow();
        const QRectF cardMoved = card->mapRectToScene(QRectF(0, 0, card->width(), card->height()));
        const QRectF sheetMoved = sheetItem->mapRectToScene(QRectF(0, 0, sheetItem->width(), sheetItem->height()));
        EXPECT_FALSE(cardMoved.intersects(sheetMoved)) << "after the resize: card " << cardMoved.y() << "–" << cardMoved.bottom()
                                                        << ", sheet from " << sheetMoved.y();
        if (c.raised) EXPECT_NEAR(cardMoved.bottom(), sheetMoved.top() - 16, 1);
        else EXPECT_NEAR(cardMoved.bottom(), 800 - 16, 1);
        QMetaObject::invokeMethod(sheet, "close");
        // Visible stays true while the sheet is still moving out, so its end marks the point from
        // which the card may stand at the bottom again, at 800 - 16 = 784.
        ASSERT_TRUE(rozi::test::spinUntil([&] { return !sheet->property("visible").toBool(); }, 5s));
        QCoreApplication::processEvents();
        EXPECT_NEAR(card->mapRectToScene(QRectF(0, 0, card->width(), card->height())).bottom(), 800 - 16, 1)
            << "back at the bottom once the sheet closed";
        // The overlay serves the next case too, so this case must not leave its card there.
        ToastService::dismissAll();
        QCoreApplication::processEvents();
    }
    EXPECT_TRUE(qmlWarnings().isEmpty()) << qmlWarnings().join("\n").toStdString();
}

using AppMainToastAction = QmlFixture;

// A toast's action button is enabled while the toast shows, and no longer once it has timed
// out and fades (its action spent): the fading button is disabled, not a press that does nothing.
TEST_F(AppMainToastAction, AToastsActionIsDisabledOnceItTimesOutAndFades) {
    const auto toasts = loadToastWindow(R"qml(
        import QtQuick
        import Rozi
        Window { width: 900; height: 700; visible: true; ToastHost { anchors.fill: parent } })qml");
    QQuickWindow *window = toasts->window;
    ASSERT_TRUE(window);
    ASSERT_TRUE(rozi::test::spinUntil([] { return ToastOverlay::current()->windowWidth() == 900; }, 5s));
    int viewed = 0;
    // The counter tells whether the action ran. Nothing in the test presses the button, so it has
    // to stay at 0: a toast that times out must not run its action.
    ToastService::showSuccess("Added to Notes", {.actionLabel = "View", .onAction = [&viewed] { ++viewed; }});
    QCoreApplication::processEvents();
    auto *action = qobject_cast<QQuickItem *>(findItem(window->contentItem(), "toast-action"));
    ASSERT_TRUE(action);
    EXPECT_TRUE(action->isEnabled());
    // Uses up the toast's time on the virtual clock. The card is still there afterwards because it
    // fades out, and the button is looked up again in that state.
    clock_->advance(std::chrono::seconds(4));
    QCoreApplication::processEvents();
    action = qobject_cast<QQuickItem *>(findItem(window->contentItem(), "toast-action"));
    ASSERT_TRUE(action) << "the card still fades";
    EXPECT_FALSE(action->isEnabled());
    EXPECT_EQ(viewed, 0);
    EXPECT_TRUE(qmlWarnings().isEmpty()) << qmlWarnings().join("\n").toStdString();
}

using AppMainToastClose = QmlFixture;

// An interactive toast's close control is the icon button "Close" with that tooltip; a plain
// toast's keeps its "Dismiss notification" label and shows no tooltip, even while hovered.
TEST_F(AppMainToastClose, TooltipOnlyOnInteractiveToasts) {
    const auto toasts = loadToastWindow(R"qml(
        import QtQuick
        import Rozi
        Window { width: 900; height: 700; visible: true; ToastHost { anchors.fill: parent } })qml");
    QQuickWindow *window = toasts->window;
    ASSERT_TRUE(window);
    // Both toasts stay only on a wide window: wait until the host has told the overlay its width.
    ASSERT_TRUE(rozi::test::spinUntil([] { return ToastOverlay::current()->windowWidth() == 900; }, 5s));
    ToastService::showInfo("Plain");
    // A dismiss handler without an action is enough to make a toast interactive, with the
    // "toast-dismiss" control in place of "toast-close".
    ASSERT_TRUE(ToastService::showProgress("Downloading", ToastType::Info, {.onDismiss = [] {}}));
    QCoreApplication::processEvents();

    struct Case {
        const char *objectName;
        const char *accessibleName;
        const char *toolTip;
        bool toolTipOnHover;
    };
    for (const Case &c : {Case{"toast-dismiss", "Close", "Close", true},
                          Case{"toast-close", "Dismiss notification", "", false}}) {
        SCOPED_TRACE(c.objectName);
        auto *button = qobject_cast<QQuickItem *>(findItem(window->contentItem(), c.objectName));
        ASSERT_TRUE(button);
        QQmlContext *context = qmlContext(button);
        // Accessible and ToolTip are attached types, which QObject::property cannot reach.
        // QQmlProperty resolves their names through the imports of the button's own context.
        const auto attached = [&](const char *name) { return QQmlProperty(button, name, context).read(); };
        EXPECT_EQ(attached("Accessible.name").toString().toStdString(), c.accessibleName);
        EXPECT_EQ(attached("ToolTip.text").toString().toStdString(), c.toolTip);
        EXPECT_FALSE(attached("ToolTip.visible").toBool());
        const QPointF centre = button->mapToScene(QPointF(button->width() / 2, button->height() / 2));
        // Two different points inside the button, so at least one of them is a real move from
        // wherever the pointer was before. The last one is the centre.
        for (const QPointF &at : {centre + QPointF(1, 1), centre}) {
            QMouseEvent move(QEvent::MouseMove, at, window->mapToGlobal(at), Qt::NoButton, Qt::NoButton,
                             Qt::NoModifier);
            QCoreApplication::sendEvent(window, &move);
        }
        // Asserted before the tooltip is read: without it, a hover that did not arrive would look
        // like a plain toast that rightly shows no tooltip.
        ASSERT_TRUE(button->property("hovered").toBool());
        EXPECT_EQ(attached("ToolTip.visible").toBool(), c.toolTipOnHover);
    }
    EXPECT_TRUE(qmlWarnings().isEmpty()) << qmlWarnings().join("\n").toStdString();
}

using AppMainFrameSingleton = QmlFixture;

// QML's AppFrame is the application's own frame: a second one would take the toast overlay over
// and leave it unset once its engine deleted it.
TEST_F(AppMainFrameSingleton, QmlUsesTheApplicationsFrame) {
    AppFrame *frame = AppFrame::create(nullptr, nullptr);
    ASSERT_TRUE(frame);
    {
        // The block ends the engine's life early, so the checks after it can show that deleting an
        // engine leaves the frame and its toast overlay in place.
        QQmlEngine engine;
        engine.addImportPath("qrc:/");
        auto root = loadDocument(engine, R"qml(
            import QtQuick
            import Rozi
            Item { property QtObject toasts: AppFrame.toasts })qml");
        ASSERT_TRUE(root);
        // Asks the engine for the singleton it really uses. The type is registered in Rozi.Root,
        // although the document reaches it by importing Rozi.
        EXPECT_EQ(engine.singletonInstance<AppFrame *>(qmlTypeId("Rozi.Root", 1, 0, "AppFrame")), frame);
        EXPECT_EQ(root->property("toasts").value<QObject *>(), frame->toasts());
        EXPECT_EQ(AppFrame::instance(), frame);
        EXPECT_EQ(static_cast<QObject *>(ToastOverlay::current()), frame->toasts());
    }
    EXPECT_EQ(AppFrame::instance(), frame);
    EXPECT_EQ(static_cast<QObject *>(ToastOverlay::current()), frame->toasts());
    EXPECT_TRUE(qmlWarnings().isEmpty()) << qmlWarnings().join("\n").toStdString();
}

using AppMainNavigatorRoutes = QmlFixture;

TEST_F(AppMainNavigatorRoutes, PagesMoveTheTopPageAndPopupsDoNot) {
    QQmlEngine engine;
    engine.addImportPath("qrc:/");
    auto root = loadDocument(engine, R"qml(
        import QtQuick
        import QtQuick.Controls
        import Rozi
        Window {
            width: 800; height: 600; visible: true
            property alias navigator: navigator
            property alias popup: popup
            StackView { id: navigator; anchors.fill: parent; initialItem: Item { objectName: "home" } }
            NavigatorRouteTracker { navigator: navigator }
            Component { id: details; Item { objectName: "details" } }
            Popup { id: popup; objectName: "popup" }
            function pushDetails() { navigator.push(details, {}, StackView.Immediate) }
            function popPage() { navigator.pop(StackView.Immediate) }
            function replaceTop() { navigator.replace(details, {}, StackView.Immediate) }
        })qml");
    ASSERT_TRUE(root);
    QCoreApplication::processEvents();
    // Gives the name of the page that the tracker last reported as the top one, or "none" if there
    // is none.
    auto top = [] {
        QObject *route = MacOSTitleBarInset::instance().topPageRoute();
        return route ? route->objectName() : QString("none");
    };
    EXPECT_EQ(top(), "home");
    // The functions of the document change the stack with StackView.Immediate, so no transition
    // has to end before the top page is read.
    QMetaObject::invokeMethod(root.get(), "pushDetails");
    QCoreApplication::processEvents();
    EXPECT_EQ(top(), "details");
    // A popup lies over the page but is no page of the stack, so the top must stay "details".
    QMetaObject::invokeMethod(root->property("popup").value<QObject *>(), "open");
    QCoreApplication::processEvents();
    EXPECT_EQ(top(), "details");
    QMetaObject::invokeMethod(root.get(), "popPage");
    QCoreApplication::processEvents();
    EXPECT_EQ(top(), "home");
    QObject *home = MacOSTitleBarInset::instance().topPageRoute();
    QMetaObject::invokeMethod(root.get(), "replaceTop");
    QCoreApplication::processEvents();
    EXPECT_EQ(top(), "details");
    EXPECT_NE(MacOSTitleBarInset::instance().topPageRoute(), home);
    EXPECT_TRUE(qmlWarnings().isEmpty()) << qmlWarnings().join("\n").toStdString();
}

using AppMainLicencesPage = QmlFixture;

TEST_F(AppMainLicencesPage, RegisteredNoticesAreReadWhenTheListIsOpened) {
    // The registry is shared by the process, so sources from elsewhere are dropped first. The
    // reset at the end matters as well: the source added here refers to a local counter that ends
    // with the test.
    LicenceRegistry::instance().reset();
    int reads = 0;
    LicenceRegistry::instance().addSource([&reads] {
        ++reads;
        return std::vector<LicenceNotice>{{{"pyannote segmentation"}, "MIT License text"}};
    });
    QQmlEngine engine;
    engine.addImportPath("qrc:/");
    auto root = loadDocument(engine, R"qml(
        import QtQuick
        import Rozi
        Item { width: 800; height: 600; LicenseInfoScreen { objectName: "screen"; anchors.fill: parent } })qml");
    ASSERT_TRUE(root);
    QCoreApplication::processEvents();
    auto *screen = qobject_cast<QQuickItem *>(root.get())->findChild<QQuickItem *>("screen");
    ASSERT_TRUE(screen);
    // Building the page must not read the notices yet. Setting showingPackages below opens the
    // list, and the source is then read exactly once.
    EXPECT_EQ(reads, 0);
    screen->setProperty("showingPackages", true);
    QCoreApplication::processEvents();
    EXPECT_EQ(reads, 1);
    auto *notices = qobject_cast<QQuickItem *>(findItem(screen, "licenseRegisteredNotices"));
    ASSERT_TRUE(notices);
    // A std::function, because a lambda stored with auto cannot call itself by its own name. It
    // looks for an item with exactly the text of the notice and stops at the first one.
    std::function<bool(QQuickItem *)> shows = [&](QQuickItem *item) {
        if (item->property("text").toString() == "MIT License text") return true;
        for (QQuickItem *child : item->childItems())
            if (shows(child)) return true;
        return false;
    };
    EXPECT_TRUE(shows(notices));
    LicenceRegistry::instance().reset();
}

}  // namespace
