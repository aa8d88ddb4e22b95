// The transcript clean-up job and its controller against the loopback cloud proxy: structured
// batches with retry, salvage and rejection, flat segments with a joined preview, and the
// controller's runs (save outcomes, cancellation of a stalled stream, account changes, questions).
#include "features/transcripts/transcript_cleaner_controller.h"
#include "support/transcript_cleaner_sources_twin.h"
#include "support/transcript_cleanup_neighbours_twin.h"
#include "app/features/assistant/llm_gateway_fixture.h"
#include "features/transcripts/transcript_cleaner_service.h"
#include "features/assistant/llm_model_requests.h"
#include "core/ai/llm_exception.h"
#include "core/transcript/stored_transcript_segments.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using namespace llm_test;
using firebase::fake::StreamedExchange;
using Json = nlohmann::ordered_json;

namespace {

// The end time is fixed at one second after the start, so turns given starts 1 and 3 cover 1 to 2
// and 3 to 4 and do not overlap.
TranscriptTurn turn(qint64 speaker, const QString &name, const QString &text, double start) {
    TranscriptTurn t;
    t.speakerId = speaker;
    t.speakerName = name;
    t.text = text;
    t.startTime = start;
    t.endTime = start + 1;
    return t;
}

// Holds the same two turns twice, as flat text and as segments. The turns get the ids 0 and 1 in
// model answers, following their order in the list. The cloud id stays "cloud-7" whatever local id
// is passed, which SessionResolution uses to reach row 12 through it.
Json structuredSession(qint64 id = 7) {
    const TranscriptTurnList turns{turn(0, QStringLiteral("Speaker 1"), QStringLiteral("helo there"), 1),
                                   turn(1, QStringLiteral("Speaker 2"), QStringLiteral("hi how r u"), 3)};
    Json s = Json::object();
    s["id"] = id;
    s["firestore_id"] = "cloud-7";
    s["transcript"] = "Speaker 1:\nhelo there\n\nSpeaker 2:\nhi how r u";
    // dump() stores the segments as one JSON string, not as a nested array.
    // SegmentsHeldAsADecodedListTakeTheStructuredPath turns it back into an array to cover the
    // other form.
    s["transcript_segments"] = transcriptTurnsToJson(turns).dump();
    return s;
}

// Gives {"turns":[{"id":0,"text":"..."}]}. The ids are passed explicitly so that a test can leave
// one out and have the batch refused.
QByteArray turnsAnswer(const std::vector<std::pair<int, QString>> &turns) {
    Json out = {{"turns", Json::array()}};
    for (const auto &[id, text] : turns) out["turns"].push_back({{"id", id}, {"text", text.toStdString()}});
    return QByteArray::fromStdString(out.dump());
}

// Streams `answer` in two pieces, then ends the stream.
void answerWith(StreamedExchange &e, const QByteArray &answer) {
    // The cut is made by bytes and the halves are decoded separately, so keep the answers ASCII: a
    // multi-byte character across the middle would not survive. "nonsense" goes out as "nons" and
    // "ense"; a structured answer is cut inside its JSON, so the job has to join the pieces before
    // it can read them.
    const qsizetype half = answer.size() / 2;
    e.event(deltaChunk(QString::fromUtf8(answer.left(half))));
    e.event(deltaChunk(QString::fromUtf8(answer.mid(half))));
    e.event("[DONE]");
}

// The App's model requests, with the output size a test chooses.
struct SizedModelRequests final : assistant::ModelRequests {
    // Binds to the caller's int instead of copying it, so a change made after construction is seen
    // by the next maxOutputTokens() call. The int must outlive this object; don't pass a literal.
    explicit SizedModelRequests(const int &tokens) : tokens(tokens) {}
    QCoro::Task<std::shared_ptr<assistant::ModelGateway>> openGateway() override { return app->openGateway(); }
    int maxOutputTokens() override { return tokens; }
    std::function<void(bool)> beginLocalGenerationBurst() override { return app->beginLocalGenerationBurst(); }
    // The other two calls are forwarded here, so the gateway is opened the way the App opens it
    // and only the output size is under the test's control.
    std::shared_ptr<assistant::ModelRequests> app = assistant::makeLlmModelRequests();
    const int &tokens;
};

// Service tests go through clean() or cleanFailure(); controller tests call makeController() first
// and then drive controller_. Both use the one service_ built in SetUp, so controller runs also
// land in telemetry_ and previews_.
class TranscriptCleanup : public GatewayFixture {
protected:
    void SetUp() override {
        GatewayFixture::SetUp();
        // The sink is static and outlives the fixture, while this lambda captures the fixture, so
        // TearDown has to clear it. A finished job adds one entry, in order, and attribute() picks
        // the job by that index.
        TranscriptCleanupTelemetry::sink = [this](const QString &message, const TranscriptCleanupTelemetry::Attributes &attributes) {
            EXPECT_EQ(message, QStringLiteral("Transcript cleanup finished"));
            telemetry_.push_back(attributes);
        };
        TranscriptCleanerSourcesTwin::Script env;
        env.vocabulary = [] { return std::optional<TranscriptCleanupVocabulary>(TranscriptCleanupVocabulary{true, 1, QStringLiteral("Rozi")}); };
        // fullSession_ is read when the job asks for it, so a test may fill it after SetUp. Left
        // unset, the job is told there is no full session.
        env.fullSessionData = [this](std::optional<qint64>, std::optional<QString>) -> QCoro::Task<std::optional<Json>> {
            std::optional<Json> copy = fullSession_;  // a returned member would be moved from
            co_return copy;
        };
        // outputTokens_ is handed over by reference, which is why a test body can still lower it
        // although the service already exists.
        service_ = std::make_unique<TranscriptCleanerService>(std::make_shared<SizedModelRequests>(outputTokens_), env);
        // Collects the previews in the order they were emitted. The connection has no context
        // object, so it ends when service_ is destroyed.
        QObject::connect(service_.get(), &TranscriptCleanerService::transcriptUpdate, [this](const QString &t) { previews_ << t; });
    }
    void TearDown() override {
        // The controller was given a reference to *service_, so it has to go first. The sink is
        // cleared only after both are gone, so that a report made during their destruction still
        // finds it.
        controller_.reset();
        service_.reset();
        TranscriptCleanupTelemetry::sink = {};
        GatewayFixture::TearDown();
    }

    // Every proxy request is answered by `script` with its 0-based number.
    void script(std::function<void(StreamedExchange &, int)> handler) {
        // The counter belongs to the fixture and is not reset here: a second script() call in the
        // same test goes on counting where the first stopped.
        cloud_.setStreamRoute(usPath(), [this, handler](StreamedExchange &e) { handler(e, requests_++); });
    }
    // The proxied model request sits under "body" in the payload, and its first message holds the
    // prompt text. at() throws for a request that was never sent, so check the request count
    // before reading a later prompt.
    QString prompt(size_t i) const {
        const Json payload = Json::parse(cloud_.streamedExchanges().at(i)->request().body.toStdString());
        return QString::fromStdString(payload["body"]["messages"][0]["content"].get<std::string>());
    }
    // Runs one job to its end on the service alone. The default predicate never abandons the job;
    // passing one that returns true stands for a caller who has given up.
    TranscriptCleanupResult clean(Json session, std::function<bool()> abandoned = [] { return false; }) {
        auto task = start(service_->cleanSessionTranscript(std::move(session), std::move(abandoned), std::nullopt));
        finish(*task);
        return task->result();
    }
    // Hands back the stored exception, or a null pointer if the job succeeded. Callers must assert
    // that it is set before std::rethrow_exception, which has undefined behaviour on null.
    std::exception_ptr cleanFailure(Json session) {
        auto task = start(service_->cleanSessionTranscript(std::move(session), [] { return false; }, std::nullopt));
        finish(*task);
        return task->error();
    }
    QString attribute(size_t job, const char *key) const {
        const auto &a = telemetry_.at(job);
        const auto it = a.find(QString::fromLatin1(key));
        if (it == a.end()) return QStringLiteral("<none>");
        if (std::holds_alternative<qint64>(it->second)) return QString::number(std::get<qint64>(it->second));
        return std::get<QString>(it->second);
    }

    // ---- the controller over scripted store calls
    struct Toast {
        ToastType type;
        QString title;
        QString description;
    };
    void makeController(Json stored) {
        stored_ = std::move(stored);
        TranscriptCleanupNeighboursTwin::Script env;
        // Read on demand: to simulate an account change, set signedIn_ first and then call
        // authListener_, otherwise the listener still sees the old account.
        env.signedInUid = [this] { return signedIn_; };
        env.watchAuth = [this](std::function<void()> listener) {
            // The listener is kept so that a test can fire it by hand. The returned function is
            // the unsubscribe step and empties authListener_ again.
            authListener_ = std::move(listener);
            return std::function<void()>([this] { authListener_ = {}; });
        };
        env.cancelLocalGeneration = [this] { ++localCancels_; };
        env.toast = [this](ToastType type, const QString &title, const QString &description) { toasts_.push_back({type, title, description}); };
        controller_ = std::make_unique<TranscriptCleanerController>(std::make_shared<Sessions>(*this), *service_, env);
    }
    // Arguments of one saveCleanedTranscript call: the new text and segments, plus the source
    // segments passed with them.
    struct Save {
        QVariant id;
        QString cleaned;
        std::optional<QString> segments;
        std::optional<QString> source;
    };
    // The one stored session; saves are recorded and answered with the scripted answer.
    struct Sessions final : transcripts::CleanupSessionStore {
        explicit Sessions(TranscriptCleanup &f) : f(f) {}
        QCoro::Task<Json> getSession(qint64 id) override {
            Json copy = f.stored_;
            // An unknown id is an exception here, while the cloud id lookup below answers with an
            // empty optional. Inside a coroutine the throw is stored in the task and reaches the
            // controller when it awaits the result.
            if (!copy.contains("id") || copy["id"] != id) throw std::runtime_error("Session not found");
            co_return copy;
        }
        QCoro::Task<std::optional<Json>> getSessionByFirestoreId(QString cloudId) override {
            std::optional<Json> copy = f.stored_;
            if (copy->value("firestore_id", "") != cloudId.toStdString()) copy.reset();
            co_return copy;
        }
        QCoro::Task<std::optional<Json>> getFullSessionData(QString) override { co_return std::nullopt; }
        QCoro::Task<std::optional<QString>> saveCleanedTranscript(QVariant id, QString cleaned, std::optional<QString> segments,
                                                                  std::optional<QString> source) override {
            f.saves_.push_back({id, cleaned, segments, source});
            // With no scripted answer the store echoes the segments it was given, which is the
            // plain success case.
            co_return f.storeAnswer_ ? *f.storeAnswer_ : segments;
        }
        TranscriptCleanup &f;
    };

    // Large enough for both turns of structuredSession() to travel in one batch, so the request
    // counts in the structured tests are attempts and not batches.
    int outputTokens_ = 50'000;
    int requests_ = 0;
    std::optional<Json> fullSession_;
    std::unique_ptr<TranscriptCleanerService> service_;
    std::vector<TranscriptCleanupTelemetry::Attributes> telemetry_;
    QStringList previews_;

    std::unique_ptr<TranscriptCleanerController> controller_;
    Json stored_;
    std::optional<QString> signedIn_ = QStringLiteral("uid-1");
    std::function<void()> authListener_;
    std::vector<Save> saves_;
    // Two levels give four answers. Outer empty: echo the segments. Outer set, inner empty: saved,
    // but without segments. Inner set to a null string: the segments changed meanwhile. Inner set
    // to text: that text is returned.
    std::optional<std::optional<QString>> storeAnswer_;
    int localCancels_ = 0;
    std::vector<Toast> toasts_;
};

TEST(TranscriptCleanupSources, AJobWithoutItsModelsOrSourcesAndAControllerWithoutItsNeighboursAreRefused) {
    const int tokens = 0;
    EXPECT_THROW(TranscriptCleanerService(std::make_shared<SizedModelRequests>(tokens), nullptr), std::invalid_argument);
    EXPECT_THROW(TranscriptCleanerService(nullptr, TranscriptCleanerSourcesTwin::Script{}), std::invalid_argument);
    // A Script with no functions filled in is enough to construct the service, and a valid service
    // is needed here so that the refusal below comes from the controller's own missing neighbours.
    TranscriptCleanerService service(std::make_shared<SizedModelRequests>(tokens), TranscriptCleanerSourcesTwin::Script{});
    EXPECT_THROW(TranscriptCleanerController(std::shared_ptr<transcripts::CleanupSessionStore>(), service, nullptr), std::invalid_argument);
}

// The first answer has turn 0 but not turn 1, so it is refused as a whole and the batch is sent a
// second time. The second answer has both ids and is accepted.
TEST_F(TranscriptCleanup, BatchMissingAnIdIsRetriedOnceWithTheRejectionNote) {
    script([](StreamedExchange &e, int n) {
        if (n == 0) answerWith(e, turnsAnswer({{0, QStringLiteral("Hello there.")}}));
        else answerWith(e, turnsAnswer({{0, QStringLiteral("Hello there.")}, {1, QStringLiteral("Hi, how are you?")}}));
    });
    const TranscriptCleanupResult result = clean(structuredSession());
    // Must be an ASSERT: prompt(1) below needs the second request to exist.
    ASSERT_EQ(cloud_.streamedExchanges().size(), 2u);
    const QString note = QStringLiteral("Your previous answer was rejected because its turns did not match the requested ids.");
    EXPECT_FALSE(prompt(0).contains(note));
    EXPECT_TRUE(prompt(1).contains(QStringLiteral("\n") + note));
    EXPECT_TRUE(prompt(0).contains(QStringLiteral("\nTerminology context: {\"vocabulary\":\"Rozi\"}\n")));
    ASSERT_TRUE(result.cleanedSegments);
    EXPECT_EQ((*result.cleanedSegments)[1].text, QStringLiteral("Hi, how are you?"));
    EXPECT_EQ((*result.cleanedSegments)[1].speakerId, 1) << "speakers never change";
    // The flat text is rebuilt from the cleaned turns as name, colon, line break and text, with a
    // blank line between turns.
    EXPECT_EQ(result.cleanedTranscript, QStringLiteral("Speaker 1:\nHello there.\n\nSpeaker 2:\nHi, how are you?"));
    EXPECT_EQ(service_->progress(), 1.0);
    EXPECT_EQ(previews_.last(), result.cleanedTranscript);
    ASSERT_EQ(telemetry_.size(), 1u);
    EXPECT_EQ(attribute(0, "transcript_cleanup.outcome"), QStringLiteral("succeeded"));
    EXPECT_EQ(attribute(0, "transcript_cleanup.path"), QStringLiteral("structured"));
    EXPECT_EQ(attribute(0, "transcript_cleanup.retried_batches"), QStringLiteral("1"));
    // A batch that is accepted on its second attempt counts as retried, not as rejected.
    // EveryBatchRejectedFailsTheJob shows the other outcome.
    EXPECT_EQ(attribute(0, "transcript_cleanup.rejected_batches"), QStringLiteral("0"));
    EXPECT_EQ(attribute(0, "transcript_cleanup.error_kind"), QStringLiteral("<none>"));
}

TEST_F(TranscriptCleanup, SegmentsHeldAsADecodedListTakeTheStructuredPath) {
    script([](StreamedExchange &e, int) {
        answerWith(e, turnsAnswer({{0, QStringLiteral("Hello there.")}, {1, QStringLiteral("Hi, how are you?")}}));
    });
    Json session = structuredSession();
    // The value changes from a JSON string to a real array with the same content; the path taken
    // must not depend on which of the two is stored.
    session["transcript_segments"] = Json::parse(session["transcript_segments"].get<std::string>());
    const TranscriptCleanupResult result = clean(session);
    ASSERT_TRUE(result.cleanedSegments);
    EXPECT_EQ(result.cleanedSegments->size(), 2);
    EXPECT_EQ(attribute(0, "transcript_cleanup.path"), QStringLiteral("structured"));
}

// With no usable batch left there is nothing to build a result from, so the job throws instead of
// returning the uncleaned text.
TEST_F(TranscriptCleanup, EveryBatchRejectedFailsTheJob) {
    script([](StreamedExchange &e, int) { answerWith(e, "not json at all"); });
    const auto failure = cleanFailure(structuredSession());
    ASSERT_TRUE(failure);
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception &e) {
        EXPECT_STREQ(e.what(), "Transcript cleanup responses did not match the requested turns");
    }
    // Two requests are the first attempt and its single retry. The counter below still says 1,
    // because it counts batches and not refused answers.
    EXPECT_EQ(cloud_.streamedExchanges().size(), 2u);
    EXPECT_EQ(attribute(0, "transcript_cleanup.outcome"), QStringLiteral("failed"));
    EXPECT_EQ(attribute(0, "transcript_cleanup.rejected_batches"), QStringLiteral("1"));
    EXPECT_EQ(attribute(0, "transcript_cleanup.error_kind"), QStringLiteral("generic"));
}

// Giving up is not an error: the job returns an empty result, throws nothing and still reports its
// outcome to telemetry.
TEST_F(TranscriptCleanup, AbandonedBeforeStartSendsNothing) {
    const TranscriptCleanupResult result = clean(structuredSession(), [] { return true; });
    EXPECT_TRUE(result.cleanedTranscript.isEmpty());
    EXPECT_FALSE(result.cleanedSegments);
    EXPECT_TRUE(cloud_.streamedExchanges().empty());
    EXPECT_EQ(attribute(0, "transcript_cleanup.outcome"), QStringLiteral("cancelled"));
}

TEST_F(TranscriptCleanup, FlatSegmentsJoinWithOneSeparatorAndThePreviewGrows) {
    // The text has 37 characters, so at 12 per segment it cannot go out in one request; splitting
    // at the sentence ends gives pieces of 8, 11, 9 and 6 characters, which matches the four
    // requests expected below.
    outputTokens_ = 4;  // 12 characters per segment
    Json session = Json::object();
    session["id"] = 3;
    session["transcript"] = "one two. three four. five six. seven.";
    // The recap has to show up in the prompt as the summary. The confirmed name for label 1 has no
    // effect, since this transcript contains no "Speaker 1" to replace.
    fullSession_ = Json{{"recap", "A recap"},
                        {"speaker_map", R"({"1":{"name":"Ana","source":"user","updatedAt":"2026-01-01T00:00:00.000Z"}})"}};
    // Untidy on purpose: a trailing line break, a blank answer and leading spaces. The blank one
    // must add neither text nor a second separator, so "One, two." is followed by exactly one
    // empty line and "Three, four.".
    const std::vector<QByteArray> answers{"One, two.\n", "   ", "  Three, four.", "Five, six."};
    // The index is capped at 3 so that an unexpected fifth request gets the last answer instead of
    // an exception inside the proxy handler; the request count below then reports the problem.
    script([&answers](StreamedExchange &e, int n) { answerWith(e, answers.at(size_t(std::min<int>(n, 3)))); });
    const TranscriptCleanupResult result = clean(session);
    EXPECT_FALSE(result.cleanedSegments);
    EXPECT_EQ(result.cleanedTranscript, QStringLiteral("One, two.\n\nThree, four.\n\nFive, six."));
    ASSERT_EQ(cloud_.streamedExchanges().size(), 4u);
    EXPECT_TRUE(prompt(1).contains(QStringLiteral("This is part 2 of ")));
    EXPECT_TRUE(prompt(0).contains(QStringLiteral("<summary>\nA recap\n</summary>")));
    EXPECT_FALSE(prompt(0).contains(QStringLiteral("USER-CONFIRMED SPEAKER LABELS")))
        << "no numbered label was replaced";
    EXPECT_EQ(previews_.last(), result.cleanedTranscript);
    // Text once shown must not be rewritten, so a preview has to be a prefix of the final
    // transcript. A preview ending in a separator or in untrimmed spaces that the result lacks
    // would fail here.
    for (const QString &p : previews_) EXPECT_TRUE(result.cleanedTranscript.startsWith(p)) << p.toStdString();
    EXPECT_EQ(attribute(0, "transcript_cleanup.path"), QStringLiteral("flat"));
}

TEST_F(TranscriptCleanup, FlatConfirmedNamesReplaceLabelsBeforeTheModelSeesThem) {
    Json session = Json::object();
    session["id"] = 3;
    session["transcript"] = "Speaker 1:\nhello\n\nSpeaker 2:\nhi";
    // Only label 1 has a confirmed name. "Speaker 1" therefore becomes "Ana" in the prompt, while
    // "Speaker 2" is sent as it stands.
    fullSession_ = Json{{"speaker_map", R"({"1":{"name":"Ana","source":"user","updatedAt":"2026-01-01T00:00:00.000Z"}})"}};
    script([](StreamedExchange &e, int) { answerWith(e, "Ana:\nHello.\n\nSpeaker 2:\nHi."); });
    EXPECT_EQ(clean(session).cleanedTranscript, QStringLiteral("Ana:\nHello.\n\nSpeaker 2:\nHi."));
    const QString sent = prompt(0);
    // Matches the whole transcript block, which proves that the replacement happened before
    // sending and was not left to the model.
    EXPECT_TRUE(sent.contains(QStringLiteral("<transcript>\nAna:\nhello\n\nSpeaker 2:\nhi\n</transcript>")));
    EXPECT_TRUE(sent.contains(QStringLiteral("USER-CONFIRMED SPEAKER LABELS:")));
    EXPECT_TRUE(sent.contains(QStringLiteral("OUTPUT FORMAT REMINDER")));
}

// Without segments the flat path is taken, and an empty text there is an error raised before any
// request goes out.
TEST_F(TranscriptCleanup, EmptyFlatTranscriptFails) {
    Json session = Json::object();
    session["transcript"] = "";
    const auto failure = cleanFailure(session);
    ASSERT_TRUE(failure);
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception &e) {
        EXPECT_STREQ(e.what(), "Transcript is empty");
    }
    EXPECT_TRUE(cloud_.streamedExchanges().empty());
}

// ---- the controller

TEST_F(TranscriptCleanup, SuccessHandsOnCleanedWhatTheStoreAnswered) {
    script([](StreamedExchange &e, int) {
        answerWith(e, turnsAnswer({{0, QStringLiteral("Hello there.")}, {1, QStringLiteral("Hi, how are you?")}}));
    });
    makeController(structuredSession());
    // The explicit type matters: this sets the outer optional and leaves the inner one empty.
    // Assigning plain std::nullopt would clear the outer one, and the store would echo the
    // segments instead.
    storeAnswer_ = std::optional<QString>();  // an oversize pair was kept locally, the cloud copy went flat
    std::vector<std::pair<QString, std::optional<QString>>> cleaned;
    controller_->setTranslationLanguage(QStringLiteral("de"));
    auto task = start(controller_->cleanTranscript(7, std::nullopt, [&](const QString &t, const std::optional<QString> &s) {
        cleaned.emplace_back(t, s);
    }));
    // Either flag will do, because the run may already have moved from starting to cleaning by the
    // time start() returns.
    EXPECT_TRUE(controller_->isStarting() || controller_->isCleaning());
    finish(*task);
    ASSERT_EQ(saves_.size(), 1u);
    EXPECT_EQ(saves_[0].id, QVariant(qint64(7)));
    // The source is the segments text exactly as it was stored when the job began, so the store
    // receives the old state together with the new one.
    EXPECT_EQ(saves_[0].source, QString::fromStdString(structuredSession()["transcript_segments"].get<std::string>()));
    ASSERT_TRUE(saves_[0].segments);
    EXPECT_TRUE(decodeStoredTranscriptSegments(*saves_[0].segments));
    ASSERT_EQ(cleaned.size(), 1u);
    // The callback gets the store's answer and not what was sent: segments were passed to the
    // save, yet the answer without segments is what arrives here.
    EXPECT_EQ(cleaned[0].second, std::nullopt);
    EXPECT_TRUE(prompt(0).contains(QStringLiteral("Translate each text into German.\n")));
    ASSERT_EQ(toasts_.size(), 1u);
    EXPECT_EQ(toasts_[0].type, ToastType::Success);
    EXPECT_EQ(toasts_[0].title, QStringLiteral("Success"));
    EXPECT_EQ(toasts_[0].description, QStringLiteral("Transcript cleaned successfully"));
    EXPECT_FALSE(controller_->isCleaning());
    EXPECT_FALSE(controller_->progressDialogOpen());
    // The language applies to one run only and is cleared at its end, so the next clean-up does
    // not translate unasked.
    EXPECT_EQ(controller_->translationLanguage(), std::nullopt);
}

TEST_F(TranscriptCleanup, SegmentsEditedDuringTheJobSaveNothingAndAskToRunAgain) {
    script([](StreamedExchange &e, int) {
        answerWith(e, turnsAnswer({{0, QStringLiteral("Hello there.")}, {1, QStringLiteral("Hi, how are you?")}}));
    });
    makeController(structuredSession());
    // A null string inside a set optional, unlike the empty optional in the previous test, tells
    // the controller that the save did not take place. The callback must then stay silent, and the
    // toast is Info rather than Error.
    storeAnswer_ = std::optional<QString>(QString());
    int called = 0;
    auto task = start(controller_->cleanTranscript(7, std::nullopt, [&](const QString &, const std::optional<QString> &) { ++called; }));
    finish(*task);
    EXPECT_EQ(called, 0);
    ASSERT_EQ(toasts_.size(), 1u);
    EXPECT_EQ(toasts_[0].type, ToastType::Info);
    EXPECT_EQ(toasts_[0].title, QStringLiteral("Info"));
    EXPECT_EQ(toasts_[0].description, QStringLiteral("The transcript changed while it was being cleaned. Run Clean again."));
}

TEST_F(TranscriptCleanup, CancelWithdrawsAStalledCloudStreamAndSavesNothing) {
    // The exchange may be destroyed once the client leaves, and QPointer then turns null. That is
    // why the later check accepts either a null pointer or a closed client.
    QPointer<StreamedExchange> exchange;
    script([&exchange](StreamedExchange &e, int) {
        exchange = &e;
        // Ends in the middle of a JSON string and never sends [DONE], so only cancelling can end
        // this run. The preview has to show "Hel" from the unfinished turn all the same.
        e.event(deltaChunk(QStringLiteral("{\"turns\":[{\"id\":0,\"text\":\"Hel")));
    });
    makeController(structuredSession());
    auto task = start(controller_->cleanTranscript(7, std::nullopt, {}));
    // Waiting for the preview makes sure that the stream is being read when the cancel arrives,
    // rather than still being opened.
    ASSERT_TRUE(rozi::test::spinUntil([&] { return controller_->lastPreviewText().contains(QStringLiteral("Hel")); }));
    EXPECT_TRUE(controller_->progressDialogOpen());
    controller_->runInBackground();
    EXPECT_FALSE(controller_->progressDialogOpen());
    controller_->showProgress();
    EXPECT_TRUE(controller_->progressDialogOpen());
    // The cloud id alone identifies the running session; the differing local id 99 does not rule
    // it out.
    EXPECT_TRUE(controller_->isCleaningSession(Json{{"firestore_id", "cloud-7"}, {"id", 99}}));
    controller_->cancelCleanup();
    // The flag must drop at once, before the task itself has been allowed to finish.
    EXPECT_FALSE(controller_->isCleaning());
    // Local generation is told to stop as well, although this run uses the cloud.
    EXPECT_EQ(localCancels_, 1);
    EXPECT_TRUE(rozi::test::spinUntil([&] { return !exchange || exchange->clientClosed(); })) << "the stalled stream was left open";
    finish(*task, 1s);
    EXPECT_TRUE(saves_.empty());
    EXPECT_TRUE(toasts_.empty());
    EXPECT_EQ(attribute(0, "transcript_cleanup.outcome"), QStringLiteral("cancelled"));
}

TEST_F(TranscriptCleanup, SignOutDuringARunEndsItWithoutAToast) {
    QPointer<StreamedExchange> exchange;
    // Accepts the request and sends nothing, so the run is held waiting for its first piece when
    // the account goes away.
    script([&exchange](StreamedExchange &e, int) { exchange = &e; });
    makeController(structuredSession());
    auto task = start(controller_->cleanTranscript(7, std::nullopt, {}));
    ASSERT_TRUE(rozi::test::spinUntil([&] { return bool(exchange); }));
    // The account is cleared before the listener is called because signedInUid reads signedIn_ at
    // that moment. The ASSERT guards the call, as an empty std::function would throw.
    signedIn_ = std::nullopt;
    ASSERT_TRUE(authListener_);
    authListener_();
    finish(*task, 1s);
    EXPECT_TRUE(saves_.empty());
    EXPECT_TRUE(toasts_.empty());
    EXPECT_FALSE(controller_->isCleaning());
    EXPECT_TRUE(rozi::test::spinUntil([&] { return !exchange || exchange->clientClosed(); }));
}

TEST_F(TranscriptCleanup, ErrorsReachTheUserInTheirOwnWords) {
    struct Case {
        std::function<void(StreamedExchange &)> answer;
        QString description;
    };
    // A known error code gets its own sentence. The refused answer fails the job with an internal
    // message about requested turns, which must not reach the user; the general sentence is shown
    // instead.
    const std::vector<Case> cases{
        {[](StreamedExchange &e) { e.reply(400, R"({"error":{"message":"too big","details":{"code":"prompt_too_large"}}})"); },
         QStringLiteral("This request is too large to process. Shorten it, or start a new session, and try again.")},
        {[](StreamedExchange &e) { answerWith(e, "nonsense"); }, QStringLiteral("An unexpected error occurred. Please try again.")},
    };
    for (const auto &c : cases) {
        // Toasts pile up in the fixture, so they are cleared to make the count of one hold for
        // this case alone.
        toasts_.clear();
        // Capturing c by reference is fine because the run is finished before the loop moves to
        // the next case.
        script([&c](StreamedExchange &e, int) { c.answer(e); });
        makeController(structuredSession());
        auto task = start(controller_->cleanTranscript(7, std::nullopt, {}));
        finish(*task, 1s);
        ASSERT_EQ(toasts_.size(), 1u) << c.description.toStdString();
        EXPECT_EQ(toasts_[0].type, ToastType::Error);
        EXPECT_EQ(toasts_[0].title, QStringLiteral("Error"));
        EXPECT_EQ(toasts_[0].description, c.description);
        EXPECT_FALSE(controller_->isCleaning());
    }
}

TEST_F(TranscriptCleanup, CleanAgainQuestionAndSingleRun) {
    script([](StreamedExchange &e, int) {
        answerWith(e, turnsAnswer({{0, QStringLiteral("Hello there.")}, {1, QStringLiteral("Hi, how are you?")}}));
    });
    Json session = structuredSession();
    // Text from an earlier clean-up is what makes the controller ask before it starts.
    session["cleaned_transcript"] = "earlier";
    makeController(session);
    {  // declined: nothing runs, no toast
        auto task = start(controller_->cleanTranscript(7, std::nullopt, {}));
        ASSERT_TRUE(rozi::test::spinUntil([&] { return controller_->cleanAgainQuestionOpen(); }));
        auto second = start(controller_->cleanTranscript(7, std::nullopt, {}));  // still starting: ignored
        // Ends while the first call is still waiting for its answer, so the ignored call returns
        // by itself and neither queues up nor answers the question.
        finish(*second);
        controller_->answerCleanAgain(false);
        finish(*task);
        EXPECT_TRUE(cloud_.streamedExchanges().empty());
        EXPECT_TRUE(toasts_.empty());
        EXPECT_FALSE(controller_->isStarting());
    }
    {  // accepted: one job
        auto task = start(controller_->cleanTranscript(7, std::nullopt, {}));
        ASSERT_TRUE(rozi::test::spinUntil([&] { return controller_->cleanAgainQuestionOpen(); }));
        controller_->answerCleanAgain(true);
        finish(*task);
        // The declined run sent no request, so the total of one belongs to this run.
        EXPECT_EQ(cloud_.streamedExchanges().size(), 1u);
        EXPECT_EQ(saves_.size(), 1u);
    }
}

TEST_F(TranscriptCleanup, SessionResolution) {
    // Local id 12 with cloud id "cloud-7". Looking up -1 throws in the store, and the cloud id
    // then leads to this row.
    Json session = structuredSession(12);
    makeController(session);
    // no usable local id, the cloud id names a local row: saved under the local id
    auto context = run(controller_->resolveSessionForCleanup(-1, QStringLiteral("cloud-7")));
    EXPECT_EQ(context.id, QVariant(qint64(12)));
    // "null" is no cloud id: the local failure stands
    auto task = start(controller_->resolveSessionForCleanup(-1, QStringLiteral("null")));
    finish(*task);
    EXPECT_TRUE(task->error());
    // Here both lookups fail, and the message has to name the cloud id that was searched for.
    auto missing = start(controller_->resolveSessionForCleanup(-1, QStringLiteral("cloud-x")));
    finish(*missing);
    ASSERT_TRUE(missing->error());
    try {
        std::rethrow_exception(missing->error());
    } catch (const std::exception &e) {
        EXPECT_STREQ(e.what(), "Unable to locate session for cleanup (firestoreId=cloud-x)");
    }
}

TEST(TranscriptCleanupGuardTest, Checks) {
    using namespace TranscriptCleanupGuard;
    EXPECT_FALSE(hasValue(Json()));
    // The word null counts as no value, whatever its case and the spaces around it.
    EXPECT_FALSE(hasValue(Json(" NULL ")));
    EXPECT_FALSE(hasValue(Json("  ")));
    // Zero is a value: the check is about absence and not about truthiness.
    EXPECT_TRUE(hasValue(Json(0)));
    EXPECT_EQ(parseLocalId(Json("42")), 42);
    // Text that is no number gives an empty optional instead of an exception.
    EXPECT_EQ(parseLocalId(Json("x")), std::nullopt);
    EXPECT_EQ(firestoreIdOrNull(Json(" abc ")), QStringLiteral("abc"));
    EXPECT_FALSE(hasExistingCleanedTranscript(Json{{"cleaned_transcript", "  "}}));
    // Only blank text counts as absent here. A value of another type, even an empty array, is
    // taken as an existing transcript.
    EXPECT_TRUE(hasExistingCleanedTranscript(Json{{"cleaned_transcript", Json::array()}}));
    // The same session passes two lines below with false, so the flag alone blocks it.
    EXPECT_FALSE(canClean(Json{{"id", 1}, {"transcript", "t"}}, true));
    EXPECT_FALSE(canClean(Json{{"id", 1}, {"transcript", "null"}}, false));
    EXPECT_TRUE(canClean(Json{{"id", 1}, {"transcript", "t"}}, false));
    // Without a local id a real cloud id is required, and the text "null" is not one.
    EXPECT_FALSE(canClean(Json{{"transcript", "t"}, {"firestore_id", "null"}}, false));
    EXPECT_TRUE(canClean(Json{{"transcript", "t"}, {"firestore_id", "c"}}, false));
}

}  // namespace
