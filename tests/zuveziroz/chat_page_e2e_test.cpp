// The dashboard's chat page end to end in the App's own start-up, during a live session: the
// session records through the capture plug-in (its synthetic backend, virtual time), Deepgram (a
// loopback fake over TLS) transcribes one word a second, and a question typed on the chat page goes
// through the App's chat services to the language model behind the loopback cloud's proxy. The test
// reads what the App left behind: the model's request, the answer and its chips on the page, the
// local chat rows, the session's cloud messages, a picture of the page in light and dark; then a
// question while paused, the chat history after the stop read back from the stored rows, and
// a question about the session that finished last; and a question about a session that another
// device records, which this device follows.
#include "zuveziroz_bridge.h"

#include "shell/app_frame.h"
#include "shell/app_shell.h"
#include "shell/dashboard_controller.h"
#include "shell/dev_sign_in.h"
#include "shell/initialize_app.h"

#include "core/config/deployment_config.h"
#include "core/files/ffmpeg_runner.h"
#include "features/accounts/app_navigator.h"
#include "features/assistant/ai_processing_controller.h"
#include "features/chat/chat_history_repository.h"
#include "features/history/realtime_sync_service.h"
#include "features/history/session_history_controller.h"
#include "features/live_session/active_session_controller.h"
#include "features/live_session/session_controller.h"
#include "features/speech/cloud/secure_web_socket.h"
#include "power/sleep_inhibitor.h"
#include "runtime/clock.h"
#include "runtime/json_variant.h"
#include "runtime/preferences_store.h"
#include "runtime/secure_storage.h"
#include "runtime/service_registry.h"
#include "ui/style/rozi_style.h"
#include "ui/theme/app_fonts.h"
#include "ui/theme/theme_service.h"

#include "fake_cloud.h"
#include "fake_stream.h"
#include "fake_stt_websocket_server.h"
#include "firebase/auth.h"
#include "firebase/firebase_app.h"
#include "support/qml_driving.h"
#include "support/refusing_ffmpeg_runner.h"
#include "support/run_task.h"
#include "support/stt_providers_twin.h"
#include "support/test_certificate.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <QDir>
#include <QImage>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

using namespace std::chrono_literals;
using firebase::fake::FakeCloud;
using Json = nlohmann::ordered_json;

namespace {

const QString kEmail = QStringLiteral("ann@example.com");
const QString kPassword = QStringLiteral("Secret-123456");
const QString kProxyPath = QStringLiteral("/us-central1/proxyPortkeyHttp");
const QByteArray kAnswer = R"({"answer":"The budget.","followups":["Who owns it?","When is it due?"]})";

struct NoSleepLock : SleepInhibitor::Backend {
    std::function<void()> acquire(const QString &, const QString &) override { return [] {}; }
};

// The start-up's platform steps that would wait on a real window or the network.
StartupSteps quietSteps() {
    StartupSteps steps = StartupSteps::defaults();
    steps.initializeWindowManager = []() -> QCoro::Task<void> { co_return; };
    steps.setLaunchAtLogin = [](bool) -> QCoro::Task<void> { co_return; };
    steps.initializeRemoteConfig = []() -> QCoro::Task<void> { co_return; };
    return steps;
}

QByteArray deltaChunk(const QByteArray &text) {
    const Json chunk = {{"choices", Json::array({{{"delta", {{"content", text.toStdString()}}}}})}};
    return QByteArray::fromStdString(chunk.dump());
}

class ChatPageEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        certificate_ = rozi::test::makeTestCertificate();
        ASSERT_TRUE(certificate_) << "openssl is needed for the TLS fake";
        registry().removeAll();
        qputenv("ROZI_ZUVEZIROZ_BACKEND", "synthetic");
        SleepInhibitor::setBackend(std::make_shared<NoSleepLock>());
        prefs_ = std::make_unique<PreferencesStore>(dir_.filePath("prefs.json"));
        PreferencesStore::setInstance(prefs_.get());
        prefs_->setBool("isFirstTime", false);
        prefs_->setBool("cloudSyncEnabled", true);
        StartupSteps::install(quietSteps());
        static const bool styled = (RoziStyle::apply(), registerAppFonts(), true);
        (void)styled;
        // The recording stays a WAV: no encoder runs.
        FfmpegRunner::setDefaultRunner(std::make_shared<rozi::test::RefusingFfmpegRunner>());

        ASSERT_NE(cloud_.start(), 0);
        cloud_.installDevelopmentFunctions();
        uid_ = cloud_.createUser(kEmail, kPassword, {}, QStringLiteral("Ann"));
        cloud_.putDocument("(default)", "routing/" + uid_, firebase::Map{{"region", firebase::Value(QStringLiteral("us"))}});
        cloud_.putDocument("(default)", "users/" + uid_,
                           firebase::Map{{"email", firebase::Value(kEmail)},
                                         {"name", firebase::Value(QStringLiteral("Ann"))},
                                         {"onboardingCompleted", firebase::Value(true)},
                                         {"preferredLanguage", firebase::Value(QStringLiteral("en"))},
                                         {"preferredMeetingLanguage", firebase::Value(QStringLiteral("en"))},
                                         {"preferredMeetingType", firebase::Value(QStringLiteral("business_meetings"))}});
        // The model behind the cloud proxy: every request is kept; a chat question is answered in
        // 5-byte pieces, anything else (the recap after the stop) is refused.
        cloud_.setStreamRoute(kProxyPath, [this](firebase::fake::StreamedExchange &e) {
            const std::optional<Json> request = JsonVariant::parseText<Json>(e.request().body.toStdString());
            QString intent;
            if (request && request->is_object() && (*request)["headers"].is_object() && (*request)["headers"]["v-urer-azazad"].is_string())
                intent = QString::fromStdString((*request)["headers"]["v-urer-azazad"].get<std::string>());
            requests_.push_back({intent, request.value_or(Json())});
            if (intent != QLatin1String("chat")) {
                e.reply(503, R"({"error":"no scripted answer"})");
                return;
            }
            for (qsizetype at = 0; at < kAnswer.size(); at += 5) e.event(deltaChunk(kAnswer.mid(at, 5)));
            e.event("[DONE]");
            e.finish();
        });

        // Deepgram on loopback: one final word per second of PCM received.
        deepgram_ = std::make_unique<FakeSttWebSocketServer>(certificate_->certificate, certificate_->key);
        ASSERT_NE(deepgram_->port(), 0);
        QObject::connect(deepgram_.get(), &FakeSttWebSocketServer::frameReceived, [this](int index) {
            const auto &frames = deepgram_->connection(index).frames;
            if (frames.empty() || !frames.back().binary) return;
            heard_ += frames.back().data.size();
            while (heard_ / 32'000 > wordsSent_) {
                const QString word = rozi::test::SttProvidersTwin::numberWord(++wordsSent_);
                deepgram_->sendText(index, QStringLiteral(R"({"type":"Results","is_final":true,"channel":{"alternatives":[{"transcript":"%1"}]}})").arg(word));
            }
        });
        DeploymentConfig config = DeploymentConfig::builtIn();
        config.deepgramApiBase = deepgram_->baseUrl();
        config.httpFunctionsDefault[QStringLiteral("proxyPortkeyHttp")] = cloud_.origin().toString() + kProxyPath;
        DeploymentConfig::setCurrent(config);
        SecureWebSocket::setExtraCaCertificates({certificate_->certificate});

        // Deepgram is the stored choice, its key in the keychain.
        SecureStorage::setInstance(&keychain_);
        rozi::test::runTask(keychain_.write("selected_stt_provider", "deepgram"));
        rozi::test::runTask(keychain_.write("stt_provider_deepgram_api_key", "dg-key"));
        app_ = std::make_unique<firebase::FirebaseApp>(cloud_.clientOptions(dir_.path()));
        app_->auth().setSecureStorage(&keychain_);
        firebase::FirebaseApp::setInstance(app_.get());

        // Capture on the plug-in's synthetic devices: a sine as system audio, noise as microphone.
        ZuvezirozBridge::setVirtualTime(true);
        ZuvezirozBridge::install(QStringLiteral(ZUVEZIROZ_LIBRARY));
        for (const char *line : {"device 100 0 2 bltn Built-in Output", "device 5 1 0 bltn Built-in Microphone",
                                 "sine 100 440 48000 2 0.3", "noise 5 48000 1 0.05", "default-output 100", "default-input 5"})
            ASSERT_TRUE(ZuvezirozBridge::instance().scriptSynthetic(QString::fromUtf8(line))) << line;
        ZuvezirozBridge::instance().followClock();
    }
    void TearDown() override {
        window_.reset();
        AppNavigator::instance().setReady(false);
        clock_->advance(std::chrono::minutes(1));
        registry().removeAll();
        ZuvezirozBridge::instance().unload();
        firebase::FirebaseApp::setInstance(nullptr);
        SecureStorage::setInstance(nullptr);
        SecureWebSocket::setExtraCaCertificates({});
        DeploymentConfig::resetToBuiltIn();
        FfmpegRunner::setDefaultRunner(nullptr);
        SleepInhibitor::setBackend(nullptr);
        StartupSteps::resetToDefaults();
        PreferencesStore::setInstance(nullptr);
    }
    // One turn of the loopback exchanges and of virtual time.
    void step() {
        rozi::test::processEventsFor(2ms);
        clock_->advance(10ms);
    }
    bool waitFor(const std::function<bool()> &condition) {
        return rozi::test::spinUntil([&] {
            step();
            return condition();
        }, 60s);
    }
    // The App started, Ann signed in with the AI permission given, and her main window shown.
    bool startSignedIn() {
        rozi::test::runTaskAdvancing(initializeApp(), [&] { clock_->advance(100ms); });
        AppNavigator::instance().setReady(true);
        if (!rozi::test::runTaskAdvancing(signInDevAccount({kEmail, kPassword}), [&] { step(); })) return false;
        rozi::test::runTaskAdvancing(registry().get<AiProcessingController>().acceptPermission(AiPermissionRecord{true, uid_}),
                                     [&] { step(); });
        return showMainWindow() != nullptr;
    }
    // The signed-in user's main window, as the App shows it after start-up.
    QQuickItem *showMainWindow() {
        AppFrame::create(nullptr, nullptr);
        AppShell::create(nullptr, nullptr);
        engine_.addImportPath("qrc:/");
        window_ = std::make_unique<QQuickWindow>();
        window_->resize(1280, 900);
        QQmlComponent component(&engine_, QUrl("qrc:/Rozi/AdaptiveDashboard.qml"));
        EXPECT_FALSE(component.isError()) << component.errorString().toStdString();
        auto *item = qobject_cast<QQuickItem *>(component.create());
        if (!item) return nullptr;
        item->setParentItem(window_->contentItem());
        item->setParent(window_.get());
        item->setSize(QSizeF(1280, 900));
        window_->show();
        for (int i = 0; i < 5; ++i) step();
        return item;
    }
    QString text(const QString &name) const {
        QQuickItem *found = rozi::test::findItem(window_.get(), name);
        return found ? found->property("text").toString() : QStringLiteral("<missing>");
    }
    int localRows(qint64 localId) {
        auto &store = registry().get<SessionHistoryController>();
        SQLite::Statement count(store.database(), "SELECT COUNT(*) FROM session_chat_messages WHERE user_id = ? AND session_local_id = ?");
        count.bind(1, uid_.toStdString());
        count.bind(2, static_cast<int64_t>(localId));
        return count.executeStep() ? count.getColumn(0).getInt() : -1;
    }
    // Types a question on the chat page, presses Enter and waits for its answer: the messages of
    // the model request it made (the `nth` chat request).
    Json ask(const char *question, std::size_t nth) {
        QQuickWindow *w = window_.get();
        if (!rozi::test::typeInto(w, "chatInput", "chatInput", QString::fromUtf8(question))) return Json();
        QTest::keyClick(w, Qt::Key_Return);
        if (!waitFor([&] { return chatRequests().size() >= nth; })) return Json();
        const QString wanted = QString::fromUtf8(question);
        QObject *page = AppShell::instance()->property("chatPage").value<QObject *>();
        EXPECT_TRUE(waitFor([&] {
            for (const QVariant &m : page->property("messages").toList())
                if (m.toMap().value("question").toString() == wanted && m.toMap().value("answer").toString() == "The budget.") return true;
            return false;
        })) << question << " is answered on the page";
        const auto sent = chatRequests();
        EXPECT_EQ(sent.size(), nth) << "one request per question";
        return sent.size() >= nth ? sent[nth - 1].second["body"]["messages"] : Json();
    }
    std::vector<std::pair<QString, Json>> chatRequests() const {
        std::vector<std::pair<QString, Json>> out;
        for (const auto &r : requests_)
            if (r.first == QLatin1String("chat")) out.push_back(r);
        return out;
    }

    ScopedVirtualClock clock_;
    QTemporaryDir dir_;
    std::optional<rozi::test::TestCertificate> certificate_;
    std::unique_ptr<PreferencesStore> prefs_;
    FakeCloud cloud_;
    QString uid_;
    InMemorySecureStorage keychain_;
    std::unique_ptr<firebase::FirebaseApp> app_;
    std::unique_ptr<FakeSttWebSocketServer> deepgram_;
    int wordsSent_ = 0;
    qint64 heard_ = 0;
    std::vector<std::pair<QString, Json>> requests_;
    QQmlEngine engine_;
    std::unique_ptr<QQuickWindow> window_;
};

TEST_F(ChatPageEndToEnd, AQuestionTypedDuringRecordingIsAnsweredKeptLocallyAndInTheSessionsCloudMessages) {
    ASSERT_TRUE(startSignedIn());
    QQuickWindow *w = window_.get();

    // Start Session from the dashboard's start sheet.
    auto &board = registry().get<DashboardController>();
    board.startRozi();
    ASSERT_TRUE(waitFor([&] { return rozi::test::itemShown(w, "startSheetStartButton"); }));
    ASSERT_TRUE(rozi::test::clickItem(w, "startSheetStartButton"));
    auto &session = registry().get<SessionController>();
    ASSERT_TRUE(waitFor([&] { return session.isActive(); })) << "the session did not start";
    auto &store = registry().get<SessionHistoryController>();
    ASSERT_TRUE(waitFor([&] {
        return store.currentSession() && (*store.currentSession())["firestore_id"].is_string() &&
               session.cloudPermanentTranscript().trimmed().endsWith("five");
    })) << "five words transcribed";
    const qint64 localId = (*store.currentSession())["id"].get<qint64>();
    const QString cloudId = QString::fromStdString((*store.currentSession())["firestore_id"].get<std::string>());

    // The chat page: type the question and press Enter.
    board.setNavigationIndex(DashboardController::Chat);
    ASSERT_TRUE(waitFor([&] { return rozi::test::itemShown(w, "chatInput"); }));
    ASSERT_TRUE(rozi::test::typeInto(w, "chatInput", "chatInput", "What was decided?"));
    QTest::keyClick(w, Qt::Key_Return);
    ASSERT_TRUE(waitFor([&] { return !chatRequests().empty(); })) << "no chat request reached the model";

    // One request of three messages: the question, the primer, and the transcript with the task.
    {
        const auto sent = chatRequests();
        ASSERT_EQ(sent.size(), 1u);
        const Json &messages = sent[0].second["body"]["messages"];
        ASSERT_EQ(messages.size(), 3u) << messages.dump();
        EXPECT_EQ(messages[0]["role"], "user");
        EXPECT_EQ(messages[1]["role"], "assistant");
        EXPECT_EQ(messages[1]["content"], "Understood. I will now be speaking directly to you, my user. Please provide the task I need to "
                                          "help you with and the transcript.");
        EXPECT_EQ(messages[2]["role"], "user");
        const QString last = QString::fromStdString(messages[2]["content"].get<std::string>());
        EXPECT_TRUE(last.contains(QStringLiteral("<transcript>"))) << last.toStdString();
        EXPECT_TRUE(last.contains(QStringLiteral("five"))) << last.toStdString();
        EXPECT_TRUE(last.endsWith(QStringLiteral("<task>What was decided?</task> /no_think"))) << last.toStdString();
    }

    // The answer streams in with its two chips.
    QObject *page = AppShell::instance()->property("chatPage").value<QObject *>();
    ASSERT_TRUE(page);
    ASSERT_TRUE(waitFor([&] { return page->property("followUps").toStringList().size() == 2; }));
    EXPECT_EQ(page->property("followUps").toStringList(), (QStringList{"Who owns it?", "When is it due?"}));
    const QVariantList messages = page->property("messages").toList();
    ASSERT_FALSE(messages.isEmpty());
    bool answered = false;
    for (const QVariant &m : messages) answered = answered || m.toMap().value("answer").toString() == "The budget.";
    EXPECT_TRUE(answered) << "the answer is on the page";
    EXPECT_TRUE(waitFor([&] {
        for (int i = 0; i < 4; ++i)
            if (text("chatAnswer_" + QString::number(i)) == "The budget.") return true;
        return false;
    })) << "the answer element shows the answer";
    EXPECT_TRUE(waitFor([&] { return rozi::test::itemShown(w, "follow-up-chip-0") && rozi::test::itemShown(w, "follow-up-chip-1"); }))
        << "two chips on the page";
    EXPECT_FALSE(rozi::test::findItem(w, "follow-up-chip-2"));
    for (const auto &[name, label] : {std::pair{"follow-up-chip-0", "Who owns it?"}, std::pair{"follow-up-chip-1", "When is it due?"}}) {
        QQuickItem *chip = rozi::test::findItem(w, name);
        EXPECT_EQ(chip ? chip->property("label").toString() : QString(), QString::fromUtf8(label)) << name;
    }

    // The exchange in the local rows, keyed by its request id.
    ASSERT_TRUE(waitFor([&] { return localRows(localId) == 2; })) << "two local rows";
    {
        SQLite::Statement rows(store.database(),
                               "SELECT id, role, text, request_id, metadata_json FROM session_chat_messages "
                               "WHERE user_id = ? AND session_local_id = ? ORDER BY order_value");
        rows.bind(1, uid_.toStdString());
        rows.bind(2, static_cast<int64_t>(localId));
        std::vector<std::array<std::string, 5>> got;
        while (rows.executeStep())
            got.push_back({rows.getColumn(0).getString(), rows.getColumn(1).getString(), rows.getColumn(2).getString(),
                           rows.getColumn(3).getString(), rows.getColumn(4).getString()});
        ASSERT_EQ(got.size(), 2u);
        const std::string requestId = got[0][3];
        ASSERT_FALSE(requestId.empty());
        EXPECT_EQ(got[0][0], requestId + ":user");
        EXPECT_EQ(got[1][0], requestId + ":assistant");
        EXPECT_EQ(got[0][2], "What was decided?");
        EXPECT_EQ(got[1][2], "The budget.");
        const std::optional<Json> question = JsonVariant::parseText<Json>(got[0][4]);
        const std::optional<Json> answer = JsonVariant::parseText<Json>(got[1][4]);
        ASSERT_TRUE(question && answer);
        EXPECT_EQ((*question)["requestId"], requestId);
        EXPECT_EQ((*question)["messageType"], "user_question");
        EXPECT_EQ((*answer)["requestId"], requestId);
        EXPECT_EQ((*answer)["messageType"], "llm_response");
    }

    // The session's cloud messages: the question and the answer, at least the send spacing apart.
    const QString sessionPath = "users/" + uid_ + "/sessions/" + cloudId;
    ASSERT_TRUE(waitFor([&] { return cloud_.documentPaths("(default)", sessionPath + "/messages/").size() == 2; }))
        << "two cloud messages";
    {
        std::vector<qint64> orders;
        for (const QString &path : cloud_.documentPaths("(default)", sessionPath + "/messages/")) {
            const std::optional<firebase::Map> message = cloud_.document("(default)", path);
            ASSERT_TRUE(message);
            ASSERT_TRUE(message->value(u"order").isInteger()) << path.toStdString();
            orders.push_back(message->value(u"order").toInteger());
        }
        std::sort(orders.begin(), orders.end());
        EXPECT_GE(orders[1] - orders[0], 500);
        const std::optional<firebase::Map> document = cloud_.document("(default)", sessionPath);
        ASSERT_TRUE(document);
        EXPECT_EQ(document->value(u"messageCount").toInteger(), 2);
        EXPECT_FALSE(document->contains(u"conversations")) << "the legacy text is untouched";
    }

    // Pictures of the page with the exchange, light and dark, once the chips have come in.
    for (int i = 0; i < 100; ++i) step();
    for (const bool dark : {false, true}) {
        rozi::test::runTaskAdvancing(registry().get<ThemeService>().updateThemeMode(dark ? ThemeMode::Dark : ThemeMode::Light),
                                     [&] { step(); });
        for (int i = 0; i < 20; ++i) step();
        rozi::test::settleLayout(w);
        const QImage picture = w->grabWindow();
        EXPECT_FALSE(picture.isNull());
        const QString out = qEnvironmentVariable("ROZI_E2E_PICTURES");
        if (!out.isEmpty()) picture.save(QDir(out).filePath(dark ? "chat-page-dark.png" : "chat-page-light.png"));
    }
    rozi::test::runTaskAdvancing(registry().get<ThemeService>().updateThemeMode(ThemeMode::Light), [&] { step(); });

    // Paused, the page still asks about this session, from its stored text.
    ASSERT_TRUE(rozi::test::runTaskAdvancing(session.pauseSession(), [&] { step(); }));
    ASSERT_TRUE(waitFor([&] { return session.isPaused(); }));
    {
        const Json &messages = ask("Who spoke?", 2);
        ASSERT_EQ(messages.size(), 3u) << messages.dump();
        const QString last = QString::fromStdString(messages[2]["content"].get<std::string>());
        EXPECT_TRUE(last.contains(QStringLiteral("<transcript>")) && last.contains(QStringLiteral("five"))) << last.toStdString();
        EXPECT_TRUE(last.contains(QStringLiteral("<user_message>What was decided?</user_message>"))) << "the live exchange is history";
        EXPECT_TRUE(last.endsWith(QStringLiteral("<task>Who spoke?</task> /no_think"))) << last.toStdString();
    }
    ASSERT_TRUE(waitFor([&] { return localRows(localId) == 4; })) << "the paused session's exchange is kept with the first";

    // After the stop the chat history still holds both exchanges, read back from the stored rows
    // once the session is no longer this account's active one. (With sync on the live list is the
    // truth only while the active session names it; the seconds after a stop count with sync off.)
    rozi::test::runTaskAdvancing(session.stopSession(), [&] { step(); });
    auto &active = registry().get<ActiveSessionController>();
    ASSERT_TRUE(waitFor([&] {
        return !session.isActive() && session.runningFinalizeJobs() == 0 && active.activeSessionId().value_or(QString()) != cloudId;
    }));
    auto &history = registry().get<ChatHistoryRepository>();
    const QStringList asked{QStringLiteral("What was decided?"), QStringLiteral("Who spoke?")};
    const auto questions = [](const std::vector<QuestionAnswerModel> &list) {
        QStringList out;
        for (const QuestionAnswerModel &qa : list) {
            EXPECT_EQ(qa.answer, "The budget.");
            out.push_back(qa.question.value_or(QString()));
        }
        return out;
    };
    const std::vector<QuestionAnswerModel> stored =
        rozi::test::runTaskAdvancing(history.getHistory(cloudId, false, localId, ChatHistoryLoadPolicy::automatic), [&] { step(); });
    EXPECT_EQ(questions(stored), asked);
    for (const QuestionAnswerModel &qa : stored) EXPECT_TRUE(qa.order) << "the stored rows carry their order";

    // With nothing running, the page asks about the session that finished last.
    {
        const Json &messages = ask("Anything else?", 3);
        ASSERT_EQ(messages.size(), 3u) << messages.dump();
        const QString last = QString::fromStdString(messages[2]["content"].get<std::string>());
        EXPECT_TRUE(last.contains(QStringLiteral("five"))) << last.toStdString();
        EXPECT_TRUE(last.contains(QStringLiteral("The session is completed and is in the past."))) << last.toStdString();
        EXPECT_TRUE(last.endsWith(QStringLiteral("<task>Anything else?</task> /no_think"))) << last.toStdString();
    }
    // The finished session is still the store's current one, so its chat rows take the exchange.
    ASSERT_TRUE(waitFor([&] { return localRows(localId) == 6; })) << "the third exchange is kept with the others";
    const std::vector<QuestionAnswerModel> all = rozi::test::runTaskAdvancing(
        history.getHistory(cloudId, false, localId, ChatHistoryLoadPolicy::persistenceOnly), [&] { step(); });
    EXPECT_EQ(questions(all), asked + QStringList{QStringLiteral("Anything else?")});
}

}  // namespace

namespace {

// Another device of the same account records a session: the App follows it, and a question on the
// chat page is about that session's words; the exchange goes to that session's cloud messages,
// where the recording device mirrors it.
TEST_F(ChatPageEndToEnd, AQuestionAboutASessionLiveOnAnotherDeviceReadsItsWordsAndGoesToItsMessages) {
    ASSERT_TRUE(startSignedIn());

    const QString remoteId = QStringLiteral("remote-session-1");
    const QString sessionPath = "users/" + uid_ + "/sessions/" + remoteId;
    cloud_.putDocument("(default)", sessionPath,
                       firebase::Map{{"title", firebase::Value(QStringLiteral("Standup"))},
                                     {"date", firebase::Value(Clock::instance().now().toUTC().toString(Qt::ISODateWithMs))},
                                     {"session_type", firebase::Value(QStringLiteral("business_meetings"))},
                                     {"transcript", firebase::Value(QStringLiteral("alpha beta gamma"))}});
    cloud_.putDocument("(default)", "users/" + uid_,
                       firebase::Map{{"email", firebase::Value(kEmail)},
                                     {"name", firebase::Value(QStringLiteral("Ann"))},
                                     {"onboardingCompleted", firebase::Value(true)},
                                     {"preferredLanguage", firebase::Value(QStringLiteral("en"))},
                                     {"preferredMeetingLanguage", firebase::Value(QStringLiteral("en"))},
                                     {"preferredMeetingType", firebase::Value(QStringLiteral("business_meetings"))},
                                     {"activeSessionId", firebase::Value(remoteId)},
                                     {"activeSessionDevice", firebase::Value(firebase::Map{{"deviceId", firebase::Value(QStringLiteral("other-device"))},
                                                                                          {"deviceType", firebase::Value(QStringLiteral("macos"))}})}});
    auto &active = registry().get<ActiveSessionController>();
    ASSERT_TRUE(waitFor([&] { return active.isRemoteSession() && active.activeSessionId() == remoteId; }))
        << "the other device's session is seen as live elsewhere";
    ASSERT_TRUE(waitFor([&] { return registry().get<RealtimeSyncService>().isSyncMode(); })) << "this device follows it";

    auto &board = registry().get<DashboardController>();
    board.setNavigationIndex(DashboardController::Chat);
    ASSERT_TRUE(waitFor([&] { return rozi::test::itemShown(window_.get(), "chatInput"); }));
    const Json messages = ask("What was said?", 1);
    ASSERT_EQ(messages.size(), 3u) << messages.dump();
    const QString last = QString::fromStdString(messages[2]["content"].get<std::string>());
    EXPECT_TRUE(last.contains(QStringLiteral("<transcript>alpha beta gamma"))) << last.toStdString();
    EXPECT_TRUE(last.endsWith(QStringLiteral("<task>What was said?</task> /no_think"))) << last.toStdString();

    ASSERT_TRUE(waitFor([&] { return cloud_.documentPaths("(default)", sessionPath + "/messages/").size() == 2; }))
        << "the question and the answer in the followed session's cloud messages";
    QStringList texts;
    for (const QString &path : cloud_.documentPaths("(default)", sessionPath + "/messages/"))
        texts << cloud_.document("(default)", path)->value(u"text").toString();
    texts.sort();
    EXPECT_EQ(texts, (QStringList{QStringLiteral("The budget."), QStringLiteral("What was said?")}));
}

}  // namespace
