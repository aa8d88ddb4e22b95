// The transcript clean-up dialogs offscreen: the question before cleaning again answers the
// controller, the progress dialog follows the run with its preview, goes to the background on
// escape and cancels the run from its button; all without QML warnings.
#include "features/transcripts/transcript_cleaner_controller.h"
#include "support/transcript_cleaner_sources_twin.h"
#include "support/transcript_cleanup_neighbours_twin.h"
#include "features/transcripts/transcript_cleanup_qml.h"
#include "features/transcripts/transcript_view_services.h"
#include "runtime/service_registry.h"
#include "support/qml_loader.h"
#include "runtime/clock.h"
#include "support/run_task.h"
#include "features/assistant/ports.h"

#include <QCoreApplication>
#include <QQuickItem>
#include <QTest>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;

namespace {

// Session 1, cleaned before; nothing else is stored and nothing is saved.
struct Sessions final : transcripts::CleanupSessionStore {
    // Answers the same session for any id. The "cleaned_transcript" in it is what makes a new
    // clean-up ask first; without it the run would skip the question these tests wait for. It has
    // no cloud id, so runs are known by the local id.
    QCoro::Task<Json> getSession(qint64) override {
        Json s = Json::object();
        s["id"] = 1;
        s["transcript"] = "Speaker 1:\nhello";
        s["transcript_segments"] =
            R"([{"speakerId":0,"speakerName":"Speaker 1","text":"hello","startTime":1.0,"endTime":2.0}])";
        s["cleaned_transcript"] = "earlier";
        co_return s;
    }
    QCoro::Task<std::optional<Json>> getSessionByFirestoreId(QString) override { co_return std::nullopt; }
    QCoro::Task<std::optional<Json>> getFullSessionData(QString) override { co_return std::nullopt; }
    // Throws so that a run which got as far as saving couldn't pass for a quiet success. The tests
    // end their runs before that.
    QCoro::Task<std::optional<QString>> saveCleanedTranscript(QVariant, QString, std::optional<QString>,
                                                              std::optional<QString>) override {
        throw std::runtime_error("nothing is saved in this test");
    }
};

// The model gateway is never ready: the job waits until the run is withdrawn.
struct StalledModel final : assistant::ModelRequests {
    // Shares the event with the fixture, which releases the waiting job by setting it. Inside the
    // parentheses the name means the parameter, not the member.
    explicit StalledModel(std::shared_ptr<AsyncEvent> ready) : ready(std::move(ready)) {}
    // Holds the run in its "cleaning" state for as long as a test needs it. Once released it
    // throws, so no run here gets a gateway, and a preview has to be sent by the test itself.
    QCoro::Task<std::shared_ptr<assistant::ModelGateway>> openGateway() override {
        co_await *ready;
        throw std::runtime_error("no gateway in this test");
    }
    int maxOutputTokens() override { return 50'000; }
    std::function<void(bool)> beginLocalGenerationBurst() override { return {}; }
    std::shared_ptr<AsyncEvent> ready;
};

struct CleanupDialogs : ::testing::Test {
    ScopedVirtualClock clock;
    std::shared_ptr<AsyncEvent> llmReady = std::make_shared<AsyncEvent>();
    // Not owned here: the registry holds both objects, and these pointers are good until
    // TearDown() empties it.
    TranscriptCleanerService *service = nullptr;
    TranscriptCleanerController *controller = nullptr;
    // Counts the toasts the controller asks for, so a test can show that a cancelled run ends
    // without one.
    int toasts = 0;

    void SetUp() override {
        // Starts from an empty registry, whatever ran before in this process.
        registry().removeAll();
        TranscriptCleanerSourcesTwin::Script serviceEnv;
        serviceEnv.providerName = [] { return QStringLiteral("portkey"); };
        // Made before the controller, which is given a reference to it.
        service = registry().put(std::make_unique<TranscriptCleanerService>(std::make_shared<StalledModel>(llmReady), serviceEnv));
        TranscriptCleanupNeighboursTwin::Script env;
        env.signedInUid = [] { return std::optional<QString>(QStringLiteral("uid")); };
        // Hands back an unsubscribe function that does nothing, not an empty one, so that calling
        // it is valid.
        env.watchAuth = [](std::function<void()>) { return std::function<void()>([] {}); };
        env.cancelLocalGeneration = [] {};
        env.toast = [this](ToastType, const QString &, const QString &) { ++toasts; };
        controller = registry().put(std::make_unique<TranscriptCleanerController>(std::make_shared<Sessions>(), *service, env));
        TranscriptViewsHost::app().name({.cleanups = controller, .cleaner = service});
    }
    void TearDown() override {
        // Releases a job still waiting for the gateway and lets it finish while the service and
        // controller exist. Emptying the registry first would let it resume after they are gone.
        llmReady->set();
        QCoreApplication::processEvents();
        registry().removeAll();
    }
    // Moves the virtual clock on by 5 × 10 ms and handles events after each step, since one step's
    // timers and queued calls may start the next. Opening and closing a dialog can take longer
    // than that, so the tests repeat this inside spinUntil.
    void settle() {
        for (int i = 0; i < 5; ++i) {
            clock->advance(10ms);
            QCoreApplication::processEvents();
        }
    }
};

// Handles pending events first, so warnings from late bindings or deletions are counted too. Each
// test makes its QmlWarningCollector before loading, or warnings from the load itself would be
// missed.
void expectNoWarnings() {
    QCoreApplication::processEvents();
    EXPECT_TRUE(QmlWarningCollector::warnings().isEmpty()) << QmlWarningCollector::warnings().join('\n').toStdString();
}

// A popup's "opened" turns true when its enter transition has finished, not when it becomes
// visible, which is why the tests wait for it. A null popup counts as closed.
bool opened(QObject *popup) { return popup && popup->property("opened").toBool(); }

TEST_F(CleanupDialogs, QuestionProgressBackgroundAndCancel) {
    QmlWarningCollector warnings;
    LoadedQml loaded = loadQml("TranscriptCleanupDialogs {}");
    ASSERT_TRUE(loaded.root) << loaded.error.toStdString();
    settle();
    auto *again = loaded.find<QObject>("transcriptCleanAgainDialog");
    auto *progress = loaded.find<QObject>("transcriptCleanupProgressDialog");
    ASSERT_TRUE(again && progress);
    EXPECT_FALSE(opened(again));
    EXPECT_FALSE(opened(progress));

    // The empty cloud id starts the run by its local id alone.
    controller->startCleanup(1, QString());
    settle();
    // The controller's state comes first and the dialog follows it, so the two are checked apart.
    ASSERT_TRUE(controller->cleanAgainQuestionOpen());
    EXPECT_TRUE(rozi::test::spinUntil([&] { settle(); return opened(again); }));
    // The button may hang below the window or below the dialog object, depending on who is its
    // QObject parent, so both are searched.
    auto *confirm = loaded.window->contentItem()->window()->findChild<QObject *>("transcriptCleanAgainConfirm");
    if (!confirm) confirm = again->findChild<QObject *>("transcriptCleanAgainConfirm");
    ASSERT_TRUE(confirm);
    // Emits the signal directly, so the check doesn't depend on where the button is laid out.
    QMetaObject::invokeMethod(confirm, "clicked");
    settle();
    EXPECT_FALSE(controller->cleanAgainQuestionOpen());
    ASSERT_TRUE(controller->isCleaning());
    EXPECT_TRUE(rozi::test::spinUntil([&] { settle(); return opened(progress); }));

    // Sent by hand, since the stalled model gives no output.
    emit service->transcriptUpdate(QStringLiteral("Speaker 1:\nHello."));
    settle();
    auto *preview = progress->findChild<QObject *>("transcriptCleanupPreview");
    ASSERT_TRUE(preview);
    auto *bar = progress->findChild<QObject *>("transcriptCleanupProgress");
    ASSERT_TRUE(bar);
    EXPECT_TRUE(bar->property("indeterminate").toBool()) << "no part done yet";
    EXPECT_FALSE(progress->findChild<QQuickItem *>("transcriptCleanupPartLine")->isVisible()) << "no parts counted yet";
    EXPECT_EQ(preview->property("text").toString(), QStringLiteral("Speaker 1:\nHello."));
    // The preview is model output: markup in it shows as its characters, never as formatting.
    emit service->transcriptUpdate(QStringLiteral("<i></i>"));
    settle();
    EXPECT_GT(preview->property("implicitWidth").toDouble(), 0) << "the preview rendered markup";
    // Puts the earlier preview back, which the reopened dialog is expected to show.
    emit service->transcriptUpdate(QStringLiteral("Speaker 1:\nHello."));
    settle();

    // Sent to the window, so it takes the normal key route to the open dialog.
    QTest::keyClick(loaded.window.get(), Qt::Key_Escape);
    settle();
    EXPECT_FALSE(controller->progressDialogOpen()) << "escape sends the job to the background";
    EXPECT_TRUE(controller->isCleaning());
    // Reopens the same dialog object, so the preview pointer found earlier is still the right one.
    controller->showProgress();
    EXPECT_TRUE(rozi::test::spinUntil([&] { settle(); return opened(progress); }));
    EXPECT_EQ(preview->property("text").toString(), QStringLiteral("Speaker 1:\nHello.")) << "reopened with the latest preview";

    auto *cancel = progress->findChild<QObject *>("transcriptCleanupCancel");
    ASSERT_TRUE(cancel);
    QMetaObject::invokeMethod(cancel, "clicked");
    settle();
    EXPECT_FALSE(controller->isCleaning());
    EXPECT_TRUE(rozi::test::spinUntil([&] { settle(); return !opened(progress); }));
    // The gateway fails now, after the cancel. The withdrawn job resumes into that error and has
    // to drop it silently, which the toast count below checks.
    llmReady->set();
    settle();
    EXPECT_EQ(toasts, 0);
    expectNoWarnings();
}

// A question already up when the dialogs are made, before their window has drawn a frame, builds
// its dialog at once, which opens on it; the answer goes through as from a dialog made earlier.
TEST_F(CleanupDialogs, AQuestionUpBeforeTheFirstFrameOpensItsDialogAtOnce) {
    QmlWarningCollector warnings;
    // Asked before any QML exists, and open as soon as the call returns, because the stored
    // session is answered without waiting.
    controller->startCleanup(1, QString());
    ASSERT_TRUE(controller->cleanAgainQuestionOpen());
    LoadedQml loaded = loadQml("TranscriptCleanupDialogs {}");
    ASSERT_TRUE(loaded.root) << loaded.error.toStdString();
    // Looked up without settling first: the dialog has to exist as soon as the load returns.
    auto *again = loaded.find<QObject>("transcriptCleanAgainDialog");
    ASSERT_TRUE(again) << "made with the dialogs";
    EXPECT_TRUE(rozi::test::spinUntil([&] { settle(); return opened(again); }));
    auto *cancel = again->findChild<QObject *>("transcriptCleanAgainCancel");
    ASSERT_TRUE(cancel);
    QMetaObject::invokeMethod(cancel, "clicked");
    settle();
    EXPECT_FALSE(controller->cleanAgainQuestionOpen());
    // Declining closes the question and starts no run.
    EXPECT_FALSE(controller->isCleaning());
    expectNoWarnings();
}

// A clean-up sent to the background shows its status line only in the view of its own session
// (matched by the local id when the running clean-up has no cloud id); a tap reopens the progress.
TEST_F(CleanupDialogs, TheStatusLineShowsOnlyForTheSessionBeingCleaned) {
    QmlWarningCollector warnings;
    // The first view's session has a cloud id and the run has none, so just the local id 1 can
    // join them. The second differs in that id and has to stay hidden.
    LoadedQml loaded = loadQml(R"(Column {
        width: 400
        TranscriptCleanupStatus { objectName: "shownSession"; width: 400; session: ({ id: 1, firestore_id: "fs-1" }) }
        TranscriptCleanupStatus { objectName: "otherSession"; width: 400; session: ({ id: 2 }) }
    })");
    ASSERT_TRUE(loaded.root) << loaded.error.toStdString();
    settle();
    auto *shown = loaded.find<QQuickItem>("shownSession");
    auto *other = loaded.find<QQuickItem>("otherSession");
    ASSERT_TRUE(shown && other);
    EXPECT_FALSE(shown->isVisible());

    controller->startCleanup(1, QString());
    ASSERT_TRUE(rozi::test::spinUntil([&] { settle(); return controller->cleanAgainQuestionOpen(); }));
    // Answered through the controller, as no dialogs are loaded in this test.
    controller->answerCleanAgain(true);
    settle();
    ASSERT_TRUE(controller->isCleaning());
    // The status line stands in for the progress dialog, so the run has to be in the background
    // for it to show.
    controller->runInBackground();
    settle();
    EXPECT_TRUE(shown->isVisible());
    EXPECT_FALSE(other->isVisible()) << "another session's view";
    auto *text = shown->findChild<QObject *>("transcriptCleanupStatusText");
    ASSERT_TRUE(text);
    EXPECT_EQ(text->property("text").toString(), QString::fromUtf8("Cleaning transcript\u2026"));
    EXPECT_TRUE(shown->findChild<QObject *>("transcriptCleanupStatusProgress")->property("indeterminate").toBool());
    EXPECT_FALSE(shown->findChild<QQuickItem *>("transcriptCleanupStatusPart")->isVisible()) << "no parts counted yet";

    QMetaObject::invokeMethod(shown, "clicked");
    settle();
    EXPECT_TRUE(controller->progressDialogOpen());
    // Ending the run takes the status line away, as there is no longer a clean-up for its session.
    controller->cancelCleanup();
    settle();
    EXPECT_FALSE(shown->isVisible());
    expectNoWarnings();
}

// The disclaimer offers "Keep original language" and then the app languages in their table's
// order; a language chosen and then cancelled stays with the controller and shows again.
TEST_F(CleanupDialogs, TheDisclaimerOffersTheLanguagesAndKeepsACancelledChoice) {
    QmlWarningCollector warnings;
    // Used directly, without QML, to check the list the dialog offers.
    TranscriptCleanupState state;
    const QVariantList choices = state.translationChoices();
    // The entries 0 to 2 are read below, so a shorter list has to stop the test here.
    ASSERT_GT(choices.size(), 2);
    EXPECT_EQ(choices[0].toMap().value("label").toString(), QStringLiteral("Keep original language"));
    // An empty value stands for no translation, while the others carry a language code.
    EXPECT_EQ(choices[0].toMap().value("value").toString(), QString());
    EXPECT_EQ(choices[1].toMap().value("value").toString(), QStringLiteral("en"));
    EXPECT_EQ(choices[1].toMap().value("label").toString(), QStringLiteral("English (US)")) << "one name where both are the same";
    EXPECT_EQ(choices[2].toMap().value("label").toString(), QStringLiteral("English (UK) (British English)"));

    LoadedQml loaded = loadQml("Item { TranscriptCleanupDisclaimerDialog {} }");
    ASSERT_TRUE(loaded.root) << loaded.error.toStdString();
    QObject *dialog = loaded.find<QObject>("transcriptCleanupDisclaimerDialog");
    ASSERT_TRUE(dialog);
    QMetaObject::invokeMethod(dialog, "open");
    settle();
    auto *language = dialog->findChild<QObject *>("cleanupTranslationLanguage");
    ASSERT_TRUE(language);
    // Before a choice is made the box shows the question, not the label of its first entry.
    EXPECT_EQ(language->property("displayText").toString(), QStringLiteral("Do you want to translate the conversation?"));
    // Index 2 is British English, as checked above. Emitting the signal doesn't move the box's own
    // index, so what it shows after reopening has to come from the controller.
    QMetaObject::invokeMethod(language, "activated", Q_ARG(int, 2));
    settle();
    EXPECT_EQ(controller->translationLanguageText(), QStringLiteral("en-GB"));
    // Closed without confirming, which has to leave the controller's choice in place.
    QMetaObject::invokeMethod(dialog, "close");
    settle();
    QMetaObject::invokeMethod(dialog, "open");
    settle();
    EXPECT_EQ(language->property("displayText").toString(), QStringLiteral("English (UK) (British English)"));
    expectNoWarnings();
}

}  // namespace
