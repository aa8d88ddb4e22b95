// The read-aloud buttons offscreen in both themes over a registered service and a fake host
// voice: hidden until the host can speak, the spinner while an item is prepared, the stop glyph
// and label while it is read, a second button taking over, and a button whose item is read
// stopping it when it goes away (and one whose item is not read stopping nothing).
#include "features/read_aloud/ports.h"
#include "features/read_aloud/answer_speech_service.h"
#include "features/read_aloud/native_answer_speech_backend.h"

#include "runtime/async_event.h"
#include "runtime/channel_registry.h"
#include "runtime/clock.h"
#include "runtime/method_channel.h"
#include "runtime/service_registry.h"
#include "support/qml_driving.h"
#include "support/qml_loader.h"
#include "support/run_task.h"
#include "ui/style/rozi_style.h"
#include "ui/theme/app_fonts.h"
#include "ui/theme/component_theme.h"

#include <QDir>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQmlProperty>
#include <QQuickItem>
#include <QQuickWindow>

#include <gtest/gtest.h>

namespace {

// Drives the real buttons, service and native backend in an offscreen window; only the host end of
// the method channel is faked. The fake records each call and holds back the answer to speak, so
// the tests can look at the states in between and report the start of playback themselves. Most
// checks count recorded calls, waiting in the event loop until the expected one arrives. The suite
// runs once for the light theme and once for the dark one.
const QString kChannel = QString::fromLatin1(NativeAnswerSpeechBackend::kChannel);

// Saves a picture only when the environment names a directory, so ordinary runs write nothing.
// Callers put the theme in the name, or the second run would overwrite the first.
void picture(QQuickWindow &window, const QString &name) {
    const QByteArray out = qgetenv("ROZI_SCREENSHOT_DIR");
    if (out.isEmpty()) return;
    QDir().mkpath(QString::fromLocal8Bit(out));
    window.grabWindow().save(QString::fromLocal8Bit(out) + u'/' + name + QStringLiteral(".png"));
}

// The third button sits in a Loader so that a test can destroy and recreate it through thirdShown.
// The Loader's parent is the Row and the Row's parent is the Rectangle, hence parent.parent.
const char *kButtons = R"(
Rectangle {
    color: ComponentTheme.background
    property bool thirdShown: true
    Row {
        x: 20; y: 20
        spacing: 8
        ReadAloudButton { objectName: "first"; text: "Premier texte."; itemId: "recap-1"; label: L10n.t.readSummaryAloud }
        ReadAloudButton { objectName: "second"; text: "Second texte."; itemId: "notes-1"; label: L10n.t.readDetailedNotesAloud }
        Loader {
            active: parent.parent.thirdShown
            sourceComponent: Component { ReadAloudButton { objectName: "third"; text: "Troisième."; itemId: "todos-1" } }
        }
    }
}
)";

// The parameter is true for the dark theme.
class ReadAloudButtonQml : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        // The comma expression in a static applies the style and fonts once per process, before
        // the first QML is loaded.
        static const bool styled = (RoziStyle::apply(), registerAppFonts(), true);
        (void)styled;
        // Each call is recorded before it is answered. speak does not finish until release is set,
        // so an item stays in progress for as long as a test needs; the other methods finish at
        // once. The handler captures the fixture and must be removed before the fixture goes.
        ChannelRegistry::instance().setMethodHandler(kChannel, [this](QString method, QVariant argument) {
            calls.push_back({method, argument.toMap()});
            if (method == QLatin1String("isAvailable")) return reply(QVariant(true));
            if (method == QLatin1String("speak")) return held(release);
            return reply(QVariant());
        });
        // The language and platform are fixed, so the result does not depend on the machine. The
        // backend is the real one, and its calls end in the handler above.
        AnswerSpeechService::Environment env;
        env.language = [] { return std::optional<QString>(QStringLiteral("fr")); };
        env.isMacOS = [] { return true; };
        env.makeBackend = [] { return std::make_unique<NativeAnswerSpeechBackend>(); };
        // The registry owns the service. The pointer kept here is valid until removeAll.
        service = registry().put<AnswerSpeechService>(std::make_unique<AnswerSpeechService>(std::move(env)));
        read_aloud::setServiceMaker([this] { return service; });
    }
    void TearDown() override {
        // The order matters: the held speak calls are let go while the service and the channel
        // still exist, and the handler stays until the service is gone.
        release->set();
        read_aloud::setServiceMaker({});
        registry().removeAll();
        ChannelRegistry::instance().clear();
    }
    // Parameters are taken by value because a coroutine keeps its own copy of them; a reference
    // could dangle once the caller has returned.
    static QCoro::Task<QVariant> reply(QVariant value) { co_return value; }
    // The shared pointer keeps the event alive while the coroutine waits on it.
    static QCoro::Task<QVariant> held(std::shared_ptr<AsyncEvent> hold) {
        co_await *hold;
        co_return QVariant();
    }
    // Searches from the newest call back, since a playback report must carry the id of the current
    // request. Gives -1 when nothing was spoken yet.
    int lastRequestId() const {
        for (auto it = calls.rbegin(); it != calls.rend(); ++it)
            if (it->first == QLatin1String("speak")) return it->second.value("requestId").toInt();
        return -1;
    }
    qsizetype count(const char *method) const {
        qsizetype n = 0;
        for (const auto &call : calls) n += call.first == QLatin1String(method);
        return n;
    }
    static QString label(QQuickWindow *window, const char *name) {
        return QQmlProperty::read(rozi::test::findItem(window, QString::fromLatin1(name)), "currentLabel").toString();
    }
    QString theme() const { return GetParam() ? QStringLiteral("dark") : QStringLiteral("light"); }

    std::vector<std::pair<QString, QVariantMap>> calls;
    // One event for all speak calls of a test, set only in TearDown. Each test has a new fixture
    // and so a new event.
    std::shared_ptr<AsyncEvent> release = std::make_shared<AsyncEvent>();
    AnswerSpeechService *service = nullptr;
};

TEST_P(ReadAloudButtonQml, ShowsEachStateAndStopsTheItemOfAButtonThatGoesAway) {
    // Created before the QML is loaded, so that warnings from loading count too.
    QmlWarningCollector warnings;
    LoadedQml loaded = loadQml(QString::fromLatin1(kButtons), {240, 70});
    ASSERT_TRUE(loaded.root) << loaded.error.toStdString();
    if (auto *theme = loaded.engine->singletonInstance<ComponentTheme *>(qmlTypeId("Rozi", 1, 0, "ComponentTheme"))) theme->setDark(GetParam());
    QQuickWindow *w = loaded.window.get();
    // Hidden until the host said it can speak; then idle with the caller's label.
    ASSERT_TRUE(rozi::test::spinUntil([&] { return rozi::test::itemShown(w, "first-button"); }));
    EXPECT_EQ(count("isAvailable"), 1);  // three buttons, one shared check
    EXPECT_EQ(label(w, "first"), QStringLiteral("Read summary aloud"));
    picture(*w, "read-aloud-idle-" + theme());

    ASSERT_TRUE(rozi::test::clickItem(w, "first-button"));
    // The call reaches the fake through the event loop, so the test waits for it and does not
    // expect it right after the click.
    ASSERT_TRUE(rozi::test::spinUntil([&] { return count("speak") == 1; }));
    // speak has been called but playback was not reported yet, which is the preparing state.
    EXPECT_TRUE(rozi::test::itemShown(w, "readAloudSpinner"));
    EXPECT_EQ(label(w, "first"), QStringLiteral("Stop reading aloud"));
    picture(*w, "read-aloud-preparing-" + theme());

    // Plays the host's part: it reports to the app that the newest request has started to sound.
    rozi::test::runTask(MethodChannel(kChannel).invokeAppMethod(QStringLiteral("playbackStarted"), QVariantMap{{"requestId", lastRequestId()}}));
    rozi::test::settleLayout(w);
    EXPECT_FALSE(rozi::test::itemShown(w, "readAloudSpinner"));
    EXPECT_EQ(QQmlProperty::read(rozi::test::findItem(w, "first"), "active").toBool(), true);
    picture(*w, "read-aloud-playing-" + theme());

    // The second button takes over; the first returns to idle.
    ASSERT_TRUE(rozi::test::clickItem(w, "second-button"));
    // The first speak is still unanswered here, so the takeover cannot depend on it finishing.
    ASSERT_TRUE(rozi::test::spinUntil([&] { return count("speak") == 2; }));
    EXPECT_EQ(label(w, "first"), QStringLiteral("Read summary aloud"));
    EXPECT_EQ(label(w, "second"), QStringLiteral("Stop reading aloud"));

    // Pressing the active button stops it.
    const qsizetype stops = count("stop");
    ASSERT_TRUE(rozi::test::clickItem(w, "second-button"));
    ASSERT_TRUE(rozi::test::spinUntil([&] { return count("stop") == stops + 1; }));
    EXPECT_FALSE(service->activeItemId().has_value());

    // A button whose item is not read goes away: nothing stops.
    QQmlProperty::write(loaded.root.get(), "thirdShown", false);
    // There is no event to wait for when nothing should happen, so a short fixed time gives a
    // wrong stop the chance to show up.
    rozi::test::processEventsFor(std::chrono::milliseconds(30));
    EXPECT_EQ(count("stop"), stops + 1);
    // Shown again and reading, it goes away: its item stops.
    QQmlProperty::write(loaded.root.get(), "thirdShown", true);
    ASSERT_TRUE(rozi::test::clickItem(w, "third-button"));
    ASSERT_TRUE(rozi::test::spinUntil([&] { return service->activeItemIdText() == QStringLiteral("todos-1"); }));
    // The stops are counted only after speak has arrived, so one sent while starting is not
    // mistaken for the one caused by the removal.
    ASSERT_TRUE(rozi::test::spinUntil([&] { return count("speak") == 3; }));
    const qsizetype before = count("stop");
    QQmlProperty::write(loaded.root.get(), "thirdShown", false);
    ASSERT_TRUE(rozi::test::spinUntil([&] { return count("stop") == before + 1; }));
    EXPECT_FALSE(service->activeItemId().has_value());

    if (auto *theme = loaded.engine->singletonInstance<ComponentTheme *>(qmlTypeId("Rozi", 1, 0, "ComponentTheme"))) theme->setDark(false);
    // The items are destroyed before the warnings are read, so warnings from their destruction are
    // included.
    loaded.root.reset();
    EXPECT_TRUE(QmlWarningCollector::warnings().isEmpty()) << QmlWarningCollector::warnings().join("\n").toStdString();
}

TEST_P(ReadAloudButtonQml, AChatAnswerReadsItsPlainTextUnderItsRequestIdAndStopsWhenItGoesAway) {
    QmlWarningCollector warnings;
    // The answer packs several things into one sentence: bold text, a negative number, a source
    // mark and a link. The Loader lets the test remove the whole message.
    LoadedQml loaded = loadQml(QStringLiteral(
        "Rectangle { color: ComponentTheme.background; property bool shownAnswer: true\n"
        "Loader { width: 600; active: parent.shownAnswer; sourceComponent: Component { ChatMessageWidget { width: 600;"
        " item: ({question: 'Wie viel?', answer: '**Moins** de -5 [1], voir [le site](https://x.example).', requestId: 'req-7',"
        " timestamp: 1700000000000}) } } } }"), {640, 200});
    ASSERT_TRUE(loaded.root) << loaded.error.toStdString();
    if (auto *theme = loaded.engine->singletonInstance<ComponentTheme *>(qmlTypeId("Rozi", 1, 0, "ComponentTheme"))) theme->setDark(GetParam());
    QQuickWindow *w = loaded.window.get();
    ASSERT_TRUE(rozi::test::spinUntil([&] { return rozi::test::itemShown(w, "chatReadAloudButton-button"); }));
    rozi::test::settleLayout(w);
    picture(*w, "read-aloud-chat-" + theme());
    ASSERT_TRUE(rozi::test::clickItem(w, "chatReadAloudButton-button"));
    ASSERT_TRUE(rozi::test::spinUntil([&] { return count("speak") == 1; }));
    EXPECT_EQ(service->activeItemIdText(), QStringLiteral("req-7"));
    // The spoken text loses the bold marks and the link's address, and -5 becomes words with the
    // French minus. The mark [1] is dropped but the space before it stays, hence the gap before
    // the comma.
    for (const auto &call : calls)
        if (call.first == QLatin1String("speak")) EXPECT_EQ(call.second.value("text").toString(), QStringLiteral("Moins de moins 5 , voir le site."));
    const qsizetype stops = count("stop");
    QQmlProperty::write(loaded.root.get(), "shownAnswer", false);
    // Nobody pressed stop: removing the message alone must end the reading.
    ASSERT_TRUE(rozi::test::spinUntil([&] { return count("stop") == stops + 1; }));
    if (auto *theme = loaded.engine->singletonInstance<ComponentTheme *>(qmlTypeId("Rozi", 1, 0, "ComponentTheme"))) theme->setDark(false);
    loaded.root.reset();
    EXPECT_TRUE(QmlWarningCollector::warnings().isEmpty()) << QmlWarningCollector::warnings().join("\n").toStdString();
}

// The first check starts the voice and asks for the sound output: buttons made in a window ask
// once, and only when that window has drawn its next frame, or at the end of the wait (on the
// test's clock) when it draws nothing, so the screen that holds them is not held back.
TEST_P(ReadAloudButtonQml, ButtonsInAWindowAskForTheVoiceOnceAfterTheWindowsFrame) {
    // A voice that cannot speak: that answer is not kept, so each row asks anew.
    ChannelRegistry::instance().setMethodHandler(kChannel, [this](QString method, QVariant argument) {
        calls.push_back({method, argument.toMap()});
        return reply(method == QLatin1String("isAvailable") ? QVariant(false) : QVariant());
    });
    // With a frame the check follows the drawing; without one it follows the clock. The recorded
    // calls are cleared each time, so both rounds count from zero.
    for (const bool drawn : {true, false}) {
        SCOPED_TRACE(drawn ? "a window that draws" : "a window that draws nothing");
        calls.clear();
        QmlWarningCollector warnings;
        // Time moves only through advance, so the wait cannot run out by itself on a slow machine.
        // It is set up before the buttons exist.
        ScopedVirtualClock clock;
        QQmlEngine engine;
        engine.addImportPath(QStringLiteral("qrc:/"));
        QQuickWindow window;
        window.resize(200, 80);
        QQmlComponent component(&engine);
        component.setData("import QtQuick\nimport Rozi\nRow { ReadAloudButton { objectName: \"late\"; text: \"Texte.\"; "
                          "itemId: \"recap-9\" } ReadAloudButton { text: \"Notes.\"; itemId: \"notes-9\" } }",
                          QUrl("qrc:/late.qml"));
        // Creation is split in two so that the row can be put into the window before it is
        // completed. With a plain create the buttons would complete without a window, and this
        // test is about buttons that have one.
        std::unique_ptr<QObject> row(component.beginCreate(engine.rootContext()));
        ASSERT_TRUE(row) << component.errorString().toStdString();
        qobject_cast<QQuickItem *>(row.get())->setParentItem(window.contentItem());
        component.completeCreate();
        rozi::test::processEventsFor(std::chrono::milliseconds(30));
        EXPECT_EQ(count("isAvailable"), 0) << "asked before the window drew anything";
        if (drawn) {
            window.show();
        } else {
            // 99 ms must not be enough and the 1 ms further down must be, which fixes the wait at
            // 100 ms.
            clock->advance(std::chrono::milliseconds(99));
            rozi::test::processEventsFor(std::chrono::milliseconds(30));
            EXPECT_EQ(count("isAvailable"), 0) << "asked before the end of the wait";
            clock->advance(std::chrono::milliseconds(1));
        }
        ASSERT_TRUE(rozi::test::spinUntil([&] { return count("isAvailable") == 1; }));
        // Leaves time for a second ask, which the wait above would not notice as it ends at the
        // first.
        rozi::test::processEventsFor(std::chrono::milliseconds(30));
        EXPECT_EQ(count("isAvailable"), 1) << "two buttons, one ask";
        // The row goes before the window and the engine it depends on, and before the warnings are
        // read.
        row.reset();
        EXPECT_TRUE(QmlWarningCollector::warnings().isEmpty()) << QmlWarningCollector::warnings().join("\n").toStdString();
    }
}

// The names replace the index in the test's name, so a failure shows its theme.
INSTANTIATE_TEST_SUITE_P(Themes, ReadAloudButtonQml, ::testing::Values(false, true),
                         [](const auto &info) { return std::string(info.param ? "Dark" : "Light"); });

}  // namespace
