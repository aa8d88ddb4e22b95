// Naming the speakers of a finished session through the language-model gateway, whose answers come
// from the loopback proxy fake: the app-user question and the identification on the wire, what is
// written into the speaker map and what the caller's transcript then reads, sharing and staleness,
// the answers that are refused, and the fail-open paths (sign-out, no labels, no session).
#include "features/assistant/llm_model_requests.h"
#include "features/meeting_ai/speaker_identification_service.h"

#include "app/features/assistant/llm_gateway_fixture.h"
#include "features/live_session/session_controller_app_services.h"
#include "support/log_capture.h"
#include "support/run_task.h"
#include "support/speaker_prompt_sources_twin.h"

#include <gtest/gtest.h>

#include <iostream>

using namespace llm_test;
using firebase::fake::StreamedExchange;
using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;

namespace {

// Labels count from 1 while the speakerId values in kTurns count from 0: speakerId 0 and "Speaker
// 1" are the same voice. The ids in both model answers below follow the label numbers, so id 1
// means "Speaker 1".
const QString kTranscript = QStringLiteral("Speaker 1:\none two\n\nSpeaker 2:\nthree four five");
const QString kTurns = QStringLiteral(
    R"([{"speakerId":0,"speakerName":"Speaker 1","text":"one two","startTime":0.0,"endTime":2.0},)"
    R"({"speakerId":1,"speakerName":"Speaker 2","text":"three four five","startTime":2.0,"endTime":5.0}])");
const QByteArray kAppUserAnswer = R"({"app_user_labels":[1]})";
const QByteArray kNamesAnswer =
    R"({"speakers":[{"id":1,"name":"Demo User","basis":"user_context"},{"id":2,"name":"Ann","basis":"direct_address"}]})";

// Builds times from one fixed base, so rename times do not depend on the clock: at(0) is second
// 1'800'000'000 and at(5) would be five seconds later.
SpeakerMapTime at(int seconds) { return SpeakerMapTime(std::chrono::seconds(1'800'000'000 + seconds)); }

// Runs the real service against a fake gateway and an in-memory store. The public fields at the
// end are the store: Neighbours reads them at each call, so a test may change them while an
// identification is running and the service sees the new value the next time it asks. Requests are
// collected in bodies, writes in writtenUnder.
class SpeakerNaming : public GatewayFixture {
public:
    void SetUp() override {
        GatewayFixture::SetUp();
        // Starts signed in as the fixture's account; a test signs out with signedIn.reset() or
        // switches by assigning another uid.
        signedIn = uid_;
        SpeakerIdentificationService::Environment env;
        // Neighbours keeps a bare pointer to this fixture, so the service that holds it must not
        // outlive the fixture.
        env.neighbours = std::make_shared<Neighbours>(this);
        env.sources = sources;
        service = std::make_unique<SpeakerIdentificationService>(assistant::makeLlmModelRequests(), env);
    }
    void TearDown() override {
        // The captured log lines are printed only for a failed test, where they show the reason
        // the service gave.
        if (HasFailure())
            for (const QString &line : logs->lines) std::cerr << line.toStdString() << '\n';
        // The service goes before the base fixture is torn down, so it does not outlive the
        // gateway it sends to.
        service.reset();
        GatewayFixture::TearDown();
    }

    // The fixture's account, AI choice, store and session; no vocabulary.
    struct Neighbours final : SpeakerIdentificationSources {
        explicit Neighbours(SpeakerNaming *fixture) : self(fixture) {}
        std::optional<QString> currentUid() override { return self->signedIn; }
        QString userDisplayName() override { return self->displayName; }
        QString aiChoice() override { return self->choice; }
        bool aiProcessingEnabled() override { return self->aiEnabled; }
        QString vocabularyPrompt() override { return {}; }
        // Hands over to a static coroutine. Its frame holds the fixture pointer by value and has
        // no hidden this, so a suspended call does not refer back to the Neighbours object. The
        // other coroutine members do the same.
        QCoro::Task<std::optional<SpeakerLocalIdentity>> resolveLocalIdentity(QString, std::optional<QString>) override {
            return identityOf(self);
        }
        QCoro::Task<std::optional<Json>> loadSession(QString, std::optional<QString>) override { return sessionOf(self); }
        QCoro::Task<std::optional<SessionSpeakerMap>> readMap(QString, std::optional<QString>) override { return storedMap(self); }
        QCoro::Task<SessionSpeakerMap> applyUpdate(QString sessionId, std::optional<QString> firestoreId, SpeakerMapUpdate update) override {
            return applied(self, firestoreId.value_or(sessionId), std::move(update));
        }
        // The basis stands for the exact transcript and turns: equal text gives an equal basis
        // during the run, and absent turns count as empty text. Tests that build evidence repeat
        // this very expression, so a change here must be made there too.
        std::optional<QString> transcriptBasis(QString transcript, std::optional<QString> turns) override {
            return QStringLiteral("basis:") + QString::number(qHash(transcript + turns.value_or(QString())));
        }
        SpeakerNaming *self;
    };

    // The in-memory store and session of the test, as the history store would answer.
    static QCoro::Task<std::optional<SpeakerIdentificationService::LocalIdentity>> identityOf(SpeakerNaming *self) {
        // The hook runs before the row is answered, which lets a test change the account between
        // the service's lookup and its result.
        if (self->whileResolving) self->whileResolving();
        // Without a row the lookup gives nothing, and storedMap below gives nothing either, so the
        // two stay in step.
        if (!self->hasRow) co_return std::nullopt;
        // The ids match those in request(): firestoreId "fs-1" and local row 7, which the request
        // carries as the text "7".
        co_return SpeakerIdentificationService::LocalIdentity{QStringLiteral("fs-1"), 7};
    }
    static QCoro::Task<std::optional<Json>> sessionOf(SpeakerNaming *self) {
        // Thrown inside a coroutine, the exception is kept in the task and comes out where the
        // service awaits it, not at the call.
        if (self->sessionLoadFails) throw std::runtime_error("database locked");
        std::optional<Json> copy = self->session;  // co_return of a member would move it out
        co_return copy;
    }
    static QCoro::Task<std::optional<SessionSpeakerMap>> storedMap(SpeakerNaming *self) {
        if (!self->hasRow) co_return std::nullopt;
        SessionSpeakerMap copy = self->map;
        co_return copy;
    }
    static QCoro::Task<SessionSpeakerMap> applied(SpeakerNaming *self, QString key, SpeakerMapUpdate update) {
        // Records each write the service makes, under the firestoreId if there is one and
        // otherwise the session id. Tests that rename a speaker assign map directly and leave no
        // entry here, so an empty writtenUnder means that the service itself wrote nothing.
        self->writtenUnder.push_back(key);
        // Applies the update to the map as it is now and returns the merged state, so a user's
        // rename made earlier takes part in the merge.
        self->map = self->map.apply(update);
        SessionSpeakerMap copy = self->map;
        co_return copy;
    }

    // The n-th request gets the n-th answer; an empty answer is held until the test replies.
    void modelAnswers(QList<QByteArray> answers) {
        // The counter is shared because the route's handler outlives this function. Calling
        // modelAnswers again installs a new handler with a count from zero, but leaves the
        // recorded bodies alone.
        auto answered = std::make_shared<qsizetype>(0);
        cloud_.setStreamRoute(usPath(), [this, answers, answered](StreamedExchange &e) {
            // The body is recorded before an answer is chosen, so a held request is already
            // counted in bodies.
            bodies.push_back(Json::parse(e.request().body.toStdString()));
            // Past the end of the list the last answer repeats: with two answers, the third
            // request takes min(2, 1) = 1, the second answer again. The list must therefore hold
            // at least one answer.
            const QByteArray answer = answers.at(std::min<qsizetype>((*answered)++, answers.size() - 1));
            if (answer.isEmpty()) {
                // Only the latest held exchange is remembered, so a test can hold one request at a
                // time. The test waits for this pointer and then replies through it.
                held = &e;
                return;
            }
            e.reply(200, whole(answer));
        });
    }
    // Wraps the model's text as a complete, non-streamed chat reply:
    // {"choices":[{"message":{"content":"..."}}]}. The content is a JSON string, so an answer that
    // is itself JSON is escaped once here and must be parsed a second time by the reader.
    static QByteArray whole(const QByteArray &content) {
        Json reply = {{"choices", Json::array({{{"message", {{"content", content.toStdString()}}}}})}};
        return QByteArray::fromStdString(reply.dump());
    }

    // A full request for the two-speaker transcript without source evidence. On the cloud route it
    // therefore costs two model requests: the app-user question and the identification.
    SpeakerIdentificationService::Identify request() const {
        SpeakerIdentificationService::Identify r;
        r.firestoreId = QStringLiteral("fs-1");
        r.purpose = QStringLiteral("session_finalize_summary");
        r.sessionId = QStringLiteral("7");
        r.transcript = kTranscript;
        r.structuredTurns = kTurns;
        return r;
    }
    // Runs one identification to its end. Tests that must act while it is under way call start and
    // finish themselves.
    SpeakerGenerationTranscript name(SpeakerIdentificationService::Identify r) {
        auto started = start(service->identifyForGenerationFailOpen(std::move(r)));
        finish(*started);
        return started->result();
    }
    // On the cloud route index 0 is the system text, 1 the context prompt and 2 the task; the
    // local route sends just two messages, with the task at index 0.
    QString message(std::size_t request, std::size_t index) const {
        return QString::fromStdString(bodies.at(request)["body"]["messages"][index]["content"].get<std::string>());
    }
    bool intentIs(std::size_t request, const char *intent) const {
        // Searches the whole request for the quoted word, whichever field carries it. Prompt text
        // that quotes the same word does not match, because its quotes are escaped in the dump and
        // a backslash then stands before the closing one.
        return bodies.at(request).dump().find(std::string("\"") + intent + "\"") != std::string::npos;
    }
    bool logged(const QString &part) {
        for (const QString &line : logs->lines)
            if (line.contains(part)) return true;
        return false;
    }

    // Declared before the service, so it is destroyed after it and the capture spans the service's
    // whole life.
    rozi::test::ScopedLogCapture logs;
    // Shared with the service, so a test can still set the calendar block and questions after
    // SetUp has built the service.
    std::shared_ptr<rozi::test::SpeakerPromptSourcesTwin> sources = std::make_shared<rozi::test::SpeakerPromptSourcesTwin>();
    std::unique_ptr<SpeakerIdentificationService> service;
    std::optional<QString> signedIn;
    QString displayName = QStringLiteral("Demo User");
    // This choice leads to the cloud route; the test of the local route sets "local" instead.
    QString choice = QStringLiteral("portkey");
    bool aiEnabled = true;
    bool hasRow = true;
    bool sessionLoadFails = false;
    // A session that exists but has no type, notes or calendar; tests of the context prompt fill
    // in the fields they need.
    std::optional<Json> session = Json::object();
    SessionSpeakerMap map;
    std::function<void()> whileResolving;
    QStringList writtenUnder;
    std::vector<Json> bodies;
    // Clears itself if the exchange is destroyed, so waiting for it to be set cannot succeed on a
    // dangling pointer.
    QPointer<StreamedExchange> held;
};

TEST_F(SpeakerNaming, TheCloudRouteAsksForTheAppUserThenNamesTheSpeakersAndTheCallerReadsTheNames) {
    modelAnswers({kAppUserAnswer, kNamesAnswer});
    const SpeakerGenerationTranscript named = name(request());

    EXPECT_EQ(named.transcript, QStringLiteral("Demo User:\none two\n\nAnn:\nthree four five"));
    EXPECT_TRUE(named.identityResolutionAttempted);
    EXPECT_EQ(named.result.outcome, SpeakerIdentificationOutcome::success);
    EXPECT_EQ(named.result.accountUid, uid_);
    // The map is keyed by label number and keeps the name and its source. The basis given in the
    // model's answer is not stored.
    EXPECT_EQ(map.toJsonString(), R"({"1":{"name":"Demo User","source":"inferred"},"2":{"name":"Ann","source":"inferred"}})");
    // The write goes under the firestoreId, not under the session id "7".
    EXPECT_EQ(writtenUnder, QStringList{QStringLiteral("fs-1")});

    // Stops the test here if a request is absent, since the checks below index into bodies.
    ASSERT_EQ(bodies.size(), 2u);
    EXPECT_TRUE(intentIs(0, "speaker_app_user"));
    EXPECT_EQ(bodies[0]["body"]["max_tokens"], 64);
    EXPECT_TRUE(intentIs(1, "speaker_identification"));
    EXPECT_EQ(bodies[1]["body"]["max_tokens"], 1024);
    EXPECT_EQ(bodies[1]["body"]["stream"], false);
    // Both requests share the system text and the context prompt.
    EXPECT_EQ(message(0, 0), message(1, 0));
    EXPECT_EQ(message(0, 1), message(1, 1));
    EXPECT_TRUE(message(1, 1).startsWith(QStringLiteral("<app_user>Demo User</app_user>")));
    EXPECT_TRUE(message(1, 2).startsWith(QStringLiteral("Task:\nIdentify which numbered diarization labels")));
    // The pin closes the task message. It comes from the first answer: app_user_labels [1] became
    // "Speaker 1", paired with the display name.
    EXPECT_TRUE(message(1, 2).endsWith(QStringLiteral(
        "Speaker 1 is the app user (Demo User); this was determined separately from the transcript. Bind the app user to exactly "
        "this label and to no other label.</app_user_labels>")));
    EXPECT_TRUE(logged(QStringLiteral("Speaker identification completed outcome=success")));
    // Two labels in the transcript, two names bound, and two different bases in the answer:
    // user_context and direct_address.
    EXPECT_TRUE(logged(QStringLiteral("labels=2 candidates=1 bindings=2 basisKinds=2")));

    // The minutes reuse the result without a new request.
    auto minutes = start(service->transcriptForGenerationFailOpen(QStringLiteral("fs-1"), QStringLiteral("session_finalize_minutes"),
                                                                  named.result, QStringLiteral("7"), kTranscript));
    finish(*minutes);
    EXPECT_EQ(minutes->result().transcript, QStringLiteral("Demo User:\none two\n\nAnn:\nthree four five"));
    // Still two requests: the names came from the result handed over and the stored map.
    EXPECT_EQ(bodies.size(), 2u);
}

TEST_F(SpeakerNaming, TwoCallersWithoutEvidenceShareOneIdentification) {
    modelAnswers({kAppUserAnswer, kNamesAnswer});
    auto first = start(service->identifyForGenerationFailOpen(request()));
    // Started before the first is finished, so the second caller meets an identification still
    // under way and joins it.
    auto second = start(service->identifyForGenerationFailOpen(request()));
    finish(*first);
    finish(*second);
    EXPECT_EQ(bodies.size(), 2u);  // one question, one identification
    // One write for both callers; a second run would add another entry.
    EXPECT_EQ(writtenUnder.size(), 1);
    EXPECT_EQ(first->result().transcript, second->result().transcript);
}

TEST_F(SpeakerNaming, ARenameWhileTheModelThinksStaysAndTheResultIsStale) {
    // The empty second answer holds the identification open while the app-user question is
    // answered at once.
    modelAnswers({kAppUserAnswer, QByteArray()});
    auto naming = start(service->identifyForGenerationFailOpen(request()));
    // The rename has to come after the identification was sent; without this wait it could happen
    // first and the result would not be stale.
    ASSERT_TRUE(rozi::test::spinUntil([&] { return bool(held); }));
    map = map.apply(SpeakerMapUpdate::userRename(2, QStringLiteral("Bea"), at(0), {1, 2}));
    // The store changed behind the service's back, so the service has to be told. This notice
    // marks the running identification as out of date.
    service->speakerCorrectionSaved(QStringLiteral("fs-1"), 7);
    held->reply(200, whole(kNamesAnswer));
    finish(*naming);

    EXPECT_TRUE(writtenUnder.isEmpty());
    EXPECT_EQ(map.resolveLabelNumber(2), QStringLiteral("Bea"));
    // Label 1 was not renamed, yet it stays unnamed too: a stale result is dropped whole, not
    // merged label by label.
    EXPECT_FALSE(map.resolveLabelNumber(1).has_value());
    // The caller still gets the names in the map at the end, here the user's "Bea", instead of the
    // bare transcript.
    EXPECT_EQ(naming->result().transcript, QStringLiteral("Speaker 1:\none two\n\nBea:\nthree four five"));
    EXPECT_TRUE(logged(QStringLiteral("reason=stale_result")));

    // The next caller starts over.
    modelAnswers({kAppUserAnswer, kNamesAnswer});
    // Drops the two requests of the first run, so the count below is that of the second run alone.
    bodies.clear();
    name(request());
    EXPECT_EQ(bodies.size(), 2u);
}

TEST_F(SpeakerNaming, AnEmptyAnswerClearsGuessesAndKeepsUserNames) {
    // Sets up one guessed name and one user name. The last argument lists the labels of the
    // transcript, 1 and 2.
    map = map.apply(SpeakerMapUpdate::inference(std::nullopt, Json::parse(R"([{"id":1,"name":"Old Guess"}])"), {1, 2}));
    map = map.apply(SpeakerMapUpdate::userRename(2, QStringLiteral("Bea"), at(0), {1, 2}));
    modelAnswers({kAppUserAnswer, R"({"speakers":[]})"});
    const SpeakerGenerationTranscript named = name(request());
    // An empty list is a valid answer meaning that nobody could be named, so it counts as success
    // and is applied: the guess for label 1 goes while the user's name for label 2 stays.
    EXPECT_EQ(named.result.outcome, SpeakerIdentificationOutcome::success);
    EXPECT_FALSE(map.resolveLabelNumber(1).has_value());
    EXPECT_EQ(map.resolveLabelNumber(2), QStringLiteral("Bea"));
    EXPECT_EQ(named.transcript, QStringLiteral("Speaker 1:\none two\n\nBea:\nthree four five"));
}

struct RefusedCase {
    // Becomes part of the test's name, so it may hold only letters, digits and underscores and
    // must be unique in the list.
    const char *name;
    QByteArray answer;
    SpeakerIdentificationOutcome outcome;
    const char *reason;
};

class SpeakerNamingRefusal : public SpeakerNaming, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(SpeakerNamingRefusal, LeavesTheTranscriptAndTheMapAsTheyWere) {
    // The app-user question is answered properly in each case, so the refusal comes from the
    // identification alone.
    modelAnswers({kAppUserAnswer, GetParam().answer});
    const SpeakerGenerationTranscript named = name(request());
    EXPECT_EQ(named.result.outcome, GetParam().outcome);
    EXPECT_EQ(named.transcript, kTranscript);
    EXPECT_FALSE(named.identityResolutionAttempted);
    // Checks that nothing was written at all; an empty map alone would also result from writing an
    // empty update.
    EXPECT_TRUE(writtenUnder.isEmpty());
    EXPECT_TRUE(map.isEmpty());
    EXPECT_TRUE(logged(QStringLiteral("reason=") + QString::fromLatin1(GetParam().reason)));
}

// The reasons tell three stages apart. The envelope must be JSON with a list under "speakers";
// each binding needs a name; and labels must be numbers found in the transcript, so id 3 fails
// when there are just 1 and 2. A name that merely repeats a label, such as "Speaker 2", is refused
// as invalid_labels too.
INSTANTIATE_TEST_SUITE_P(
    Answers, SpeakerNamingRefusal,
    ::testing::Values(
        RefusedCase{"anonymous_name", R"({"speakers":[{"id":2,"name":"Speaker 2"}]})", SpeakerIdentificationOutcome::invalid, "invalid_labels"},
        RefusedCase{"unknown_label", R"({"speakers":[{"id":3,"name":"Cy"}]})", SpeakerIdentificationOutcome::invalid, "invalid_labels"},
        RefusedCase{"text_label", R"({"speakers":[{"id":"one","name":"Cy"}]})", SpeakerIdentificationOutcome::invalid, "invalid_labels"},
        RefusedCase{"no_name", R"({"speakers":[{"id":1}]})", SpeakerIdentificationOutcome::invalid, "invalid_binding"},
        RefusedCase{"not_a_list", R"({"speakers":{"id":1,"name":"Cy"}})", SpeakerIdentificationOutcome::invalid, "invalid_envelope"},
        RefusedCase{"prose", "I cannot tell who is who.", SpeakerIdentificationOutcome::invalid, "invalid_envelope"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(SpeakerNaming, AFencedAnswerIsRead) {
    // Covers a bare fence and a fence after a line of prose. Prose without any JSON is refused, as
    // the case "prose" above shows.
    modelAnswers({"```json\n{\"app_user_labels\": [1]}\n```", "Here you go:\n```json\n" + kNamesAnswer + "\n```"});
    EXPECT_EQ(name(request()).transcript, QStringLiteral("Demo User:\none two\n\nAnn:\nthree four five"));
}

TEST_F(SpeakerNaming, AnUnreadableAppUserAnswerGoesOnWithoutAPin) {
    // The label is the text "1" instead of the number 1, which makes the answer unreadable. The
    // question only helps the identification, so its failure costs the pin and not the names.
    modelAnswers({R"({"app_user_labels":["1"]})", kNamesAnswer});
    EXPECT_EQ(name(request()).result.outcome, SpeakerIdentificationOutcome::success);
    ASSERT_EQ(bodies.size(), 2u);
    EXPECT_FALSE(message(1, 2).contains(QStringLiteral("<app_user_labels>")));
    EXPECT_TRUE(logged(QStringLiteral("Speaker app-user question unavailable reason=invalid_json; continuing with speaker map")));
}

TEST_F(SpeakerNaming, TheLocalRouteAsksNoQuestionAndSendsNoPinEvenWithEvidence) {
    choice = QStringLiteral("local");
    modelAnswers({kNamesAnswer});
    SpeakerIdentificationService::Identify r = request();
    // This evidence matches in basis, session and attempt and would pin the app user on the cloud
    // route. Its absence from the request below is therefore due to the local route and not to a
    // mismatch.
    r.appUserSourceEvidence = AppUserSourceEvidence{{0}, QStringLiteral("basis:") + QString::number(qHash(kTranscript + kTurns)),
                                                    QStringLiteral("7"), QStringLiteral("attempt-1")};
    r.sourceEvidenceAttemptId = QStringLiteral("attempt-1");
    EXPECT_EQ(name(r).result.outcome, SpeakerIdentificationOutcome::success);
    ASSERT_EQ(bodies.size(), 1u);
    EXPECT_TRUE(intentIs(0, "speaker_identification"));
    // Indexing past the end of the message array is not checked by the JSON library, so the size
    // is asserted first.
    ASSERT_EQ(bodies[0]["body"]["messages"].size(), 2u);
    EXPECT_TRUE(message(0, 0).startsWith(QStringLiteral("Identify which numbered diarization labels")));
    EXPECT_FALSE(message(0, 1).contains(QStringLiteral("app_user_labels")));
}

TEST_F(SpeakerNaming, EvidenceOfThisAttemptAndTranscriptPinsWithoutAQuestion) {
    const QString basis = QStringLiteral("basis:") + QString::number(qHash(kTranscript + kTurns));
    struct Case {
        const char *name;
        QString attempt;
        QString basis;
        std::size_t requests;
    };
    // Evidence counts only if both attempt and basis match the request. Where it does, one request
    // is enough; otherwise the service falls back to asking, which makes two.
    const Case cases[] = {
        {"this_attempt", QStringLiteral("attempt-1"), basis, 1},
        {"another_attempt", QStringLiteral("attempt-0"), basis, 2},
        {"changed_transcript", QStringLiteral("attempt-1"), QStringLiteral("basis:old"), 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        bodies.clear();
        // Removes the names written by the previous case, so that each case starts from an unnamed
        // session.
        map = SessionSpeakerMap();
        // Answers go by position: when no question is expected, the names must come first, or the
        // identification would receive the app-user answer.
        modelAnswers(c.requests == 1 ? QList<QByteArray>{kNamesAnswer} : QList<QByteArray>{kAppUserAnswer, kNamesAnswer});
        SpeakerIdentificationService::Identify r = request();
        // Evidence uses the speakerId of the turns, so {0} yields "Speaker 1" in the prompt.
        r.appUserSourceEvidence = AppUserSourceEvidence{{0}, c.basis, QStringLiteral("7"), c.attempt};
        r.sourceEvidenceAttemptId = QStringLiteral("attempt-1");
        EXPECT_EQ(name(r).result.outcome, SpeakerIdentificationOutcome::success);
        ASSERT_EQ(bodies.size(), c.requests);
        EXPECT_TRUE(intentIs(c.requests - 1, "speaker_identification"));
        // The last request carries the same pin in all three cases, taken from the evidence in the
        // first and from the model's answer in the others.
        EXPECT_TRUE(message(c.requests - 1, 2).contains(QStringLiteral("<app_user_labels>Speaker 1 is the app user (Demo User)")));
    }
}

TEST_F(SpeakerNaming, SigningOutDuringTheRequestWritesNothingAndKeepsTheTranscript) {
    modelAnswers({kAppUserAnswer, QByteArray()});
    auto naming = start(service->identifyForGenerationFailOpen(request()));
    ASSERT_TRUE(rozi::test::spinUntil([&] { return bool(held); }));
    // The account is gone while the answer is still outstanding, so the check made before sending
    // is not enough; the names arrive and must still be discarded.
    signedIn.reset();
    held->reply(200, whole(kNamesAnswer));
    finish(*naming);
    EXPECT_EQ(naming->result().transcript, kTranscript);
    EXPECT_EQ(naming->result().result.outcome, SpeakerIdentificationOutcome::unavailable);
    EXPECT_TRUE(writtenUnder.isEmpty());
    EXPECT_TRUE(map.isEmpty());
}

// The row was looked up for the account that asked: another account signed in meanwhile must not
// have it named, nor have its own session's map written with the first account's row.
TEST_F(SpeakerNaming, AnAccountSwitchWhileTheRowIsLookedUpSendsAndWritesNothing) {
    modelAnswers({kAppUserAnswer, kNamesAnswer});
    // Runs inside the row lookup: the request begins under the first account and the lookup
    // returns under another.
    whileResolving = [this] { signedIn = QStringLiteral("other-user"); };
    const SpeakerGenerationTranscript named = name(request());
    EXPECT_EQ(named.transcript, kTranscript);
    EXPECT_EQ(named.result.outcome, SpeakerIdentificationOutcome::unavailable);
    // Not even the app-user question is sent, so nothing of the transcript leaves under the new
    // account.
    EXPECT_TRUE(bodies.empty());
    EXPECT_TRUE(writtenUnder.isEmpty());
    EXPECT_TRUE(map.isEmpty());
}

TEST_F(SpeakerNaming, SkipsAndFailuresBeforeTheModelSendNothing) {
    struct Case {
        const char *name;
        std::function<void(SpeakerNaming &)> arrange;
        QString transcript;
        std::optional<QString> turns;
        SpeakerIdentificationOutcome outcome;
        const char *reason;
    };
    const std::vector<Case> cases{
        {"no_labels", [](SpeakerNaming &) {}, QStringLiteral("Hello there"), std::nullopt, SpeakerIdentificationOutcome::skipped,
         "reason=insufficient_labels"},
        {"no_row", [](SpeakerNaming &f) { f.hasRow = false; }, kTranscript, kTurns, SpeakerIdentificationOutcome::skipped,
         "reason=cloud_only_native"},
        {"ai_off", [](SpeakerNaming &f) { f.aiEnabled = false; }, kTranscript, kTurns, SpeakerIdentificationOutcome::skipped,
         "reason=ai_disabled"},
        {"session_unreadable", [](SpeakerNaming &f) { f.sessionLoadFails = true; }, kTranscript, kTurns,
         SpeakerIdentificationOutcome::unavailable, "reason=session_load_failed"},
    };
    // Usable answers are set although none should be fetched: a stray request would be answered
    // and show up in bodies.
    modelAnswers({kAppUserAnswer, kNamesAnswer});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each arrange changes the shared fixture, so its switches go back to normal before the
        // next case.
        hasRow = true;
        aiEnabled = true;
        sessionLoadFails = false;
        c.arrange(*this);
        // Clears the earlier cases' lines, so that a reason logged by one of them cannot satisfy
        // this one.
        logs->lines.clear();
        SpeakerIdentificationService::Identify r = request();
        r.transcript = c.transcript;
        r.structuredTurns = c.turns;
        const SpeakerGenerationTranscript named = name(r);
        EXPECT_EQ(named.result.outcome, c.outcome);
        EXPECT_EQ(named.transcript, c.transcript);
        EXPECT_TRUE(logged(QString::fromLatin1(c.reason)));
    }
    // Covers all the cases at once, since bodies is not cleared between them.
    EXPECT_TRUE(bodies.empty());
}

TEST_F(SpeakerNaming, TheContextPromptCarriesTheSessionTypeNotesQuestionsAndCalendarAppUser) {
    session = Json::object();
    (*session)["session_type"] = "business_meetings";
    (*session)["session_notes"] = "Bring <numbers>";
    (*session)["calendar_context_json"] =
        R"({"eventId":"e1","title":"Sync","attendees":[{"displayName":"Ann Example","isSelf":true},{"displayName":"Bo"}],)"
        R"("eventStart":"2026-01-01T10:00:00Z","eventEnd":"2026-01-01T11:00:00Z","fetchedAt":"2026-01-01T09:00:00Z"})";
    // The finished block comes from the twin; the test checks where the service places it, right
    // after the session type.
    sources->calendarBlock = QStringLiteral("<calendar_context>\nInvitees (2): Ann Example (app user), Bo\n</calendar_context>");
    sources->questions = QStringList{QStringLiteral("Who owns the budget?"), QStringLiteral("When is the launch?")};
    modelAnswers({kAppUserAnswer, kNamesAnswer});
    name(request());
    ASSERT_EQ(bodies.size(), 2u);
    const QString prompt = message(1, 1);
    EXPECT_TRUE(prompt.startsWith(QStringLiteral("<session_type>\nThe user labelled this session: Business Meetings\n</session_type>\n"
                                                 "<calendar_context>\nInvitees (2): Ann Example (app user), Bo\n</calendar_context>\n\n")))
        << prompt.toStdString();
    // The calendar names the app user: no <app_user> block, and the question names the invitee.
    EXPECT_FALSE(prompt.contains(QStringLiteral("<app_user>")));
    // "Ann Example" is the attendee marked isSelf and takes the place of the account's display
    // name "Demo User".
    EXPECT_TRUE(message(0, 2).contains(QStringLiteral("app user (Ann Example)")));
    // The user's notes are escaped, so their angle brackets cannot be read as tags of the prompt.
    EXPECT_TRUE(prompt.contains(QStringLiteral("<user_notes>\nBring &lt;numbers&gt;\n</user_notes>")));
    EXPECT_TRUE(prompt.contains(QStringLiteral("<conversation_history>\nWho owns the budget?\nWhen is the launch?\n</conversation_history>")));
    // The earlier questions are looked up by the local row id, and once for both requests.
    EXPECT_EQ(sources->questionSessionIds, (std::vector<std::optional<qint64>>{7}));
    EXPECT_TRUE(logged(QStringLiteral("candidates=3")));
}

TEST_F(SpeakerNaming, ACustomTypeNameIsCutAndItsBracketsReplaced) {
    session = Json::object();
    Json custom = Json::object();
    custom["customSessionTypeId"] = "c1";
    // The name has 4 + 56 = 60 characters, ten over the limit of 50 checked below, and its
    // brackets lie in the part that is kept.
    custom["name"] = (QStringLiteral("A<b>") + QString(56, u'x')).toStdString();
    (*session)["custom_session_type_snapshot"] = custom;
    modelAnswers({kAppUserAnswer, kNamesAnswer});
    name(request());
    ASSERT_EQ(bodies.size(), 2u);
    const QString prompt = message(1, 1);
    // Section 1 is the second line of the prompt, the one after the opening session_type tag.
    const QString line = prompt.section(QLatin1Char('\n'), 1, 1);
    EXPECT_TRUE(line.startsWith(QStringLiteral("The user labelled this session: "))) << prompt.toStdString();
    // The fixed wording before the name is 32 characters long, so mid(32) is the name alone. Its
    // length of exactly 50 also shows that the brackets were not expanded into longer escapes
    // after the cut.
    EXPECT_EQ(line.mid(32).size(), 50) << line.toStdString();
    EXPECT_FALSE(line.contains(QLatin1Char('<'))) << line.toStdString();
}

TEST_F(SpeakerNaming, TheFinalizePortNamesTheSummaryAndHandsTheResultOnToTheMinutes) {
    modelAnswers({kAppUserAnswer, kNamesAnswer});
    std::unique_ptr<live_session::SpeakerNaming> port = live_session::speakerNamingAdapter(*service);
    live_session::SpeakerNaming::Request r;
    r.firestoreId = QStringLiteral("fs-1");
    r.purpose = QStringLiteral("session_finalize_summary");
    // The port takes the session id as a number, while the service's own request carries it as
    // text.
    r.sessionId = 7;
    r.transcript = kTranscript;
    r.structuredTurns = kTurns;
    auto summary = start(port->identifyForGeneration(r));
    finish(*summary);
    const live_session::SpeakerNaming::Identification named = summary->result();
    EXPECT_EQ(named.transcript, QStringLiteral("Demo User:\none two\n\nAnn:\nthree four five"));
    EXPECT_TRUE(named.namesSubstituted);
    // Through the port the result travels as JSON, which the caller passes back unread for the
    // minutes.
    EXPECT_EQ(named.result["outcome"], "success");

    // A later rename reaches the minutes, which reuse the result without asking again.
    map = map.apply(SpeakerMapUpdate::userRename(2, QStringLiteral("Bea"), at(0), {1, 2}));
    auto minutes = start(port->transcriptForGeneration(QStringLiteral("fs-1"), QStringLiteral("session_finalize_minutes"), named.result, 7,
                                                       kTranscript));
    finish(*minutes);
    EXPECT_EQ(minutes->result().transcript, QStringLiteral("Demo User:\none two\n\nBea:\nthree four five"));
    EXPECT_EQ(bodies.size(), 2u);

    // After a sign-out the minutes get the transcript unchanged.
    signedIn.reset();
    auto signedOut = start(port->transcriptForGeneration(QStringLiteral("fs-1"), QStringLiteral("session_finalize_minutes"), named.result, 7,
                                                         kTranscript));
    finish(*signedOut);
    // The same result that gave names a moment ago gives none without its account, and the caller
    // gets its own text back.
    EXPECT_EQ(signedOut->result().transcript, kTranscript);
    EXPECT_FALSE(signedOut->result().namesSubstituted);
}

TEST(SpeakerIdentificationResultForm, RoundTripsAndAnUnreadableFormIsSkipped) {
    SpeakerIdentificationResult result;
    // Needs a map with a real entry: an empty one would compare equal even if the form lost its
    // contents.
    result.speakerMap = SessionSpeakerMap().apply(SpeakerMapUpdate::inference(std::nullopt, Json::parse(R"([{"id":1,"name":"Ann"}])"), {1}));
    result.outcome = SpeakerIdentificationOutcome::success;
    result.accountUid = QStringLiteral("uid-1");
    const SpeakerIdentificationResult back = SpeakerIdentificationResult::fromJson(result.toJson());
    EXPECT_EQ(back.speakerMap, result.speakerMap);
    EXPECT_EQ(back.outcome, result.outcome);
    EXPECT_EQ(back.accountUid, result.accountUid);

    // Both fields are present but of the wrong type. Reading them does not throw; each falls back
    // to its default, an empty map and skipped, and the absent account stays unset.
    const SpeakerIdentificationResult unreadable = SpeakerIdentificationResult::fromJson(Json::parse(R"({"speakerMap":7,"outcome":3})"));
    EXPECT_TRUE(unreadable.speakerMap.isEmpty());
    EXPECT_EQ(unreadable.outcome, SpeakerIdentificationOutcome::skipped);
    EXPECT_FALSE(unreadable.accountUid.has_value());
}

}  // namespace
