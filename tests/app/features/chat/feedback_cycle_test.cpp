// The automatic live suggestions in virtual time: the controller's timer, pause and capture checks,
// and the service's cycle from the pre-filter through the coach and judge requests to the live chat,
// with a recording gateway, a scripted live session and a twin of the reference scope.
#include "core/prompts/company_context_block.h"
#include "features/chat/conversation_history_controller.h"
#include "features/chat/feedback_controller.h"
#include "features/chat/feedback_service.h"
#include "core/ai/llm_exception.h"
#include "runtime/clock.h"
#include "runtime/preferences_store.h"
#include "support/log_capture.h"
#include "support/live_chat_sources_twin.h"
#include "support/live_suggestion_sources_twin.h"
#include "support/run_task.h"
#include "support/scripted_live_session.h"
#include "support/suggestion_timer_sources_twin.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <deque>
#include <iostream>

using namespace rozi::test;
using namespace std::chrono_literals;

namespace {

// A transcript of exactly `chars` characters split into `words` pieces at single spaces.
QString transcriptOf(int chars, int words) {
    // The spaces come off the total first, then the letters that don't divide evenly go one each
    // to the leading words. For 200 characters in 50 words that leaves 151 letters: one word of 4,
    // 49 words of 3, and 49 spaces, 200 again. The total is exact only while there are at least as
    // many letters as words.
    const int letters = chars - (words - 1);
    QStringList pieces;
    for (int i = 0; i < words; ++i) {
        const int length = letters / words + (i < letters % words ? 1 : 0);
        // Each word repeats a single letter, cycling through a to z, so neighbouring words differ
        // and the text has no digits, colons or line breaks.
        pieces << QString(length, QChar(u'a' + i % 26));
    }
    return pieces.join(u' ');
}

// A verdict that meets five of five criteria; kFourTrue below misses only the last one. At the
// fixture's threshold of 4 both are approved, so tests that use the two together show that the
// higher score decides and not approval alone.
const QString kAllTrue = QStringLiteral(
    R"({"actionable": true, "valuable": true, "timely": true, "non_repetitive": true, "contextual": true})");
const QString kFourTrue = QStringLiteral(
    R"({"actionable": true, "valuable": true, "timely": true, "non_repetitive": true, "contextual": false})");

// Builds the judge's reply from pairs in the order given. The index goes into the JSON without
// quotes, so "0" becomes the number 0. Repeated and out-of-range indices are written as they are,
// which lets a test feed the service a faulty verdict list.
QString evaluations(const std::vector<std::pair<QString, QString>> &indexAndCriteria) {
    QStringList items;
    for (const auto &[index, criteria] : indexAndCriteria)
        items << QStringLiteral(R"({"suggestion_index": %1, "criteria": %2})").arg(index, criteria);
    return QStringLiteral(R"({"evaluations": [)") + items.join(u',') + QStringLiteral("]}");
}

// The first suggestion carries a blank follow-up and a short text with stray spaces; the cycle has
// to drop the one and tidy the other. The second has neither field, so it also covers a suggestion
// in which both are absent.
const QString kTwoSuggestions = QStringLiteral(
    R"({"suggestions": [{"message": "Ask who owns the Q3 budget sign-off before the vote.", "followups": ["Who signs off?", " "], "short": " Confirm the  Q3 budget owner "},)"
    R"( {"message": "Check whether the vendor quote includes support."}]})");

// The reference scope as its service opens it: a fresh withdrawal event per scope; stop() makes the
// running scope stale, withdraws its request and ends the scope with the cancellation error.
struct ReferenceScopeTwin {
    bool stale = false;
    std::shared_ptr<AsyncEvent> invalidated;
    int opened = 0;
    std::vector<ReferencePassage> retained;

    // Resets the state before it calls the action, since stop() leaves the stale flag and the
    // event set and the next run would otherwise begin cancelled. The history handed over reads
    // the flag through this object, so a stop shows at once in requests already under way, and the
    // object must outlive them.
    QCoro::Task<void> run(std::function<QCoro::Task<void>(std::optional<FeedbackReferenceHistory>)> action) {
        stale = false;
        invalidated = std::make_shared<AsyncEvent>();
        ++opened;
        FeedbackReferenceHistory history{QString(), [this] { return !stale; }, invalidated,
                                         [this](std::vector<ReferencePassage> passages) -> QCoro::Task<void> {
                                             // Passages pile up over runs and blocks; nothing here
                                             // clears them, so a test that looks at one case
                                             // empties the list first.
                                             retained.insert(retained.end(), passages.begin(), passages.end());
                                             co_return;
                                         }};
        QCoro::Task<void> running = action(history);
        co_await std::move(running);
        // An action that returns normally after a stop still ends in the cancellation error, so
        // swallowing the withdrawn request's own error does not make the run a success. An
        // exception from the action leaves before this check.
        if (stale) throw LLMException::local(QStringLiteral("local_generation_cancelled"));
    }
    void stop() {
        stale = true;
        // Before the first run there is no event yet, so an early stop only sets the flag, which
        // the next run clears again.
        if (invalidated) invalidated->set();
    }
};

// A task with nothing to wait for, for a source that must return one although its work is already
// done.
QCoro::Task<void> finished() { co_return; }

// One scripted gateway answer: text, an error, or a wait for the scope's withdrawal.
struct Answer {
    // The wait is looked at first, then the error, then the text. A wait takes effect only if the
    // request carries a withdrawal event; without one the answer falls through to the other two
    // fields.
    QString text;
    std::optional<QString> errorCode = std::nullopt;
    bool waitForWithdrawal = false;
};

// Runs the real service and the real chat controller over scripted sources. Tests queue gateway
// answers, run one cycle at a time, then read what was sent, shown, logged and alerted. Most of
// the sources read the fixture's fields when they are called, so changing a field between cycles,
// or in the middle of one, changes what the running service sees.
class LiveSuggestionCycle : public ::testing::Test {
protected:
    void SetUp() override {
        session_->active = true;
        session_->rowId = 7;
        // The service starts watching before anyone spoke, so the whole transcript counts as recent talk.
        const QString spoken = transcript_;
        transcript_.clear();
        service_ = std::make_unique<FeedbackService>(session_, scriptedSuggestionSources(environment()));
        service_->onInit();
        transcript_ = spoken;
    }
    void TearDown() override {
        // The captured log tells at which check a cycle ended, which a bare false from runCycle()
        // does not, so it is printed for failed tests.
        if (HasFailure())
            for (const auto &b : logs_->breadcrumbs) std::cerr << "log: " << b.message.toStdString() << "\n";
    }

    // Returns a fresh set of sources by value. A test that needs another source, such as a webhook
    // or a file block, changes its copy and builds a new service from it. The lambdas hold this
    // fixture's pointer, so no service may outlive the fixture.
    LiveSuggestionTwin environment() {
        LiveSuggestionTwin e;
        e.isSessionStopping = [this] { return stopping_; };
        e.currentRow = [this]() -> std::optional<QVariantMap> { return row_; };
        // The transcript is copied into the view on each call, so a view taken earlier keeps its
        // text when a test replaces transcript_.
        e.engine = [this]() -> std::optional<FeedbackEngineView> { return FeedbackEngineView{QStringLiteral("whisper#1"), transcript_, {}, {}}; };
        e.sessionSeconds = [this] { return seconds_; };
        e.sessionType = [] { return QStringLiteral("sales_meeting"); };
        e.userDisplayName = [] { return QStringLiteral("Dana Reyes"); };
        e.provider = [this] { return provider_; };
        // Only the transcript limit can be set from a test; other keys give 0. A limit of 0 makes
        // the service use its default of 50,000 characters.
        e.remoteInt = [this](const QString &key) { return key == QLatin1String("feedbackMaxTranscriptChars") ? maxChars_ : qint64(0); };
        e.send = [this](FeedbackModelRequest request) { return send(std::move(request)); };
        e.errorKind = [](const std::exception_ptr &error) { return LlmErrorMessageResolver::kindFor(error); };
        // An exception_ptr can't be inspected directly, so it is rethrown to find its type. Errors
        // other than LLMException have no code, among them the one send() throws when its script
        // has run out.
        e.errorCode = [](const std::exception_ptr &error) -> std::optional<QString> {
            try {
                std::rethrow_exception(error);
            } catch (const LLMException &llm) {
                return llm.code();
            } catch (...) {
                return std::nullopt;
            }
        };
        e.failureDescription = [](const QString &kind) { return QStringLiteral("text for ") + kind; };
        e.failureTitle = [] { return QStringLiteral("Error"); };
        e.hasScreen = [] { return true; };
        // Title and description are joined with a bar, so one string comparison covers both; the
        // same form is used for the analytics entries below.
        e.showErrorToast = [this](const QString &title, const QString &description) { toasts_.push_back(title + u'|' + description); };
        e.withShownHistory = [this](std::function<QCoro::Task<void>(std::optional<FeedbackReferenceHistory>)> action) {
            return reference_.run(std::move(action));
        };
        e.chatItems = [this] {
            std::vector<FeedbackChatItem> items;
            for (const ChatItemPtr &item : chat_.conversationHistory()) items.push_back({item->question.value_or(QString()), item->answer, item->isWelcomeMessage});
            return items;
        };
        e.addSuggestion = [this](QString message, QStringList followups, std::optional<QString> shortText) {
            // Short texts are recorded here, before the chat takes the suggestion, so tests can
            // compare what the service passed on without relying on how the chat item stores it.
            shortTexts_.push_back(shortText);
            return chat_.addSystemMessageStreaming(message, followups, shortText);
        };
        e.analyticsSessionId = [] { return std::optional<QString>(QStringLiteral("analytics-1")); };
        e.logSuggestionShown = [this](const QString &id, const QString &bucket) { analytics_.push_back(id + u'|' + bucket); };
        e.threshold = [this] { return threshold_; };
        e.notificationsEnabled = [this] { return alerts_; };
        e.sendNotification = [this](QString message) { return notify(message); };
        return e;
    }

    // Notes the request before anything can fail, so sent_ also counts requests that end in an
    // error. A request beyond the script throws, which keeps an unexpected judge call from passing
    // as an answered one.
    QCoro::Task<QString> send(FeedbackModelRequest request) {
        sent_.push_back(request);
        if (answers_.empty()) throw std::runtime_error("no scripted answer");
        // Copied, not referenced: pop_front() destroys the queued element, and the answer is still
        // needed after the wait below.
        const Answer answer = answers_.front();
        answers_.pop_front();
        if (answer.waitForWithdrawal && request.invalidated) {
            // Parks the cycle inside the gateway until ReferenceScopeTwin::stop() sets the event.
            // The test can change the session or stop the scope at that point, knowing which
            // request is open.
            co_await *request.invalidated;
            throw LLMException(QStringLiteral("Reference request expired"), false, QStringLiteral("reference_request_expired"));
        }
        if (answer.errorCode) throw LLMException::local(*answer.errorCode);
        co_return answer.text;
    }
    QCoro::Task<void> notify(QString message) {
        notifications_.push_back(message);
        co_return;
    }

    // Drives one whole cycle to its end. True means a suggestion was shown and the cycle was still
    // wanted afterwards; having nothing to show, a failure and a late stop all give false.
    bool runCycle() { return runTask(service_->analyzeFeedbackOpportunity()); }

    // Declared first so that virtual time is in place before the other members are built and stays
    // until they are gone.
    ScopedVirtualClock clock_;
    ScopedLogCapture logs_;
    std::shared_ptr<ScriptedLiveSession> session_ = std::make_shared<ScriptedLiveSession>();
    // The local id is text here although the event carries it as the number 7. The file blocks are
    // asked for with the cloud id.
    QVariantMap row_{{QStringLiteral("id"), QStringLiteral("7")}, {QStringLiteral("firestore_id"), QStringLiteral("cloud-7")}};
    // Well over the minimums of 200 characters, 50 words and 120 seconds, together with the 180
    // seconds below, so a test gets past the pre-filter unless it lowers one of them.
    QString transcript_ = transcriptOf(2500, 60);
    double seconds_ = 180;
    qint64 maxChars_ = 0;
    bool stopping_ = false;
    bool alerts_ = false;
    int threshold_ = 4;
    QString provider_ = QStringLiteral("portkey");
    std::deque<Answer> answers_;
    std::vector<FeedbackModelRequest> sent_;
    std::vector<QString> toasts_;
    std::vector<QString> analytics_;
    std::vector<QString> notifications_;
    std::vector<std::optional<QString>> shortTexts_;
    std::vector<FeedbackSuggestionEvent> events_;
    ReferenceScopeTwin reference_;
    ConversationHistoryController chat_{scriptedLiveChatSources()};
    // Declared last and therefore destroyed first, while the chat, the reference scope and the
    // fields that its sources read still exist.
    std::unique_ptr<FeedbackService> service_;
};

TEST_F(LiveSuggestionCycle, EnoughTalkSendsTheCoachThenTheJudgeAndShowsTheAcceptedSuggestion) {
    alerts_ = true;
    // Both suggestions are approved at threshold 4, with scores of 5 and 4, yet only the first may
    // reach the chat.
    answers_ = {{kTwoSuggestions}, {evaluations({{"0", kAllTrue}, {"1", kFourTrue}})}};
    EXPECT_TRUE(runCycle());

    ASSERT_EQ(sent_.size(), 2u);
    EXPECT_EQ(sent_[0].intent, QStringLiteral("feedback_analysis"));
    EXPECT_EQ(sent_[0].maxTokens, 1200);
    EXPECT_EQ(sent_[1].intent, QStringLiteral("feedback_evaluation"));
    EXPECT_EQ(sent_[1].maxTokens, 300);
    // Coach and judge share one message layout: user context first, transcript third, live part
    // last, with assistant turns between. The checks in this loop hold for both requests; those
    // after it cover what differs.
    for (const FeedbackModelRequest &r : sent_) {
        ASSERT_EQ(r.messages.size(), 5u) << r.intent.toStdString();
        const char *roles[] = {"user", "assistant", "user", "assistant", "user"};
        for (int i = 0; i < 5; ++i) EXPECT_EQ(r.messages[std::size_t(i)].role, QLatin1String(roles[i])) << i;
        EXPECT_TRUE(r.isCurrent && r.invalidated) << "both requests run inside the reference scope";
        EXPECT_TRUE(r.messages[2].content.contains(QStringLiteral("<transcript>\n") + transcript_ + QStringLiteral("\n</transcript>")));
        // The 180 seconds of the fixture are given in whole minutes.
        EXPECT_TRUE(r.messages[4].content.contains(QStringLiteral("\nSession Duration: 3 minutes\n\n<happening_now>\n")));
        EXPECT_TRUE(r.messages[0].content.contains(QStringLiteral("\nYour user's name is Dana Reyes. Only refer to them by their first name.\n")));
    }
    EXPECT_TRUE(sent_[0].messages[0].content.contains(QStringLiteral("\"followups\": [\"<question for Rozi>\"]")))
        << "the portkey coach is asked for follow-ups";
    EXPECT_TRUE(sent_[0].messages[4].content.endsWith(QStringLiteral("and provide feedback suggestions. /no_think")));
    // The count and the index range follow the number of suggestions sent to the judge; with two
    // of them the last valid index is 1.
    EXPECT_TRUE(sent_[1].messages[2].content.endsWith(
        QStringLiteral("Return exactly 2 evaluation object(s), one per suggestion (indices 0 to 1), and none for any other index.")));
    EXPECT_TRUE(sent_[1].messages[0].content.contains(QStringLiteral("\nCALIBRATION:\n")));

    ASSERT_EQ(chat_.conversationHistory().size(), 1u);
    EXPECT_EQ(chat_.conversationHistory()[0]->answer, QStringLiteral("Ask who owns the Q3 budget sign-off before the vote."));
    EXPECT_EQ(chat_.conversationHistory()[0]->followUps, QStringList{QStringLiteral("Who signs off?")});
    // The double space and the outer spaces of the scripted short text are gone, as is the blank
    // follow-up in the check above.
    EXPECT_EQ(shortTexts_, (std::vector<std::optional<QString>>{QStringLiteral("Confirm the Q3 budget owner")}));
    EXPECT_EQ(analytics_, (std::vector<QString>{QStringLiteral("analytics-1|first")}));
    EXPECT_EQ(notifications_, (std::vector<QString>{chat_.conversationHistory()[0]->answer}));

    // The next shown suggestion of the session counts as the second; the judge now sees the first one.
    answers_ = {{QStringLiteral(R"({"suggestions": [{"message": "Name the decision owner for the vendor choice."}]})")},
                {evaluations({{"0", kAllTrue}})}};
    EXPECT_TRUE(runCycle());
    // sent_ is not cleared between the cycles, so the second coach request is at index 2 and its
    // judge request at index 3.
    EXPECT_TRUE(sent_[3].messages[4].content.contains(QStringLiteral("<vidi_darovude>Ask who owns the Q3 budget sign-off before the vote.</vidi_darovude>")));
    EXPECT_EQ(analytics_.back(), QStringLiteral("analytics-1|2_3"));
    EXPECT_EQ(chat_.conversationHistory().size(), 2u);
}

// The session's photo text joins the notes and its file passages follow with the fact rules; each
// block gets a third of what the transcript, the notes and the recent talk leave, within 1200 and
// 1500, and records what it showed in the reference scope. The company context, at most 1500, puts
// its text in the user context of both requests and its passages after the session's.
TEST_F(LiveSuggestionCycle, FileBlocksShareWhatTheRequestLeavesAndTheFactRulesFollowTheDocuments) {
    struct Asked {
        QString cloudId, talk, type;
        int budget = 0;
    };
    struct Case {
        const char *name;
        qint64 maxChars;
        QString photos, documents, companyDocuments;
    };
    const QString photos = QStringLiteral("\n\nPHOTOS-BLOCK ") + QString(300, 'p');
    const QString documents = QStringLiteral("\n\nDOCUMENTS-BLOCK");
    const QString company = QStringLiteral("\n\nCOMPANY-DOCUMENTS");
    // The first two cases differ only in the limit and the company passages. The last two have a
    // limit of 3,000 against a transcript of 2,500, which leaves 500 characters, less than the
    // fixed 4,403 taken off for documents; that budget is therefore 0.
    const Case cases[] = {
        {"the default limit", 0, photos, documents, company},
        {"a limit leaving a middle budget", 12'000, photos, documents, QString()},
        {"a limit leaving nothing", 3'000, QString(), QString(), QString()},
        {"only company passages", 3'000, QString(), QString(), company},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        maxChars_ = c.maxChars;
        sent_.clear();
        reference_.retained.clear();
        std::vector<Asked> photoAsks, documentAsks, companyAsks;
        LiveSuggestionTwin e = environment();
        // Stands in for the photo source and uses the recorder it is given, so the test can follow
        // a passage from the block into the reference scope. The recorder may be empty and is
        // checked before the call.
        e.photosBlock = [&photoAsks, &c](QString cloudId, int budget, attachments::ShownPassagesRecorder record) -> QCoro::Task<QString> {
            photoAsks.push_back({cloudId, {}, {}, budget});
            if (record) {
                QCoro::Task<void> recording = record({ReferencePassage{"photo", 0, "session", cloudId, "board"}});
                co_await std::move(recording);
            }
            co_return c.photos;
        };
        e.documentsBlock = [&documentAsks, &c](QString cloudId, QString talk, QString type, int budget,
                                               attachments::ShownPassagesRecorder) -> QCoro::Task<QString> {
            documentAsks.push_back({cloudId, talk, type, budget});
            co_return c.documents;
        };
        e.companyContext = [&companyAsks, &c](QString talk, QString type,
                                              int budget) -> QCoro::Task<attachments::SessionPromptContextSource::CompanyPrompt> {
            companyAsks.push_back({{}, talk, type, budget});
            co_return attachments::SessionPromptContextSource::CompanyPrompt{c.companyDocuments, QStringLiteral("We sell <annual> plans.")};
        };
        // The service is rebuilt for each case because its sources refer to this case's texts and
        // lists. As in SetUp, the transcript is emptied during onInit(), otherwise the talk would
        // not count as recent. The chat is not reset and keeps its items from case to case.
        service_ = std::make_unique<FeedbackService>(session_, scriptedSuggestionSources(std::move(e)));
        const QString spoken = transcript_;
        transcript_.clear();
        service_->onInit();
        transcript_ = spoken;
        answers_ = {{kTwoSuggestions}, {evaluations({{"0", kAllTrue}, {"1", kFourTrue}})}};
        runCycle();
        ASSERT_FALSE(sent_.empty());
        // Blocks are asked for anew for each request and not carried over from coach to judge, so
        // the number of asks has to match the number of requests in every case.
        ASSERT_EQ(photoAsks.size(), sent_.size()) << "once for the coach and once for the judge";
        ASSERT_EQ(documentAsks.size(), sent_.size());
        ASSERT_EQ(companyAsks.size(), sent_.size());
        const QString final = sent_[0].messages[4].content;
        // The live part's length is measured in the sent message, from its opening tag to the
        // closing instruction, so the expected budgets follow the real text and not a copied
        // constant.
        const qsizetype live = final.indexOf("<happening_now>");
        const qsizetype closing = final.indexOf("Please analyze this");
        ASSERT_TRUE(live > 0 && closing > live);
        const qint64 liveLength = closing - live;
        // At the default limit, 50,000 less 2,500 leaves 47,500, far more than the caps need. At
        // 12,000 it leaves 9,500; the photo block's 315 characters and the 4,403 bring that to
        // 4,782 before the live part is taken off and the rest is divided by three.
        const qint64 remainder = (c.maxChars ? c.maxChars : 50'000) - transcript_.size();
        const qint64 photoBudget = std::clamp<qint64>((remainder - liveLength) / 3, 0, 1200);
        // The photos are subtracted at the size they really had, so their block must be fetched
        // before the document budget is worked out. The lower bound of 0 matters: at a limit of
        // 3,000 the sum is negative.
        const qint64 documentBudget = std::clamp<qint64>((remainder - c.photos.size() - 4403 - liveLength) / 3, 0, 1500);
        EXPECT_EQ(photoAsks[0].cloudId, "cloud-7");
        EXPECT_EQ(photoAsks[0].budget, photoBudget);
        EXPECT_EQ(documentAsks[0].cloudId, "cloud-7");
        EXPECT_EQ(documentAsks[0].type, "sales_meeting");
        EXPECT_EQ(documentAsks[0].budget, documentBudget);
        EXPECT_TRUE(final.contains("<happening_now>\n" + documentAsks[0].talk + "\n</happening_now>")) << "searched with the recent talk";
        EXPECT_EQ(companyAsks[0].talk, documentAsks[0].talk);
        EXPECT_EQ(companyAsks[0].type, "sales_meeting");
        // The company budget stays at 1,500 in each case, even where the session's documents get
        // 0.
        EXPECT_EQ(companyAsks[0].budget, 1500);
        // The expected text comes from the production renderer, since the raw text has angle
        // brackets and the block need not hold it letter for letter.
        const QString companyText = renderCompanyContextBlock(QStringLiteral("We sell <annual> plans."));
        ASSERT_FALSE(companyText.isEmpty());
        for (const FeedbackModelRequest &r : sent_) {
            EXPECT_TRUE(r.messages[0].content.contains(companyText)) << "the company text is part of the user context";
            EXPECT_FALSE(r.messages[4].content.contains(companyText));
        }
        const QString fileBlocks = c.documents + c.companyDocuments;
        // Without passages from the session or the company, rules about file facts would refer to
        // nothing, so neither request may carry them. Photos alone do not bring them in.
        if (fileBlocks.isEmpty()) {
            for (const FeedbackModelRequest &r : sent_) {
                EXPECT_FALSE(r.messages[4].content.contains("reference_fact:"));
                EXPECT_FALSE(r.messages[4].content.contains("FILE FACT CHECK"));
            }
            continue;
        }
        EXPECT_TRUE(final.startsWith(c.photos + fileBlocks + "\nreference_fact: ")) << final.left(400).toStdString();
        // The judge is checked only where its request was sent. It gets the same blocks in the
        // same order as the coach but its own rule text after them.
        if (sent_.size() > 1)
            EXPECT_TRUE(sent_[1].messages[4].content.startsWith(c.photos + fileBlocks +
                                                                "\nFILE FACT CHECK (only because <reference_documents> is present):\n"));
        EXPECT_LT(final.indexOf("reference_fact:"), final.indexOf("\nSession Duration: "));
        if (!c.photos.isEmpty()) {
            ASSERT_FALSE(reference_.retained.empty()) << "the photos' passages are kept in the scope";
            EXPECT_EQ(reference_.retained.front().attachmentId, "photo");
        }
    }
}

TEST_F(LiveSuggestionCycle, TooLittleTalkMakesNoRequest) {
    struct Case {
        const char *name;
        int chars;
        int words;
        double seconds;
        bool requests;
    };
    // The first case sits on all three minimums at once and passes, so the bounds are inclusive.
    // Each other case misses a single one by one unit while the other two stay clear, which ties
    // the refusal to that bound.
    const Case cases[] = {
        {"at_the_minimums", 200, 50, 120, true},
        {"199_characters", 199, 60, 180, false},
        {"49_words", 2500, 49, 180, false},
        {"1_minute_59", 2500, 60, 119, false},
    };
    for (const Case &c : cases) {
        sent_.clear();
        transcript_ = transcriptOf(c.chars, c.words);
        seconds_ = c.seconds;
        // An empty list makes the cycle return false even when the coach was asked, so sent_ and
        // not the result tells the cases apart. The queue is set anew each time because a refused
        // case leaves its answer unused.
        answers_ = {{QStringLiteral(R"({"suggestions": []})")}};
        EXPECT_FALSE(runCycle()) << c.name;
        EXPECT_EQ(sent_.size(), c.requests ? 1u : 0u) << c.name;
    }
    session_->active = false;
    sent_.clear();
    EXPECT_FALSE(runCycle());
    EXPECT_TRUE(sent_.empty()) << "no live session, no request";
}

TEST_F(LiveSuggestionCycle, SuggestionsNamingANumberedSpeakerOrCutOffAtAColonNeverReachTheJudge) {
    // One suggestion for each of the two reasons, and no answer queued for a judge. With both
    // removed the list is empty and the cycle ends after the coach.
    answers_ = {{QStringLiteral(R"({"suggestions": [{"message": "Speaker 2 agreed to send the pricing sheet."},)"
                                R"( {"message": "Raise these three open questions next:"}]})")}};
    EXPECT_FALSE(runCycle());
    EXPECT_EQ(sent_.size(), 1u);
    EXPECT_TRUE(logs_->contains(QStringLiteral("No feedback suggestions generated")));
    EXPECT_TRUE(chat_.conversationHistory().empty());
}

TEST_F(LiveSuggestionCycle, OutOfRangeJudgeIndicesAreDroppedWithAWarningAndTheBestVerdictWins) {
    // The best verdict stands second, so taking the first approved one would show the wrong
    // suggestion. Index 5 has full marks but no suggestion behind it, and has to go before any
    // lookup by index.
    answers_ = {{kTwoSuggestions}, {evaluations({{"1", kFourTrue}, {"0", kAllTrue}, {"5", kAllTrue}})}};
    EXPECT_TRUE(runCycle());
    EXPECT_TRUE(logs_->contains(QStringLiteral("Judge returned 3 evaluations for 2 suggestions; dropped 1 out-of-range")));
    EXPECT_TRUE(logs_->contains(QStringLiteral("Selected feedback with score 5/5 criteria met")));
    ASSERT_EQ(chat_.conversationHistory().size(), 1u);
    EXPECT_EQ(chat_.conversationHistory()[0]->answer, QStringLiteral("Ask who owns the Q3 budget sign-off before the vote."));

    // Indices 0, 0 and 5: both verdicts of the first suggestion are judged, the higher one is selected.
    rozi::test::runTask(chat_.resetUserData());
    // The weaker verdict on the first suggestion comes before the stronger one. Duplicates are not
    // merged: after index 5 is dropped two verdicts remain, which gives the rate of 2/2 although
    // only one suggestion was judged.
    answers_ = {{kTwoSuggestions}, {evaluations({{"0", kFourTrue}, {"0", kAllTrue}, {"5", kAllTrue}})}};
    EXPECT_TRUE(runCycle());
    EXPECT_TRUE(logs_->contains(QStringLiteral("Judge approval rate: 2/2")));
    ASSERT_EQ(chat_.conversationHistory().size(), 1u);
    EXPECT_EQ(chat_.conversationHistory()[0]->answer, QStringLiteral("Ask who owns the Q3 budget sign-off before the vote."));
}

TEST_F(LiveSuggestionCycle, AStopOfTheReferenceScopeDuringTheCoachRequestShowsNothing) {
    answers_ = {{{}, std::nullopt, true}};
    auto cycle = startTask(service_->analyzeFeedbackOpportunity());
    // The stop must come while the coach request is open, so the test waits for it to be recorded.
    // Stopping earlier could hit a scope not yet opened, whose run() would clear the flag again.
    ASSERT_TRUE(spinUntil([&] { return sent_.size() == 1; }));
    reference_.stop();
    ASSERT_TRUE(spinUntil([&] { return cycle->done(); }));
    EXPECT_FALSE(cycle->result());
    EXPECT_EQ(sent_.size(), 1u) << "no judge request after the stop";
    EXPECT_TRUE(chat_.conversationHistory().empty());
    EXPECT_TRUE(logs_->contains(QStringLiteral("Feedback analysis cancelled by lifecycle cleanup")));
    EXPECT_TRUE(toasts_.empty());
}

TEST_F(LiveSuggestionCycle, ASessionChangeWhileTheJudgeThinksDropsTheSuggestion) {
    answers_ = {{kTwoSuggestions}, {{}, std::nullopt, true}};
    auto cycle = startTask(service_->analyzeFeedbackOpportunity());
    ASSERT_TRUE(spinUntil([&] { return sent_.size() == 2; }));
    // The row changes before the scope is stopped, because the stop lets the waiting cycle go on,
    // and by then it must already find another session.
    row_[QStringLiteral("id")] = QStringLiteral("8");
    reference_.stop();
    ASSERT_TRUE(spinUntil([&] { return cycle->done(); }));
    EXPECT_FALSE(cycle->result());
    EXPECT_TRUE(chat_.conversationHistory().empty());
}

TEST_F(LiveSuggestionCycle, AStreakOfLocalWorkerFailuresShowsOneToastUntilARequestSucceeds) {
    const Answer unavailable{{}, QStringLiteral("local_worker_temporarily_unavailable")};
    answers_ = {unavailable, unavailable};
    // The first failure raises the toast and the second stays silent, though both cycles return
    // false. Comparing the whole list proves the single toast and its text.
    EXPECT_FALSE(runCycle());
    EXPECT_FALSE(runCycle());
    EXPECT_EQ(toasts_, (std::vector<QString>{QStringLiteral("Error|text for local_worker_temporarily_unavailable")}));

    // An answer without suggestions still counts as a success of the request, so it ends the
    // streak and the failure after it is announced again.
    answers_ = {{QStringLiteral(R"({"suggestions": []})")}, unavailable};
    EXPECT_FALSE(runCycle());
    EXPECT_FALSE(runCycle());
    EXPECT_EQ(toasts_.size(), 2u) << "a success ends the streak";

    answers_ = {{{}, QStringLiteral("local_model_missing")}};
    EXPECT_FALSE(runCycle());
    EXPECT_EQ(toasts_.size(), 2u) << "other kinds show no toast";
}

TEST_F(LiveSuggestionCycle, AStopDuringTheWebhookWaitKeepsTheItemButSendsNoAlert) {
    alerts_ = true;
    LiveSuggestionTwin e = environment();
    // The stop flag goes up inside the webhook call, when the suggestion is already in the chat.
    // The service has to look at the flag once more after this wait; a check made only before it
    // would let the alert out.
    e.createSuggestionEvent = [this](FeedbackSuggestionEvent event) {
        events_.push_back(event);
        stopping_ = true;
        return finished();
    };
    const QString spoken = transcript_;
    transcript_.clear();
    service_ = std::make_unique<FeedbackService>(session_, scriptedSuggestionSources(e));
    service_->onInit();
    transcript_ = spoken;
    answers_ = {{kTwoSuggestions}, {evaluations({{"0", kAllTrue}})}};
    EXPECT_FALSE(runCycle());
    EXPECT_EQ(chat_.conversationHistory().size(), 1u);
    EXPECT_TRUE(notifications_.empty());
    ASSERT_EQ(events_.size(), 1u);
    EXPECT_EQ(events_[0].localSessionId, std::optional<qint64>(7));
    EXPECT_EQ(events_[0].cloudSessionId, QStringLiteral("cloud-7"));
    // The event and the chat item share one id, so a receiver of the event can be matched to the
    // item shown.
    EXPECT_EQ(events_[0].suggestionId, chat_.conversationHistory()[0]->requestId.value_or(QString()));
}

TEST_F(LiveSuggestionCycle, ASummarizedTranscriptIsSentAsItIsAndTheLimitAppliesToItsEffectiveLength) {
    LiveSuggestionTwin e = environment();
    QString effective = QStringLiteral("<earlier_conversation_summary>\nThey agreed on the budget.\n</earlier_conversation_summary>");
    // Gives the effective text, the mark that it is summarized, and the raw length. The text is
    // captured by reference, so the later assignment changes what the next cycle gets without a
    // new service.
    e.transcriptContext = [&effective](const QString &transcript, const std::optional<QVariantMap> &) {
        return FeedbackTranscriptContext{effective, true, transcript.size()};
    };
    int maintained = 0;
    e.maintainSummary = [&maintained] { ++maintained; };
    const QString spoken = transcriptOf(60'000, 600);
    transcript_.clear();
    service_ = std::make_unique<FeedbackService>(session_, scriptedSuggestionSources(e));
    service_->onInit();
    transcript_ = spoken;

    answers_ = {{QStringLiteral(R"({"suggestions": []})")}};
    EXPECT_FALSE(runCycle());
    ASSERT_EQ(sent_.size(), 1u) << "60,000 raw characters pass when their effective form is within 50,000";
    // Compared as a whole to show that nothing else surrounds it: a summarized text gets no
    // transcript tags, unlike the raw one in the first test. The underscore of the session type
    // becomes a space.
    EXPECT_EQ(sent_[0].messages[2].content, QStringLiteral("sales meeting Transcript:\n") + effective);
    EXPECT_EQ(maintained, 1) << "the rolling summary is looked after once the coach has answered";
    EXPECT_TRUE(logs_->contains(QStringLiteral("Using summarized transcript context: ")));

    // One character over the limit, while the raw text stays at 60,000. The refusal comes before
    // the gateway is called, so the request count does not move and no answer is queued.
    effective = QString(50'001, u'x');
    EXPECT_FALSE(runCycle());
    EXPECT_EQ(sent_.size(), 1u);
    EXPECT_TRUE(logs_->contains(QStringLiteral("Transcript too long for feedback analysis: 50001 effective chars (raw: 60000, limit: 50000)")));
}

// ---- the controller ----

class LiveSuggestionTimer : public ::testing::Test {
protected:
    void SetUp() override {
        prefs_ = std::make_unique<PreferencesStore>(dir_.path() + QStringLiteral("/prefs.json"));
        // The controller reaches its settings through this global instance, so it must be set
        // before makeController(). A test that needs a stored value also writes it before that
        // call.
        PreferencesStore::setInstance(prefs_.get());
    }
    void TearDown() override {
        // The controller goes first, while the preferences instance it may still use is in place.
        controller_.reset();
        PreferencesStore::setInstance(nullptr);
    }

    // May be called again within a test: the new controller then replaces the old one and onInit()
    // starts its work afresh. As in the cycle fixture, the sources read the fields at call time.
    void makeController() {
        SuggestionTimerTwin e;
        e.capture = [this] {
            FeedbackController::CaptureView view;
            view.running = captureRunning_;
            view.stateName = captureRunning_ ? QStringLiteral("running") : QStringLiteral("stopped");
            view.capturingAudio = true;
            return view;
        };
        e.speechEngineRunning = [this] { return engineRunning_; };
        e.cloudStt = [this] { return cloudStt_; };
        e.analyze = [this] { return analyze(); };
        e.configuredIntervalSeconds = [this] { return interval_; };
        e.findNotifications = [this]() -> std::shared_ptr<FeedbackAlertPermissions> {
            ++lookups_;
            lookupTimes_.push_back(clock_->monotonicMs() - startMs_);
            // Gives null until the chosen moment of virtual time, and always null when none is
            // set; the time of each attempt is kept either way.
            return notificationsAt_ && clock_->monotonicMs() - startMs_ >= *notificationsAt_ ? std::make_shared<GrantedAlertPermissions>()
                                                                                             : nullptr;
        };
        e.stopReferenceWork = [this]() -> QCoro::Task<void> {
            ++referenceStops_;
            co_return;
        };
        controller_ = std::make_unique<FeedbackController>(session_, std::make_shared<SuggestionTimerSourcesTwin>(e));
        controller_->onInit();
    }

    // Replaces the service's cycle. It records when it was reached, so tickTimes_ lists the
    // analyses that got through the controller's checks and not each firing of the timer. With a
    // hold event it stays open until the test sets it, then reports whether a suggestion was
    // shown.
    QCoro::Task<bool> analyze() {
        tickTimes_.push_back(clock_->monotonicMs() - startMs_);
        if (holdCycle_) co_await *holdCycle_;
        co_return showOnTick_;
    }

    void startSession() {
        // The row id is set before the state change, so that whoever reacts to the change already
        // finds the session's id.
        session_->rowId = 1;
        session_->setState(true, false);
    }
    void advance(std::chrono::seconds by) {
        for (auto s = 0s; s < by; s += 1s) clock_->advance(1s);
    }

    ScopedVirtualClock clock_;
    ScopedLogCapture logs_;
    QTemporaryDir dir_;
    std::unique_ptr<PreferencesStore> prefs_;
    std::shared_ptr<ScriptedLiveSession> session_ = std::make_shared<ScriptedLiveSession>();
    std::unique_ptr<FeedbackController> controller_;
    // The baseline for all recorded times. It is read from the clock when the fixture is built, so
    // it has to be declared after clock_.
    const qint64 startMs_ = clock_->monotonicMs();
    qint64 interval_ = 120;
    bool captureRunning_ = true;
    bool engineRunning_ = true;
    FeedbackController::CloudSttView cloudStt_;
    bool showOnTick_ = false;
    std::shared_ptr<AsyncEvent> holdCycle_;
    std::vector<qint64> tickTimes_;
    std::optional<qint64> notificationsAt_;
    int lookups_ = 0;
    std::vector<qint64> lookupTimes_;
    int referenceStops_ = 0;
};

TEST_F(LiveSuggestionTimer, TheIntervalFollowsTheConfigurationAndTheThreshold) {
    struct Case {
        qint64 configured;
        int frequency;
        qint64 seconds;
    };
    // Threshold 3 caps the interval at 60 seconds but does not lengthen a shorter one: 120 becomes
    // 60 and 30 stays 30. A configuration of 0 or less gives 60 at any of the thresholds tried.
    const Case cases[] = {{120, 4, 120}, {120, 5, 120}, {120, 3, 60}, {30, 3, 30}, {0, 4, 60}, {-5, 5, 60}};
    for (const Case &c : cases)
        EXPECT_EQ(FeedbackController::feedbackIntervalFor(c.configured, c.frequency).count(), c.seconds)
            << c.configured << " at " << c.frequency;

    // A 120-second configuration ticks after 120 s at threshold 4, 120 s at 5 and 60 s at 3.
    makeController();
    startSession();
    advance(119s);
    EXPECT_TRUE(tickTimes_.empty()) << "no immediate tick";
    advance(1s);
    EXPECT_EQ(tickTimes_, (std::vector<qint64>{120'000}));
    // A change of threshold starts the interval again from that moment: set at 120 s, the next
    // tick comes at 240 s, and after the change to 3 the one after it at 300 s.
    controller_->setFeedbackFrequency(5);
    advance(120s);
    EXPECT_EQ(tickTimes_.back(), 240'000);
    controller_->setFeedbackFrequency(3);
    advance(60s);
    EXPECT_EQ(tickTimes_.back(), 300'000);
    EXPECT_EQ(tickTimes_.size(), 3u);
}

TEST_F(LiveSuggestionTimer, ThresholdFivePausesForThreeMinutesAfterAShownSuggestion) {
    prefs_->setInt(QStringLiteral("feedback_frequency"), 5);
    interval_ = 60;
    showOnTick_ = true;
    makeController();
    startSession();
    advance(60s);
    ASSERT_EQ(tickTimes_.size(), 1u);
    EXPECT_TRUE(controller_->isInPausePeriod());
    // Stops at 239 s, one second before the pause that began at 60 s runs out. The timer goes on
    // during the pause; its ticks are skipped and not postponed, so the next one falls exactly on
    // the end at 240 s, which no longer counts as paused.
    advance(179s);
    EXPECT_EQ(tickTimes_.size(), 1u) << "the ticks at 120 and 180 s fall in the pause";
    EXPECT_TRUE(logs_->contains(QStringLiteral("Feedback analysis skipped - in pause period")));
    advance(1s);
    EXPECT_EQ(tickTimes_.size(), 2u) << "180 s after the shown suggestion the pause is over";
    EXPECT_EQ(tickTimes_.back(), 240'000);

    // Changing to 4 restarts the timer and ends the pause.
    controller_->setFeedbackFrequency(4);
    EXPECT_FALSE(controller_->isInPausePeriod());
    advance(60s);
    EXPECT_EQ(tickTimes_.size(), 3u);
}

TEST_F(LiveSuggestionTimer, TicksRunOnlyWhileASessionCapturesAndTranscribes) {
    interval_ = 60;
    makeController();
    advance(120s);
    EXPECT_TRUE(tickTimes_.empty()) << "no session, no timer";
    startSession();
    // Each step breaks one condition and lets one tick pass. The log line names the check that
    // stopped it, and the analysis count stays at zero until the third tick.
    captureRunning_ = false;
    advance(60s);
    EXPECT_TRUE(logs_->contains(QStringLiteral("Feedback analysis skipped - AudioManager not in running state: stopped")));
    captureRunning_ = true;
    engineRunning_ = false;
    advance(60s);
    EXPECT_TRUE(logs_->contains(QStringLiteral("Feedback analysis skipped - No STT provider is active")));
    // The local engine is still off here; a transcribing cloud provider is enough in its place.
    cloudStt_ = {QStringLiteral("deepgram"), false, false, true};
    advance(60s);
    EXPECT_TRUE(logs_->contains(QStringLiteral("Cloud STT (deepgram) is transcribing for feedback analysis")));
    EXPECT_EQ(tickTimes_.size(), 1u);

    session_->setState(false, false);
    EXPECT_FALSE(controller_->isTimerRunning());
    advance(120s);
    EXPECT_EQ(tickTimes_.size(), 1u);
    // At least two, one for the start and one for the end of the session; more are allowed.
    EXPECT_GE(referenceStops_, 2) << "session changes stop reference work";
}

TEST_F(LiveSuggestionTimer, ACycleStillRunningSkipsTheNextTickAndAStopFreesTheSlotForTheNextSession) {
    interval_ = 60;
    holdCycle_ = std::make_shared<AsyncEvent>();
    makeController();
    startSession();
    advance(60s);
    ASSERT_EQ(tickTimes_.size(), 1u);
    advance(60s);
    EXPECT_EQ(tickTimes_.size(), 1u);
    EXPECT_TRUE(logs_->contains(QStringLiteral("Feedback analysis skipped - previous cycle still in flight")));

    // The session ends while the cycle runs; the next session's cycle is not blocked, and the old
    // cycle's late end does not empty the new cycle's slot.
    session_->setState(false, false);
    // The slot is released although the old analysis is still suspended on its event.
    EXPECT_FALSE(controller_->isAnalysisInFlight());
    // This copy keeps the old event alive and within reach once the member points to a new one.
    // The new hold must be in place before the next session's first tick, or its analysis would
    // wait on the old event.
    auto firstHold = holdCycle_;
    holdCycle_ = std::make_shared<AsyncEvent>();
    startSession();
    advance(60s);
    ASSERT_EQ(tickTimes_.size(), 2u);
    EXPECT_TRUE(controller_->isAnalysisInFlight());
    // Lets the first analysis finish while the second is still waiting. An ending cycle may clear
    // the slot only if the slot is still its own.
    firstHold->set();
    clock_->flush();
    EXPECT_TRUE(controller_->isAnalysisInFlight());
    holdCycle_->set();
    clock_->flush();
    EXPECT_TRUE(spinUntil([&] { return !controller_->isAnalysisInFlight(); }));
}

TEST_F(LiveSuggestionTimer, TheNotificationServiceIsLookedForWithGrowingWaits) {
    notificationsAt_ = 1000;
    makeController();
    advance(5s);
    // The waits double: 200, 400 and 800 ms. The service appears at 1,000 ms, so the attempt at
    // 600 misses it and the one at 1,400 finds it, after which no further attempt is made.
    EXPECT_EQ(lookupTimes_, (std::vector<qint64>{0, 200, 600, 1400}));
    EXPECT_TRUE(controller_->isNotificationServiceConnected());

    // Never registered: five attempts, then the retries stop.
    notificationsAt_.reset();
    // Emptied so that only the new controller's attempts are counted. Thirty seconds is long
    // enough for all five and shows that no sixth follows.
    lookupTimes_.clear();
    makeController();
    advance(30s);
    EXPECT_EQ(lookupTimes_.size(), 5u);
    EXPECT_TRUE(logs_->contains(QStringLiteral("Max retries reached for NotificationService initialization")));
}

TEST_F(LiveSuggestionTimer, TheOldOnOffSwitchMigratesOnceAndInvalidValuesChangeNothing) {
    // The old value has to be stored before the controller starts, because the migration runs
    // then. Off becomes threshold 0, which is written under the new key, and the old key is
    // removed so that it can't override a later choice.
    prefs_->setBool(QStringLiteral("feedback_enabled"), false);
    makeController();
    EXPECT_EQ(controller_->feedbackFrequency(), 0);
    EXPECT_EQ(prefs_->getInt(QStringLiteral("feedback_frequency")), std::optional<qint64>(0));
    EXPECT_FALSE(prefs_->contains(QStringLiteral("feedback_enabled")));

    startSession();
    // The threshold is 0 here and the session is live, so a running timer would mean that 2 had
    // been accepted. The change to 4 then starts the timer within the same session, and 0 stops it
    // and is stored.
    controller_->setFeedbackFrequency(2);
    EXPECT_FALSE(controller_->isTimerRunning()) << "2 is no threshold";
    controller_->setFeedbackFrequency(4);
    EXPECT_TRUE(controller_->isTimerRunning());
    controller_->setFeedbackFrequency(0);
    EXPECT_FALSE(controller_->isTimerRunning());
    EXPECT_EQ(prefs_->getInt(QStringLiteral("feedback_frequency")), std::optional<qint64>(0));
}

}  // namespace
