// The embedding service over a scripted runtime: model acquisition by receipt or digest, leases
// and the idle unload in virtual time, resource failures, passage fitting and the gates of the
// service's life cycle.
#include "features/attachments/embedding_model_receipt.h"
#include "features/attachments/embedding_passage_splitter.h"
#include "features/attachments/embedding_power.h"
#include "features/attachments/embedding_service.h"
#include "features/attachments/embedding_speed_test_service.h"
#include "features/attachments/embedding_status_model.h"
#include "core/config/platform_init.h"
#include "features/local_ai/ports.h"
#include "runtime/channel_registry.h"
#include "runtime/clock.h"
#include "runtime/preferences_store.h"

#include "scripted_embedding_runtime.h"
#include "support/embedding_environment.h"
#include "support/embedding_status_twin.h"
#include "support/log_capture.h"
#include "support/run_task.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <thread>

using namespace std::chrono_literals;
using rozi::test::runTask;
using rozi::test::runTaskAdvancing;

namespace {

using ScriptedRuntime = ScriptedEmbeddingRuntime;

// Everything a service test needs, wired around one temporary directory. Members are destroyed in
// reverse order, so the service goes before the runtime, the preferences and the directory it was
// built over. The callbacks capture `this`, so the fixture has to stay at one address for as long
// as the service lives.
struct ServiceFixture {
    QTemporaryDir dir;
    PreferencesStore prefs{dir.filePath("prefs.json")};
    std::shared_ptr<ScriptedRuntime> runtime = std::make_shared<ScriptedRuntime>();
    // Read through a callback whenever the service asks, so a test may change the network after
    // construction and the next request sees the new value.
    QStringList kinds{"ethernet"};
    EmbeddingCatalogEntry entry;
    std::unique_ptr<EmbeddingService> service;
    QString modelPath;

    // A model file in the models directory that the catalogue names by its digest.
    explicit ServiceFixture(QByteArray model = QByteArray("GGUF") + QByteArray(60, 'm')) {
        // QFile does not create missing directories, so the folder has to exist before the model
        // is written. The path in turn has to be set before writeModel(), which opens it.
        QDir().mkpath(dir.filePath("models"));
        modelPath = dir.filePath("models/model.gguf");
        writeModel(model);
        entry.url = "https://models.example/pinned/model.gguf";
        // The digest and size are taken once, from the constructor's bytes. A later writeModel()
        // with other bytes leaves the entry alone, which is how tests get a file that no longer
        // matches the catalogue.
        entry.sha256 = QString::fromLatin1(QCryptographicHash::hash(model, QCryptographicHash::Sha256).toHex());
        entry.sizeBytes = model.size();
        EmbeddingNeighboursTwin::Script env = rozi::test::embeddingEnvironment(entry);
        env.connectionKinds = [this] { return kinds; };
        service = std::make_unique<EmbeddingService>(std::move(env), rozi::test::embeddingPlatform(&prefs, dir.filePath("models"), [this] { return runtime; }));
    }
    // The registry is a process-wide singleton, so a handler set by one test would otherwise
    // answer in the next. The body runs before the members are destroyed, so handlers are dropped
    // while the fixture is still whole.
    ~ServiceFixture() { ChannelRegistry::instance().clear(); }
    // Replaces the whole file; the local QFile closes on return, so the bytes are on disk before
    // anyone reads them. A failed ASSERT returns from this helper only and marks the test as
    // failed, while the caller carries on.
    void writeModel(const QByteArray &bytes) {
        QFile f(modelPath);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    }
    // The key contains the digest, so a receipt for one model is never found for a catalogue entry
    // with another.
    QString receiptKey() const { return "embedding_model_verified_" + entry.sha256; }
    bool downloadForDevice() { return runTask(service->downloadModelForDevice("u1")); }
};

}  // namespace

TEST(EmbeddingServiceAcquisition, AVerifiedFileGetsAReceiptAndAMatchingReceiptSkipsTheHash) {
    ServiceFixture f;
    ASSERT_TRUE(f.downloadForDevice());
    EXPECT_EQ(f.service->downloadState(), EmbeddingDownloadState::downloaded);
    EXPECT_TRUE(f.service->hasModelFile());
    // These values are used again below for the third fixture, whose receipt has to differ from
    // its own file in time but not in size.
    const auto meta = ModelDownloadManager::modelFileMetadata(f.modelPath);
    ASSERT_TRUE(meta);
    const auto stored = f.prefs.getString(f.receiptKey());
    ASSERT_TRUE(stored);
    // Compared as exact text, so the order of the keys and the absence of spaces are part of the
    // stored format.
    EXPECT_EQ(*stored, QStringLiteral("{\"size\":%1,\"modified\":%2,\"sha256\":\"%3\"}")
                           .arg(meta->size)
                           .arg(meta->modified)
                           .arg(f.entry.sha256));

    // The receipt is trusted as it is: a file changed in place but keeping its size and time
    // would pass, and a changed time is hashed again (here it no longer matches).
    ServiceFixture g;
    g.prefs.setString(g.receiptKey(), EmbeddingModelReceipt{meta->size, meta->modified, g.entry.sha256}.toText());
    g.writeModel(QByteArray("GGUF") + QByteArray(60, 'x'));  // same size, another digest, a new time
    // Read after the write, because the receipt has to carry the time of the new bytes. It names
    // the catalogue's digest although the content is now different, so the download can succeed
    // only if the file is not hashed.
    const auto changed = ModelDownloadManager::modelFileMetadata(g.modelPath);
    g.prefs.setString(g.receiptKey(), EmbeddingModelReceipt{changed->size, changed->modified, g.entry.sha256}.toText());
    EXPECT_TRUE(g.downloadForDevice()) << "a matching receipt is accepted without hashing";

    ServiceFixture h;
    // Both files are 64 bytes, so size cannot tell them apart. The receipt's time is one unit
    // before that of the first fixture's file, and this file is written later still, so the times
    // cannot agree.
    h.prefs.setString(h.receiptKey(), EmbeddingModelReceipt{meta->size, meta->modified - 1, h.entry.sha256}.toText());
    h.writeModel(QByteArray("GGUF") + QByteArray(60, 'x'));
    h.kinds = {"none"};  // a re-download would be needed and is not allowed
    EXPECT_FALSE(h.downloadForDevice()) << "a stale receipt sends the file to the hash, which fails";
    EXPECT_EQ(h.service->downloadState(), EmbeddingDownloadState::waitingForUnmetered);
    EXPECT_FALSE(h.prefs.getString(h.receiptKey())) << "the stale receipt is gone";
}

TEST(EmbeddingServiceAcquisition, AMissingFileWaitsForAnAllowedNetworkAndARemovalNeedsTheUsersApproval) {
    struct Case {
        const char *name;
        QStringList kinds;
        std::optional<bool> unmetered;
    };
    // Wifi counts only when the platform reports it as unmetered: an unknown or false answer
    // waits. The last two rows report unmetered as true and still wait, because mobile is also
    // connected or there is no network at all.
    const Case cases[] = {
        {"wifi, unmetered unknown", {"wifi"}, std::nullopt},
        {"wifi, metered", {"wifi"}, false},
        {"wifi and mobile", {"wifi", "mobile"}, true},
        {"no network", {"none"}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ServiceFixture f;
        QFile::remove(f.modelPath);
        f.kinds = c.kinds;
        // Without a value no handler is set, which is what makes the answer unknown. Each round
        // has its own fixture, whose destructor clears the registry, so a handler cannot leak into
        // the next case.
        if (c.unmetered)
            ChannelRegistry::instance().setSyncMethodHandler(EmbeddingDevicePolicy::kChannel, [u = *c.unmetered](const QString &m, const QVariant &) {
                return m == "snapshot" ? QVariant(QVariantMap{{"unmetered", u}}) : QVariant();
            });
        EXPECT_FALSE(f.downloadForDevice());
        EXPECT_EQ(f.service->downloadState(), EmbeddingDownloadState::waitingForUnmetered);
        EXPECT_FALSE(f.service->hasModelFile());
    }

    // A new fixture with the default wired network, so what is refused below is not refused for
    // want of a connection.
    ServiceFixture f;
    runTask(f.service->removeModel());
    EXPECT_FALSE(QFile::exists(f.modelPath));
    // The record is keyed by digest, so it concerns this particular model and not the file path.
    EXPECT_EQ(f.prefs.getBool("embedding_model_removed_" + f.entry.sha256), true);
    // With a matching file in place and an allowed network, the record of the removal is the only
    // thing left to hold back the automatic request.
    f.writeModel(QByteArray("GGUF") + QByteArray(60, 'm'));  // the same file comes back
    EXPECT_FALSE(runTask(f.service->downloadModelAutomatically("u1")));
    EXPECT_EQ(f.service->downloadState(), EmbeddingDownloadState::approvalRequired);
    EXPECT_TRUE(f.downloadForDevice()) << "the user's own request verifies it and clears the record";
    EXPECT_FALSE(f.prefs.getBool("embedding_model_removed_" + f.entry.sha256));

    // A model file that cannot be deleted (here a directory stands in its place): the removal
    // fails and the model is still shown as on this device.
    ASSERT_TRUE(QFile::remove(f.modelPath));
    // The path becomes a directory with an entry inside it, so neither a file removal nor a plain
    // directory removal can succeed. The regular file has to go first, since a directory cannot be
    // made under a file.
    ASSERT_TRUE(QDir().mkpath(f.modelPath + "/held"));
    EXPECT_THROW(runTask(f.service->removeModel()), LocalAiStateError);
    EXPECT_TRUE(QFileInfo::exists(f.modelPath));
    EXPECT_TRUE(f.service->hasModelFile());
}

TEST(EmbeddingServiceLeases, ConcurrentLeasesShareOneLoadAndTheModelUnloadsThirtySecondsAfterTheLast) {
    // Declared before the fixture and so destroyed after it: the service never outlives the
    // virtual time it runs on.
    ScopedVirtualClock clock;
    ServiceFixture f;
    ASSERT_TRUE(f.downloadForDevice());
    // Keeps the scripted load from finishing until the event is set, so that the second request
    // arrives while the first load is still under way.
    f.runtime->holdLoads = std::make_shared<AsyncEvent>();
    auto first = std::make_shared<EmbeddingLeasePtr>();
    auto second = std::make_shared<EmbeddingLeasePtr>();
    // A coroutine lambda without captures: parameters are copied into the coroutine frame, whereas
    // captures would stay in the lambda object. The two leases come back through the shared
    // pointers because the task itself returns nothing.
    auto both = [](EmbeddingService *s, std::shared_ptr<EmbeddingLeasePtr> a, std::shared_ptr<EmbeddingLeasePtr> b,
                   std::shared_ptr<AsyncEvent> hold) -> QCoro::Task<void> {
        // QCoro tasks start when they are called, so both requests are already running before
        // either is awaited.
        auto one = s->acquire({});
        auto two = s->acquire({});
        // Gives both requests time to reach the held load before it is let go. Setting the event
        // first could let the first load finish before the second request joined it.
        co_await Clock::instance().sleep(10ms);
        hold->set();
        *a = co_await std::move(one);
        *b = co_await std::move(two);
    };
    // Virtual time does not move by itself, so the callback advances it while the task runs;
    // otherwise the 10 ms sleep would never end.
    runTaskAdvancing(both(f.service.get(), first, second, f.runtime->holdLoads), [&] { clock->advance(10ms); });
    ASSERT_TRUE(*first && *second);
    EXPECT_EQ(f.runtime->loads, 1);
    EXPECT_TRUE(f.service->isPrepared());

    (*first)->release();
    (*first)->release();  // a second release does nothing
    (*second)->release();
    // One second short of the limit. The lease taken next has to cancel this countdown, and its
    // release has to start a new one.
    clock->advance(29s);
    QCoreApplication::processEvents();
    auto again = runTask(f.service->acquire({}));  // within 30 s: the model stays loaded
    ASSERT_TRUE(again);
    again->release();
    // Now 58 virtual seconds have passed since the first two leases ended but only 29 since the
    // latest one, so an unload here would mean that the old countdown was still running.
    clock->advance(29s);
    QCoreApplication::processEvents();
    EXPECT_EQ(f.runtime->unloads, 0);
    // 29 s + 2 s = 31 s after the last release, just past the limit.
    clock->advance(2s);
    // Several passes, because the unload is asynchronous and may need more than one turn of the
    // event loop after its timer fires.
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    EXPECT_EQ(f.runtime->unloads, 1);
    EXPECT_FALSE(f.service->isPrepared());

    // The model has just been unloaded, so granting this lease would need a second load.
    EmbeddingService::AcquireOptions zero;
    zero.budget = 0s;
    EXPECT_FALSE(runTask(f.service->acquire({}, zero)));
    EXPECT_EQ(f.runtime->loads, 1) << "a zero budget loads nothing";
}

TEST(EmbeddingServiceLeases, ABudgetEndingMidLoadAnswersNoneButTheLoadCompletesForTheNextLease) {
    ScopedVirtualClock clock;
    ServiceFixture f;
    ASSERT_TRUE(f.downloadForDevice());
    f.runtime->holdLoads = std::make_shared<AsyncEvent>();
    EmbeddingService::AcquireOptions shortBudget;
    shortBudget.budget = 1s;
    // The load is held throughout, so only the budget can end the wait: ten steps of 100 ms use up
    // the one second.
    auto lease = runTaskAdvancing(f.service->acquire({}, shortBudget), [&] { clock->advance(100ms); });
    EXPECT_FALSE(lease);
    // The caller has already been answered; letting the load finish now shows that it was not
    // abandoned along with the request.
    f.runtime->holdLoads->set();
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    auto next = runTask(f.service->acquire({}));
    ASSERT_TRUE(next);
    // Still one, so the second request used the load that the first one had started.
    EXPECT_EQ(f.runtime->loads, 1);
    const auto vector = runTask(f.service->embed("task: search result | query: budget", 5s, true, {}, next, {}));
    ASSERT_TRUE(vector);
    EXPECT_EQ(vector->size(), 768u);
    next->release();
}

TEST(EmbeddingServiceLeases, AResourceFailurePausesUntilARecoveryAndAStopClearsEveryLease) {
    ScopedVirtualClock clock;
    ServiceFixture f;
    ASSERT_TRUE(f.downloadForDevice());
    f.runtime->loadFailure = "local_native_execution_failed";
    EXPECT_FALSE(runTask(f.service->acquire({})));
    EXPECT_TRUE(f.service->isPausedForResources());
    EXPECT_EQ(f.service->downloadState(), EmbeddingDownloadState::failed);
    // The runtime would now load without trouble, so the refusal that follows comes from the pause
    // alone.
    f.runtime->loadFailure.reset();
    EXPECT_FALSE(runTask(f.service->acquire({}))) << "paused: no lease until a recovery";
    // The one load counted is the failed attempt; the paused request did not reach the runtime.
    EXPECT_EQ(f.runtime->loads, 1);

    EXPECT_TRUE(runTaskAdvancing(f.service->retryAfterResourceRecovery(), [&] { clock->advance(100ms); }));
    EXPECT_FALSE(f.service->isPausedForResources());
    EXPECT_EQ(f.service->downloadState(), EmbeddingDownloadState::idle);
    auto lease = runTask(f.service->acquire({}));
    ASSERT_TRUE(lease);

    // Read before the stop, as only the change matters. The check asks for a greater number, not
    // for exactly one more.
    const quint64 before = f.service->interruptionGeneration();
    f.service->stopWork();
    // The test still holds the lease object, but the stop has ended its validity, so a holder has
    // to ask isCurrent() and not rely on having a pointer.
    EXPECT_FALSE(lease->isCurrent());
    EXPECT_GT(f.service->interruptionGeneration(), before);
    EXPECT_FALSE(runTask(f.service->embed("q", 5s, true, {}, lease, {})));
    EXPECT_FALSE(runTask(f.service->acquire({}))) << "stopped until the next run";
    // Stopping is not final: a new run lifts it. Shutdown below is final, and requests after it
    // get no lease.
    f.service->resumeForRun([] { return true; });
    EXPECT_TRUE(runTask(f.service->acquire({})));

    // Shutting down twice has to finish both times without an error, so callers need not track
    // whether it has already happened.
    runTask(f.service->shutdown());
    runTask(f.service->shutdown());  // the same end
    EXPECT_TRUE(f.runtime->stopped);
    EXPECT_FALSE(runTask(f.service->acquire({})));
}

TEST(EmbeddingServiceFitting, ChunksAreCutToTheContextAtWhitespaceWithAFiveWordOverlap) {
    ScopedVirtualClock clock;
    ServiceFixture f;
    ASSERT_TRUE(f.downloadForDevice());
    auto lease = runTask(f.service->acquire({}));
    ASSERT_TRUE(lease);
    AttachmentVectorCandidate candidate{AttachmentChunk{}, AttachmentParentKind::session, "s1", "T", 0, f.entry.profile(), 0, {}};
    // "title: T | text: " is 17 bytes; with the start and end tokens a text of 493 bytes is 512 tokens.
    candidate.chunk.text = QString(493, 'a');
    auto fit = runTask(f.service->fitDocument(candidate, lease));
    ASSERT_TRUE(fit.passages);
    EXPECT_EQ(fit.passages->size(), 1);

    // One byte more gives 17 + 2 + 494 = 513 tokens, one over the context, so the text needs a
    // second passage.
    candidate.chunk.text = QString(494, 'a');
    fit = runTask(f.service->fitDocument(candidate, lease));
    ASSERT_TRUE(fit.passages);
    EXPECT_EQ(fit.passages->size(), 2);
    EXPECT_EQ(fit.passages->join(QString()), candidate.chunk.text) << "one word: no overlap";

    // The title is repeated in the input of every passage. At 600 bytes it exceeds the 512 tokens
    // alone, so no cut of the text could help, and the failure names the title.
    candidate.displayName = QString(600, 't');
    fit = runTask(f.service->fitDocument(candidate, lease));
    EXPECT_EQ(fit.failure, DocumentEmbeddingFailure::unfitTitle);

    lease->release();
    // The title fits again, so the released lease is the only remaining reason to fail.
    candidate.displayName = "T";
    fit = runTask(f.service->fitDocument(candidate, lease));
    EXPECT_EQ(fit.failure, DocumentEmbeddingFailure::unavailable) << "a released lease fits nothing";
}

TEST(EmbeddingPassageSplitter, CutsNeverSplitASurrogatePairAndRepeatTheLastFiveWords) {
    const EmbeddingProfile profile(QString(64, 'a'));
    // Stands in for the tokenizer at one token per UTF-16 unit and adds no start or end token,
    // which is why the budget here is 512 - 17 = 495 and not 493. The string is taken by value so
    // that the coroutine owns it.
    const auto count = [](QString input) -> QCoro::Task<int64_t> { co_return int64_t(input.size()); };
    // Budget in UTF-16 units: the input prefix is 17, so a piece may hold 495 units.
    const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80");
    QString text;
    // Each emoji is two units and the budget is odd: 495 units are 247 pairs and one half. A cut
    // at the full budget would fall inside a pair, so the splitter has to step back by one unit.
    for (int i = 0; i < 400; ++i) text += emoji;  // 800 units, no whitespace
    auto pieces = runTask(EmbeddingPassageSplitter::fit(text, "T", profile, count, {}));
    ASSERT_GE(pieces.size(), 2u);
    QString joined;
    for (const auto &p : pieces) {
        EXPECT_FALSE(p.text.front().isLowSurrogate());
        EXPECT_FALSE(p.text.back().isHighSurrogate());
        joined += p.text;
    }
    // Without whitespace there are no words to repeat, so joining the pieces gives back the text
    // with nothing lost or doubled.
    EXPECT_EQ(joined, text);

    QStringList words;
    // Fixed-width names w000 to w119 make 120 × 4 + 119 spaces = 599 units, over one budget of 495
    // but well under two, even with five words repeated.
    for (int i = 0; i < 120; ++i) words << QStringLiteral("w%1").arg(i, 3, 10, QLatin1Char('0'));
    const QString prose = words.join(' ');  // 120 words of 4 units and a space
    pieces = runTask(EmbeddingPassageSplitter::fit(prose, "T", profile, count, {}));
    ASSERT_EQ(pieces.size(), 2u);
    // start and end are offsets into the source text. The span is cut from the source rather than
    // taken from the piece's text, because that text may also hold repeated words.
    const QString firstSpan = prose.mid(pieces[0].start, pieces[0].end - pieces[0].start);
    // Empty parts are skipped because a span that ends on a space would otherwise count an empty
    // last word.
    const QStringList firstWords = firstSpan.split(' ', Qt::SkipEmptyParts);
    EXPECT_TRUE(pieces[1].text.startsWith(firstWords.mid(firstWords.size() - 5).join(' ')));
    // The spans meet without overlapping, although the second text begins with words from the
    // first: the repeated words are in the text only, not in the offsets.
    EXPECT_EQ(pieces[1].start, pieces[0].end);
    EXPECT_TRUE(pieces[1].text.endsWith("w119"));
}

TEST(EmbeddingModelReceipt, OnlyAnObjectWithIntegerSizeAndTimeAndATextDigestCounts) {
    struct Case {
        const char *text;
        bool valid;
    };
    // Key order and extra keys do not matter. Valid JSON that is not an object, a number written
    // as text, a fraction and a missing digest all give no receipt, as does text that is not JSON;
    // none of them throws.
    const Case cases[] = {
        {R"({"size":1,"modified":2,"sha256":"ab"})", true},
        {R"({"modified":2,"size":1,"sha256":"ab","extra":true})", true},
        {R"([1,2,"ab"])", false},
        {R"("text")", false},
        {R"({"size":"1","modified":2,"sha256":"ab"})", false},
        {R"({"size":1.5,"modified":2,"sha256":"ab"})", false},
        {R"({"size":1,"modified":2})", false},
        {"not json", false},
    };
    for (const Case &c : cases) EXPECT_EQ(EmbeddingModelReceipt::fromText(c.text).has_value(), c.valid) << c.text;
    // The time is far beyond 32 bits, so the round trip also shows that it is kept as a whole
    // number without losing digits.
    const EmbeddingModelReceipt r{309855456, 1700000000123456, "ab"};
    EXPECT_EQ(r.toText(), R"({"size":309855456,"modified":1700000000123456,"sha256":"ab"})");
    EXPECT_EQ(EmbeddingModelReceipt::fromText(r.toText().toStdString()), r);
}

TEST(EmbeddingStatusModel, TheDeviceViewFollowsTheServiceFromNothingToOnThisDevice) {
    ServiceFixture f;
    QFile::remove(f.modelPath);
    EmbeddingSpeedTestService qualification;
    // Captured by reference: assigning it later signs a user in without building a new model. The
    // model is declared after everything its callbacks refer to, so it is destroyed first.
    QString uid;
    EmbeddingStatusTwin::Script env;
    env.embeddings = [&f] { return f.service.get(); };
    env.qualification = [&qualification] { return &qualification; };
    env.currentUid = [&uid] { return uid; };
    EmbeddingStatusModel model(env);
    EXPECT_FALSE(model.available()) << "signed out: nothing is drawn";
    uid = "u1";
    EXPECT_TRUE(model.available());

    EXPECT_EQ(model.sizeMb(), 1) << "a 64-byte file rounds up to 1 MB";

    EXPECT_EQ(model.status(), "off");
    EXPECT_TRUE(model.offerDownload());
    EXPECT_FALSE(model.modelPresent());
    // No channel handler is set in this test, which is why the platform has no answer about
    // metering.
    f.kinds = {"wifi"};  // unmetered unknown: the download waits
    EXPECT_FALSE(runTask(f.service->downloadModelForDevice("u1")));
    EXPECT_EQ(model.status(), "waiting");
    EXPECT_TRUE(model.offerDownload());

    // The network is still the one that made the download wait. The request succeeds now because a
    // file that matches the catalogue is already in place and nothing has to be fetched.
    f.writeModel(QByteArray("GGUF") + QByteArray(60, 'm'));
    EXPECT_TRUE(runTask(f.service->downloadModelForDevice("u1")));
    // An empty status means there is nothing to report once the model is on the device.
    EXPECT_EQ(model.status(), "");
    EXPECT_TRUE(model.modelPresent());
    EXPECT_FALSE(model.offerDownload());
    // Compared with the platform's own answer instead of a fixed value, since that depends on
    // where the test runs.
    EXPECT_EQ(model.liveLine(), PlatformInit::isLiveEmbeddingPrequalified());
}

TEST(EmbeddingStatusModel, ACancelledDownloadShowsTheModelAsNotDownloadedRatherThanUnavailable) {
    ServiceFixture f;
    QFile::remove(f.modelPath);
    auto hold = std::make_shared<AsyncEvent>();
    ChannelRegistry::instance().setMethodHandler(EmbeddingDevicePolicy::kChannel, [hold](QString method, QVariant) -> QCoro::Task<QVariant> {
        if (method == "snapshot") co_await *hold;  // the network check is still running when the user cancels
        co_return QVariant(QVariantMap{{"unmetered", true}});
    });
    EmbeddingSpeedTestService qualification;
    EmbeddingStatusTwin::Script env;
    env.embeddings = [&f] { return f.service.get(); };
    env.qualification = [&qualification] { return &qualification; };
    env.currentUid = [] { return QStringLiteral("u1"); };
    EmbeddingStatusModel model(env);
    model.download();
    // download() returns before the work is done, so the loop waits for the acquisition to begin.
    // The bound turns a download that never starts into a failed assertion instead of a hang.
    for (int i = 0; i < 100 && !f.service->isAcquiring(); ++i) QCoreApplication::processEvents();
    ASSERT_TRUE(f.service->isAcquiring());
    model.cancel();
    // Released only after the cancel, so the network check comes back with a favourable answer to
    // a request that has already been given up.
    hold->set();
    for (int i = 0; i < 1000 && f.service->isAcquiring(); ++i) QCoreApplication::processEvents();
    // Further turns let any late result arrive, so the status checked below is the settled one and
    // not one about to be overwritten.
    for (int i = 0; i < 100; ++i) QCoreApplication::processEvents();
    ASSERT_FALSE(f.service->isAcquiring());
    EXPECT_EQ(model.status(), "off") << "a cancel by the user is no sign that the feature is unavailable here";
    EXPECT_TRUE(model.offerDownload());
}

// Remove asks first: Cancel keeps the model; Remove removes it and says so.
TEST(EmbeddingStatusModel, RemovingTheModelWaitsForTheConfirmationAndSaysItIsGone) {
    ServiceFixture f;
    f.writeModel(QByteArray("GGUF") + QByteArray(60, 'm'));
    ASSERT_TRUE(runTask(f.service->downloadModelForDevice("u1")));
    QStringList toasts;
    QString uid = "u1";
    EmbeddingStatusTwin::Script env;
    env.embeddings = [&f] { return f.service.get(); };
    env.currentUid = [&uid] { return uid; };
    // Failures are marked with a prefix, so the exact comparison at the end also rules out an
    // error message or a second toast.
    env.toast = [&toasts](const QString &title, bool error) { toasts << (error ? "error: " : "") + title; };
    EmbeddingStatusModel model(env);
    ASSERT_TRUE(model.modelPresent());
    EXPECT_TRUE(model.canRemove());

    // Asked for by one user, confirmed after another signed in: the answer was not theirs.
    ASSERT_TRUE(model.beginRemove());
    uid = "u2";
    model.finishRemove(true);
    // There is no event to wait for when nothing should happen, so the loop simply runs for a
    // while to give a wrongly started removal time to show itself.
    rozi::test::processEventsFor(std::chrono::milliseconds(50));
    EXPECT_FALSE(model.removing());
    EXPECT_TRUE(model.modelPresent());
    EXPECT_TRUE(QFile::exists(f.modelPath));
    EXPECT_TRUE(toasts.isEmpty());
    // The first user is back, and the unanswered removal has left nothing behind: a new one can
    // begin.
    uid = "u1";

    ASSERT_TRUE(model.beginRemove());
    EXPECT_TRUE(model.removing());
    EXPECT_FALSE(model.beginRemove()) << "one removal at a time";
    model.finishRemove(false);
    EXPECT_FALSE(model.removing());
    EXPECT_TRUE(model.modelPresent());
    EXPECT_TRUE(toasts.isEmpty());

    ASSERT_TRUE(model.beginRemove());
    model.finishRemove(true);
    // A confirmed removal runs asynchronously, so the file and the toast are checked only once the
    // model reports that it has finished.
    ASSERT_TRUE(rozi::test::spinUntil([&] { return !model.removing(); }));
    EXPECT_FALSE(model.modelPresent());
    EXPECT_FALSE(QFile::exists(f.modelPath));
    EXPECT_EQ(toasts, QStringList{"Smarter file context removed"});
    EXPECT_TRUE(model.offerDownload());
}

// Under a parent's files: nothing without searchable files; the download card while the model is
// missing; the preparing line, without the settings button, while files are still being read.
TEST(EmbeddingStatusModel, TheInlineFormFollowsTheParentsFilesAndTheModel) {
    ServiceFixture f;
    QFile::remove(f.modelPath);
    EmbeddingStatusTwin::Script env;
    env.embeddings = [&f] { return f.service.get(); };
    env.currentUid = [] { return QStringLiteral("u1"); };
    EmbeddingStatusModel model(env);
    model.setDeviceView(false);
    model.setParentKind(int(AttachmentParentKind::session));
    model.setParentId("s1");
    model.setHasSearchableFiles(false);
    EXPECT_EQ(model.inlineForm(), "") << "only failed files: nothing to say";

    model.setHasSearchableFiles(true);
    EXPECT_EQ(model.inlineForm(), "card");
    EXPECT_TRUE(model.offerDownload());
    EXPECT_EQ(model.inlineText(), "Smarter file context is off.");

    // With the model on the device the card has no more to offer, so what the form shows next
    // depends on the files alone.
    f.writeModel(QByteArray("GGUF") + QByteArray(60, 'm'));
    ASSERT_TRUE(runTask(f.service->downloadModelForDevice("u1")));
    model.setFilesPending(true);
    EXPECT_EQ(model.inlineForm(), "status");
    EXPECT_TRUE(model.preparing());
    EXPECT_EQ(model.inlineText(), "Getting your files ready for smarter context…");
    EXPECT_FALSE(model.canRemove()) << "removal belongs to the device view";
}

namespace {

// A GGUF file of version 3 naming its architecture and vector length, padded to `size`.
QByteArray embeddingGguf(uint32_t length, int size = 256) {
    // Writes the smallest header that names a vector length: the magic, a version, two counts and
    // two key-value pairs. There are no tensors, so it can be inspected but holds no weights.
    QByteArray out("GGUF");
    // Appends the value's bytes as they lie in memory. The width written is that of the argument's
    // type, hence the explicit casts at each call. GGUF is little-endian, so the result is right
    // on a little-endian host.
    auto put = [&out](auto value) { out.append(reinterpret_cast<const char *>(&value), sizeof(value)); };
    auto text = [&](const QByteArray &s) {
        // GGUF strings are a 64-bit length followed by the bytes, with no terminator.
        put(uint64_t(s.size()));
        out.append(s);
    };
    put(uint32_t(3));
    put(uint64_t(0));
    // The number of key-value pairs that follow. It has to be changed together with them, or a
    // reader stops early or runs into the padding.
    put(uint64_t(2));
    text("general.architecture");
    // Type 8 marks a string value and type 4, further down, an unsigned 32-bit one; a reader needs
    // the type to know how many bytes to take.
    put(uint32_t(8));
    text("gemma-embedding");
    // The key begins with the architecture named just above, so the two have to change together.
    text("gemma-embedding.embedding_length");
    put(uint32_t(4));
    put(length);
    // The header takes 127 bytes, so 129 zeros follow at the default size. A size below 127 would
    // leave no room for it.
    out.append(QByteArray(size - out.size(), '\0'));
    return out;
}

}  // namespace

// A model file whose vectors are not 768 numbers long is refused, and the status says why; the
// right file is taken.
TEST(EmbeddingServiceAcquisition, AFileOfAnotherVectorLengthIsRefusedAndTheStatusSaysWhy) {
    for (const uint32_t length : {1024u, 768u}) {
        SCOPED_TRACE(length);
        // The fixture derives the catalogue's digest and size from these same bytes, so both files
        // pass those checks and only the vector length separates them.
        ServiceFixture f(embeddingGguf(length));
        EmbeddingSpeedTestService qualification;
        EmbeddingStatusTwin::Script env;
        env.embeddings = [&f] { return f.service.get(); };
        env.qualification = [&qualification] { return &qualification; };
        env.currentUid = [] { return QStringLiteral("u1"); };
        EmbeddingStatusModel model(env);
        // Capturing has to begin before the download, as the refusal is logged while it runs.
        rozi::test::ScopedLogCapture logs;
        const bool taken = f.downloadForDevice();
        if (length == 768) {
            EXPECT_TRUE(taken);
            EXPECT_EQ(f.service->refusedModelDimensions(), std::nullopt);
            EXPECT_TRUE(f.service->hasModelFile());
            continue;
        }
        EXPECT_FALSE(taken);
        EXPECT_EQ(f.service->downloadState(), EmbeddingDownloadState::failed);
        EXPECT_FALSE(f.service->hasModelFile());
        EXPECT_EQ(f.service->refusedModelDimensions(), 1024);
        EXPECT_EQ(f.runtime->loads, 0) << "the refused file is never loaded";
        EXPECT_EQ(model.status(), "failed");
        EXPECT_TRUE(model.failureText().contains("1024")) << model.failureText().toStdString();
        EXPECT_TRUE(logs->contains(QStringLiteral("[Embedding] The model file is refused: its vectors have 1024 numbers, not 768")));
    }
}
