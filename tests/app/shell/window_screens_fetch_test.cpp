// The screens that show what someone else wrote (a share link's title and owner, a teammate's
// session, a planned session's card, the calendar chips, a session's details, notes and transcript,
// a rich paste into the notes, an imported meeting in the sessions list, a chat message and its
// answer), opened in an engine set up as the App sets up its own, with markup and remote pictures
// in every field: the loopback image host never hears from them. The engine's network access alone
// holds this, whatever format a text item states: each screen's engine also draws the picture in a
// rich text of its own, and that is refused too.
#include "shell/window_network_access.h"

#include "fake_image_host.h"
#include "features/session_details/session_chat_view_model.h"
#include "features/sharing/share_link_route_model.h"
#include "features/sharing/teammate_session_model.h"
#include "runtime/clock.h"
#include "support/chat_history_twin.h"
#include "support/log_capture.h"
#include "support/share_link_route_twin.h"

#include "overlay_tab_qml.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QQmlComponent>
#include <QQmlEngine>

#include <gtest/gtest.h>

#include <firebase/errors.h>

using firebase::Array;
using firebase::Map;
using firebase::Value;
using namespace rozi::test;
using Json = nlohmann::ordered_json;

namespace {

class FixedAccess final : public sharing::TeamAccessSource {
public:
    sharing::TeamAccess access() const override { return {"ana", "org", "member", true, false}; }
    quint64 accountGeneration() const override { return 1; }
};

class WindowScreensFetch : public ::testing::Test {
protected:
    void SetUp() override {
        static const bool styled = (RoziStyle::apply(), registerAppFonts(), true);
        (void)styled;
        layout_.init(1000);
        RoziLayout::setSharedService(&layout_);
    }
    void TearDown() override {
        RoziLayout::setSharedService(nullptr);
        ShareLinkRouteModel::setSources(nullptr);
        TeammateSessionModel::setController(nullptr);
    }

    QString picture() const { return host_.url(QStringLiteral("seen.png")).toString(); }
    // Markup with a remote picture, as HTML and as Markdown.
    QString html() const { return QStringLiteral(R"(<b>x</b><img src="%1">)").arg(picture()); }
    QString markdown() const { return QStringLiteral("![x](%1)").arg(picture()); }
    QString hostile() const { return html() + QStringLiteral("\n\n") + markdown(); }
    std::string hostileUtf8() const { return hostile().toStdString(); }

    // A fresh count of refusals for the next screen.
    void beginScreen() { logs_->breadcrumbs.clear(); }

    // Once `window` is laid out, the same engine draws rich texts naming pictures of two other hosts,
    // one after the other; once both are refused, what the screen asked for before them has been
    // refused too, and the host must have heard nothing.
    void expectNothingAsked(QQmlEngine &engine, QQuickWindow &window, const char *screen) {
        settleLayout(&window);
        for (const char *probeHost : {"localhost", "127.0.0.2"}) {
            QQmlComponent probe(&engine);
            probe.setData(QStringLiteral("import QtQuick\nText { textFormat: Text.RichText; text: '<b>probe</b><img src=\"http://%1:%2/probe.png\">' }")
                              .arg(QLatin1String(probeHost))
                              .arg(host_.port())
                              .toUtf8(),
                          QUrl(QStringLiteral("qrc:/probe.qml")));
            std::unique_ptr<QObject> item(probe.create());
            ASSERT_TRUE(item) << probe.errorString().toStdString();
            qobject_cast<QQuickItem *>(item.get())->setParentItem(window.contentItem());
            settleLayout(&window);
            const QString refused = QStringLiteral("to http://%1;").arg(QLatin1String(probeHost));
            const bool wasRefused = spinUntil([&] { return logs_->contains(refused); }, std::chrono::seconds(5));
            EXPECT_TRUE(wasRefused) << screen << ": the probe was not refused";
            if (!wasRefused) break;
        }
        EXPECT_TRUE(host_.requests().isEmpty()) << screen << ": " << host_.requests().join(u' ').toStdString();
        EXPECT_EQ(host_.connections(), 0) << screen;
    }

    FakeImageHost host_;
    ScopedLogCapture logs_;
    LayoutService layout_;
};

TEST_F(WindowScreensFetch, ScreensWithHostileTextAskForNoRemotePicture) {
    // The share link screen before Accept: the link's title and owner come from its creator.
    {
        ShareLinkRouteTwin::Script env;
        env.signedIn = [] { return true; };
        const QString text = hostile();
        env.call = [text](QString name, Map) -> QCoro::Task<Map> {
            if (name == "validateShareLink")
                co_return Map{{"success", Value(true)}, {"type", Value("session")}, {"targetTitle", Value(text)}, {"ownerName", Value(text)}};
            co_return Map{{"success", Value(true)}};
        };
        env.showDashboard = [] {};
        ShareLinkRouteModel::setSources(ShareLinkRouteTwin::over(env));
        beginScreen();
        LoadedQml qml = loadQml(QStringLiteral("ShareLinkRouteScreen { linkId: \"link12345678\" }"), {900, 700}, installWindowNetworkAccess);
        ASSERT_TRUE(qml.root) << qml.error.toStdString();
        ASSERT_TRUE(spinUntil([&] { return itemShown(qml.window.get(), QStringLiteral("shareLinkAccept")); }));
        expectNothingAsked(*qml.engine, *qml.window, "share link screen");
    }

    // A teammate's shared session, every tab: title, owner, recap, notes, transcript and to-dos.
    {
        FixedAccess access;
        const QString text = hostile();
        auto service = std::make_shared<sharing::TeammateShareService>([text](QString, Map request) -> QCoro::Task<Map> {
            Map header{{"ownerUid", Value("demo")}, {"ownerDisplayName", Value(text)}, {"sessionId", Value("cloud-7")},
                       {"title", Value(text)}, {"duration", Value(30)}, {"sessionType", Value("meeting")}};
            if (request.value(u"op").toString() == "list") {
                header.set("sharedAt", Value("2026-12-01T10:00:00Z"));
                co_return Map{{"sessions", Value(Array{Value(header)})}, {"truncated", Value(false)}};
            }
            header.set("projectionVersion", Value(1));
            for (const char *key : {"recap", "transcript", "meeting_minutes", "session_notes"}) header.set(key, Value(text));
            header.set("transcriptSegments",
                       Value(Array{Value(Map{{"speakerId", Value(qint64(0))}, {"speakerLabel", Value(text)}, {"text", Value(text)}})}));
            header.set("user_todos", Value(Array{Value(Map{{"id", Value("t")}, {"text", Value(text)}, {"completed", Value(false)}})}));
            co_return header;
        });
        sharing::TeammateShareController controller(&access, service);
        TeammateSessionModel::setController(&controller);
        ASSERT_TRUE(spinUntil([&] { return controller.shares().size() == 1; }));
        beginScreen();
        LoadedQml qml = loadQml(QStringLiteral("TeammateSessionView { width: 700; height: 700 }"), {700, 700}, installWindowNetworkAccess);
        ASSERT_TRUE(qml.root) << qml.error.toStdString();
        runTask(controller.open({"demo", "cloud-7"}));
        ASSERT_TRUE(spinUntil([&] { return itemShown(qml.window.get(), QStringLiteral("viewOnlyChip")); }));
        auto *vm = qml.root->findChild<TeammateSessionModel *>();
        ASSERT_TRUE(vm);
        for (int tab = 0; tab <= 4; ++tab) {
            vm->setTab(tab);
            settleLayout(qml.window.get());
        }
        expectNothingAsked(*qml.engine, *qml.window, "teammate session view");
        qml = {};
        TeammateSessionModel::setController(nullptr);
    }

    // A planned session's card and the calendar chips: an invite's title, time and fields.
    {
        const QString text = hostile();
        const QVariantMap card{{"key", "c1"},          {"title", text},         {"timeLine", text},    {"linked", false},
                               {"readyToStart", true}, {"prepped", false},      {"isEvent", true},     {"saveAudio", false},
                               {"planId", ""},         {"timeMs", QVariant()},  {"prepKey", ""},       {"startKey", ""},
                               {"removeKey", ""},      {"editTimeKey", ""},     {"dismissKey", ""},    {"canEditTime", false},
                               {"canRemove", false},   {"topicKey", ""}};
        const QVariantMap row{{"title", text}, {"subtitle", text}, {"selected", true}, {"isLast", true},
                              {"accessibleName", text}, {"pickId", "p1"}};
        const QVariantMap chip{{"picker", false}, {"title", text}, {"time", text}, {"rows", QVariantList{row}}};
        const QVariantMap picker{{"picker", true}, {"title", text}, {"time", text}, {"rows", QVariantList{row}}};
        struct Screen {
            const char *name;
            QString qml;
            QVariantMap properties;
        };
        const Screen screens[] = {
            {"planned session card", QStringLiteral("PlannedSessionCard { width: 700 }"), {{"card", card}}},
            {"calendar chip", QStringLiteral("CalendarContextChip { width: 600; contextEnabled: true }"), {{"chip", chip}}},
            {"calendar chip picker", QStringLiteral("CalendarContextChip { width: 600; contextEnabled: true }"), {{"chip", picker}}},
            {"calendar session card", QStringLiteral("CalendarContextSessionCard { width: 600; contextEnabled: true }"),
             {{"title", text}, {"details", text}}},
        };
        for (const Screen &screen : screens) {
            beginScreen();
            LoadedQml qml = loadQml(screen.qml, {800, 400}, installWindowNetworkAccess);
            ASSERT_TRUE(qml.root) << screen.name << ": " << qml.error.toStdString();
            for (auto it = screen.properties.cbegin(); it != screen.properties.cend(); ++it)
                qml.root->setProperty(it.key().toUtf8().constData(), it.value());
            expectNothingAsked(*qml.engine, *qml.window, screen.name);
        }
    }

    // A session's details, notes and transcript tabs over its overlay: title, recap, detailed notes,
    // to-dos, notes, transcript and speaker names; into the notes, a paste of a web page's HTML.
    {
        OverlayTabQml tab;
        tab.prepareEngine = installWindowNetworkAccess;
        const std::string text = hostileUtf8();
        tab.open({{"id", 7},
                  {"firestore_id", "fs-7"},
                  {"user_id", "user-a"},
                  {"title", text},
                  {"date", "2024-03-05T14:30:00.000"},
                  {"duration", 42},
                  {"transcript", text},
                  {"recap", text},
                  {"meeting_minutes", text},
                  {"session_notes", text},
                  {"user_todos", Json::array({{{"id", "t1"}, {"text", text}, {"completed", false}}})},
                  {"transcript_segments", Json::array({{{"speakerId", 0}, {"speakerLabel", text}, {"text", text}}})}});
        for (const char *file : {"SessionDetailsTab.qml", "SessionDetailsNotesTab.qml", "SessionTranscriptTab.qml", "SessionDetailsHeader.qml"}) {
            beginScreen();
            tab.show(QString::fromLatin1(file));
            ASSERT_TRUE(tab.engine && tab.window) << file;
            if (QQuickItem *editor = tab.item(QStringLiteral("sessionNotesEditor"))) {
                auto *mime = new QMimeData;
                mime->setHtml(html());
                mime->setText(QStringLiteral("x"));
                QGuiApplication::clipboard()->setMimeData(mime);
                editor->forceActiveFocus();
                ASSERT_TRUE(QMetaObject::invokeMethod(editor, "paste"));
                tab.settle();
            }
            expectNothingAsked(*tab.engine, *tab.window, file);
        }
    }

    // An imported meeting in the sessions list: its title and meta line come from the meeting tool.
    {
        beginScreen();
        LoadedQml qml = loadQml(QStringLiteral("SessionTile { width: 600; height: 90; identifier: \"imported-1\" }"), {700, 200},
                                installWindowNetworkAccess);
        ASSERT_TRUE(qml.root) << qml.error.toStdString();
        qml.root->setProperty("shownTitle", hostile());
        qml.root->setProperty("shownMeta", hostile());
        expectNothingAsked(*qml.engine, *qml.window, "sessions list tile");
    }

    // A chat message: the question typed and the answer that comes back with it.
    {
        ScopedVirtualClock clock;
        ScriptedSources sources;
        SessionChatTwin twin;
        const Json session = {{"id", 7}, {"firestore_id", "fs-7"}, {"title", "Weekly sync"}, {"session_type", "business_meetings"},
                              {"transcript", "We agreed on the budget."}, {"user_id", "user-a"}};
        SessionDetailsOverlayInputs inputs;
        inputs.session = session;
        sources.rows[7] = session;
        SessionDetailsOverlayScreen overlay(&sources, inputs);
        overlay.setChatServices(&twin);
        runTask(overlay.start());
        overlay.updateSessionData(session);
        beginScreen();
        LoadedQml qml;
        qml.engine = std::make_unique<QQmlEngine>();
        installWindowNetworkAccess(*qml.engine);
        qml.engine->addImportPath(QStringLiteral("qrc:/"));
        QQmlComponent component(qml.engine.get(), QUrl(QStringLiteral("qrc:/Rozi/SessionChatTab.qml")));
        qml.root.reset(component.createWithInitialProperties({{QStringLiteral("overlay"), QVariant::fromValue<QObject *>(&overlay)}}));
        ASSERT_TRUE(qml.root) << component.errorString().toStdString();
        qml.window = std::make_unique<QQuickWindow>();
        qml.window->resize(600, 700);
        qml.rootItem()->setParentItem(qml.window->contentItem());
        qml.rootItem()->setSize(QSizeF(600, 700));
        qml.window->show();
        settleLayout(qml.window.get());
        QQuickItem *panel = findItem(qml.window.get(), QStringLiteral("chatInputPanel"));
        ASSERT_TRUE(panel);
        panel->setProperty("text", hostile());
        ASSERT_TRUE(clickItem(qml.window.get(), "chatSendButton"));
        ASSERT_TRUE(spinUntil([&] {
            QQuickItem *answer = findItem(qml.window.get(), QStringLiteral("chatAnswer_0"));
            return answer && answer->property("text").toString().startsWith(QStringLiteral("Answer: <b>x</b>"));
        }));
        expectNothingAsked(*qml.engine, *qml.window, "chat message");
    }
}

}  // namespace
