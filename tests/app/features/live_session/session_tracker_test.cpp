// The live session's cloud document: start fields, the 30-second refresh, pauses, the end values,
// the marks on the user document, and the transcript writes with their write circuit.
#include "live_session_fixture.h"

#include "core/transcript/transcript_normalizer.h"

using namespace rozi::test;
using firebase::Map;
using firebase::Timestamp;
using firebase::Value;
using Json = nlohmann::ordered_json;

namespace {

// Each test gets one device, "a", whose tracker runs on the test's clock against the fixture's
// cloud. Tests that need a fresh device assign `a` again. Offsets in seconds count from
// startOfTest(), so an expected timestamp can be worked out by hand.
struct SessionTrackerCloud : LiveSessionCloud {
    std::unique_ptr<Device> a;
    void SetUp() override {
        LiveSessionCloud::SetUp();
        a = device("a");
    }
    // Starts a session and returns its id. The id is prepared and read before startSession() runs,
    // because the wait that follows has to know which document to look for. After that wait a
    // caller may read the session document straight away.
    QString start(SessionTracker::StartInputs inputs = {}, bool admission = true) {
        a->tracker->prepareSessionId(admission);
        const QString id = a->tracker->getSessionId();
        runTask(a->tracker->startSession(std::move(inputs)));
        EXPECT_TRUE(waitFor([&] { return sessionDocument(id).has_value(); }));
        return id;
    }
    QDateTime at(int seconds) const { return startOfTest().addSecs(seconds); }
    // Empty both when the document is missing and when endTime is absent or not a timestamp, so a
    // polling caller simply goes on waiting in either case.
    std::optional<QDateTime> endTimeOf(const QString &id) {
        auto doc = sessionDocument(id);
        if (!doc) return std::nullopt;
        auto t = doc->value(u"endTime").toTimestamp();
        return t ? std::optional<QDateTime>(t->toDateTime()) : std::nullopt;
    }
    // Moves to `seconds` after the start and waits for the refresh written at that moment.
    void refreshAt(const QString &id, int seconds) {
        // advanceSeconds() takes a step while `seconds` is an offset from the start, so the time
        // already gone is taken off: at 40 s, a call with 60 steps 20 s. The target must not lie
        // before the current moment.
        advanceSeconds(int(seconds - startOfTest().secsTo(Clock::instance().now())));
        // Comparing with the exact moment tells this refresh from an earlier one: after the
        // refresh at 30 s endTime already has a value, but not the one for 60 s.
        const bool refreshed = waitFor([&] { return endTimeOf(id) == at(seconds); });
        if (!refreshed)
            for (const auto &b : logs->breadcrumbs) std::cerr << "LOGGED " << b.message.toStdString() << "\n";
        EXPECT_TRUE(refreshed) << "pending " << a->app->firestore().pendingWriteCount() << " no refresh at " << seconds << " s: " << endTimeOf(id).value_or(QDateTime()).toString(Qt::ISODateWithMs).toStdString();
    }
    Json transcriptOf(const QString &id) {
        Json out = Json::array();
        // Needs an existing document, because the optional is read without a check. The elements
        // come back as they are stored, before any normalizing.
        for (const Value &v : sessionDocument(id)->value(u"transcript").array()) out.push_back(v.toString().toStdString());
        return out;
    }
};

}  // namespace

// The App's neighbours of the tracker are required: a tracker made without them is refused.
TEST(SessionTrackerConstruction, IsRefusedWithoutItsNeighbours) {
    EXPECT_THROW(SessionTracker(SessionTrackerEnvironment{}), std::invalid_argument);
}

// The timeline is start at 0 s, refresh at 30, pause at 40, refresh at 60, resume at 70 and end at
// 91. The active time is 91 - 30 = 61 s, one second into a second minute, so the final duration is
// 2.
TEST_F(SessionTrackerCloud, RefreshesEveryThirtySecondsAlsoWhilePausedAndEndsWithActiveMinutes) {
    const QString id = start();
    // A copy taken before the clock moves, so the checks see the start's own fields and nothing
    // that a refresh added.
    const Map started = *sessionDocument(id);
    EXPECT_EQ(started.value(u"userId").toString(), uid);
    EXPECT_EQ(started.value(u"deviceId").toString(), "install-a");
    EXPECT_EQ(started.value(u"appVersion").toString(), "1.2.3+45");
    EXPECT_EQ(started.value(u"appPlatform").toString(), "macOS");
    EXPECT_EQ(started.value(u"startTime").toTimestamp(), Timestamp::fromDateTime(at(0)));
    EXPECT_TRUE(started.value(u"transcript").isArray());
    EXPECT_TRUE(started.value(u"cloudSyncEnabled").toBool());
    // A start leaves endTime out and the refreshes write it, which is what lets refreshAt() take
    // it as the sign that one has arrived.
    EXPECT_FALSE(started.contains(u"endTime"));

    refreshAt(id, 30);
    EXPECT_EQ(sessionDocument(id)->value(u"duration"), Value(1));
    EXPECT_EQ(sessionDocument(id)->value(u"isPaused"), Value(false));

    advanceSeconds(10);
    a->tracker->markPaused(Clock::instance().now());  // paused at 40 s
    // Steps from 40 s to 60 s with the pause running. A timer that stopped with the pause would
    // leave endTime at 30 s, and the wait would fail.
    refreshAt(id, 60);
    Map paused = *sessionDocument(id);
    EXPECT_EQ(paused.value(u"isPaused"), Value(true));
    EXPECT_EQ(paused.value(u"pausedAt").toTimestamp(), Timestamp::fromDateTime(at(40)));
    EXPECT_EQ(paused.value(u"duration"), Value(1)) << "40 active seconds while the pause runs";

    advanceSeconds(10);
    runTask(a->tracker->setPausedState());  // 30 s of pause ended at 70 s; the timer restarts
    // totalPausedTime is kept in milliseconds: 70 s - 40 s gives 30,000.
    ASSERT_TRUE(waitFor([&] { return sessionDocument(id)->value(u"totalPausedTime") == Value(qint64(30'000)); }));
    EXPECT_TRUE(sessionDocument(id)->value(u"pausedAt").isNull());
    // Ended at 91 s: 61 active seconds.
    advanceSeconds(21);
    runTask(a->tracker->endSession());
    // Read without polling: once the task of endSession() is done, its values are in the document.
    const Map ended = *sessionDocument(id);
    EXPECT_EQ(ended.value(u"duration"), Value(2));
    EXPECT_EQ(ended.value(u"endTime").toTimestamp(), Timestamp::fromDateTime(at(91)));
    EXPECT_EQ(ended.value(u"isPaused"), Value(false));
    // The end also clears the tracker's own state. A timer left running would go on refreshing a
    // document that has already ended.
    EXPECT_TRUE(a->tracker->currentSessionId().isEmpty());
    EXPECT_FALSE(a->tracker->isUpdateTimerRunning());
    EXPECT_TRUE(logs->contains("Ended session with ID: " + id));
}

// Duration is the active time divided by 60 and rounded up: 0 s gives 0, 30 s and 60 s give 1, 61
// s gives 2. The pair 60 and 61 fixes the edge, and the zero case shows that an immediate end does
// not count as a minute.
TEST_F(SessionTrackerCloud, DurationRoundsActiveSecondsUpToMinutesAndExcludesARunningPause) {
    struct Case {
        int activeSeconds;
        int pausedAtEnd;  // a pause still running at the end
        qint64 minutes;
    };
    for (const Case c : {Case{0, 0, 0}, Case{30, 0, 1}, Case{60, 0, 1}, Case{61, 0, 2}, Case{61, 20, 2}}) {
        // The sessions follow one another on the same device, which works because each case ends
        // its own session before the next start.
        const QString id = start();
        advanceSeconds(c.activeSeconds);
        if (c.pausedAtEnd) {
            a->tracker->markPaused(Clock::instance().now());
            advanceSeconds(c.pausedAtEnd);
        }
        runTask(a->tracker->endSession());
        const Map ended = *sessionDocument(id);
        EXPECT_EQ(ended.value(u"duration"), Value(c.minutes)) << c.activeSeconds << " s active";
        // Ending does not resolve a running pause: the document stays marked as paused and keeps
        // pausedAt. A session resumed before its end is written as not paused.
        EXPECT_EQ(ended.value(u"isPaused"), Value(c.pausedAtEnd > 0));
        if (c.pausedAtEnd) {
            EXPECT_TRUE(ended.value(u"pausedAt").toTimestamp().has_value());
        }
    }
}

TEST_F(SessionTrackerCloud, CloudSyncOnMarksTheUserDocumentAndTheEndClearsIt) {
    const QString id = start();
    // start() waits for the session document alone, so the mark on the user document needs a wait
    // of its own.
    ASSERT_TRUE(waitFor([&] { return userDocument()->value(u"activeSessionId").toString() == id; }));
    const Map marked = *userDocument();
    const Map device = marked.value(u"activeSessionDevice").map();
    EXPECT_EQ(device.value(u"deviceId").toString(), "install-a");
    EXPECT_EQ(device.value(u"deviceType").toString(), "Ada's MacBook");
    EXPECT_EQ(device.value(u"platform").toString(), "macOS");
    EXPECT_TRUE(marked.value(u"activeSessionSetTime").toTimestamp().has_value());
    // The two kinds of mark exclude each other: the activeSession fields are used with cloud sync
    // on, sessionLock with it off.
    EXPECT_FALSE(marked.contains(u"sessionLock"));

    runTask(a->tracker->endSession());
    // Polls activeSessionDevice because activeSessionId is set to null rather than removed;
    // waiting for that key to vanish would time out.
    ASSERT_TRUE(waitFor([&] { return !userDocument()->contains(u"activeSessionDevice"); }));
    const Map cleared = *userDocument();
    EXPECT_TRUE(cleared.contains(u"activeSessionId"));
    EXPECT_TRUE(cleared.value(u"activeSessionId").isNull());
    EXPECT_FALSE(cleared.contains(u"activeSessionSetTime"));
}

TEST_F(SessionTrackerCloud, CloudSyncOffWritesOnlyMetadataAndTheStartLockWhichTheEndDeletes) {
    a->cloudSync->enabled = false;
    // Title, notes and topic are filled in on purpose: with empty inputs the absence checks would
    // pass even if the start wrote content.
    SessionTracker::StartInputs inputs;
    inputs.plannedTitle = QStringLiteral("Weekly sync");
    inputs.plannedNotes = QStringLiteral("agenda");
    inputs.sessionType = QStringLiteral("meeting");
    inputs.topicId = QStringLiteral("local_12");
    const QString id = start(inputs, false);
    const Map doc = *sessionDocument(id);
    for (const char *absent : {"transcript", "tempTranscript", "title", "session_notes", "updatedAt", "topicId"})
        EXPECT_FALSE(doc.contains(QString::fromLatin1(absent))) << absent;
    EXPECT_EQ(doc.value(u"sessionType").toString(), "meeting");
    EXPECT_EQ(doc.value(u"cloudSyncEnabled"), Value(false));
    // An ASSERT, because the next lines index both records. The order, title before notes, is
    // checked too.
    ASSERT_EQ(a->keptBack->records.size(), 2u) << "title and notes kept back while sync is off";
    EXPECT_EQ(a->keptBack->records[0].field, SyncOffSessionField::Title);
    EXPECT_EQ(a->keptBack->records[1].field, SyncOffSessionField::Notes);

    ASSERT_TRUE(waitFor([&] { return userDocument()->contains(u"sessionLock"); }));
    const Map lock = userDocument()->value(u"sessionLock").map();
    EXPECT_EQ(lock.value(u"sessionId").toString(), id);
    EXPECT_EQ(lock.value(u"deviceType").toString(), "macOS") << "the lock names the platform, not the label";
    EXPECT_FALSE(userDocument()->contains(u"activeSessionId"));
    // The tracker remembers that the lock is its own. The end relies on this: its own lock is
    // deleted, one of another session is left alone.
    EXPECT_TRUE(a->tracker->startLockHeld());

    refreshAt(id, 30);  // the heartbeat runs with sync off too
    runTask(a->tracker->endSession());
    ASSERT_TRUE(waitFor([&] { return !userDocument()->contains(u"sessionLock"); }));
    EXPECT_FALSE(a->tracker->startLockHeld());
}

TEST_F(SessionTrackerCloud, AnEndDeletesOnlyALockItHoldsAndLogsAVanishedDocument) {
    // Puts a lock of another session in place before the start, so that the end has a foreign lock
    // it could wrongly delete.
    cloud.putDocument("(default)", "users/" + uid,
                      Map{{"sessionLock", Value(Map{{"sessionId", Value("other")}, {"deviceType", Value("macOS")}})}});
    const QString id = start();  // sync on: the active marker, no lock
    ASSERT_TRUE(waitFor([&] { return userDocument()->value(u"activeSessionId").toString() == id; }));
    // The document disappears without the tracker being told, so it still holds a current session
    // and meets the loss when it writes the end.
    cloud.removeDocument("(default)", "users/" + uid + "/sessions/" + id);
    runTask(a->tracker->endSession());
    EXPECT_TRUE(logs->contains("Session with ID: " + id + " no longer exists, skipping update"));
    // The marks on the user document are cleared although the session document is gone; otherwise
    // they would go on naming a session that no longer exists.
    ASSERT_TRUE(waitFor([&] { return !userDocument()->contains(u"activeSessionDevice"); }));
    EXPECT_EQ(userDocument()->value(u"sessionLock").map().value(u"sessionId").toString(), "other");
    EXPECT_FALSE(sessionDocument(id).has_value()) << "the end writes no document of its own";

    // The first end dropped the current session even though its document was missing, so the
    // second one finds nothing to end and logs just that.
    runTask(a->tracker->endSession());
    EXPECT_TRUE(logs->contains("Attempted to end session, but no session was in progress"));
}

// A run killed while it recorded leaves its document live, and the user's marker naming it (the
// start lock with cloud sync off); the next run ends it with the recorded time and clears the mark.
// A marker another session set since stays, and nothing is written for an account that is no
// longer signed in.
TEST_F(SessionTrackerCloud, TheNextRunEndsTheDocumentOfAKilledRun) {
    struct Case {
        const char *name;
        bool syncOn;
        bool markerMovedOn;  // another session of the user has been marked since
        bool signedOut;
        bool ended;
    };
    for (const Case c : {Case{"ended", true, false, false, true}, Case{"marker of another session", true, true, false, true},
                         Case{"sync off", false, false, false, true}, Case{"signed out", true, false, true, false}}) {
        SCOPED_TRACE(c.name);
        a = device("a");
        a->cloudSync->enabled = c.syncOn;
        const QString id = start({}, c.syncOn);
        ASSERT_TRUE(waitFor([&] {
            const Map user = *userDocument();
            // Where the mark lives depends on the switch: activeSessionId at the top level with
            // sync on, sessionLock.sessionId with it off.
            return (c.syncOn ? user.value(u"activeSessionId") : user.value(u"sessionLock").map().value(u"sessionId")).toString() == id;
        }));
        // The clock runs on from case to case, so the target is worked out from the time already
        // gone: a session started 40 s into the test is expected to refresh at 70 s.
        refreshAt(id, int(startOfTest().secsTo(Clock::instance().now())) + 30);
        const std::optional<QDateTime> heartbeat = endTimeOf(id);
        // Lets pending writes through before the device is destroyed, so the heartbeat read above
        // is what the killed run really leaves behind.
        settleWrites();
        a.reset();  // killed: nothing ends the session
        if (c.markerMovedOn)
            cloud.putDocument("(default)", "users/" + uid, Map{{"activeSessionId", Value("newer")}});

        auto next = device("next");
        next->cloudSync->enabled = c.syncOn;
        if (c.signedOut) runTask(next->app->auth().signOut());
        // Moves the clock past the heartbeat. Without this step the new endTime would equal the
        // old one, and the checks could not tell an ended document from an untouched one.
        advanceSeconds(10);
        // The recorded length comes from the caller and not from the document: 75 s round up to 2
        // minutes, while the last heartbeat was written 30 s after the start.
        runTask(next->tracker->endSessionLeftByGoneRun(id, std::chrono::seconds(75)));
        settleWrites();
        const Map doc = *sessionDocument(id);
        if (c.ended) {
            EXPECT_EQ(doc.value(u"duration"), Value(2)) << "75 recorded seconds";
            EXPECT_EQ(doc.value(u"isPaused"), Value(false));
            EXPECT_TRUE(doc.value(u"pausedAt").isNull());
            // The end time is the moment of this clean-up, 10 s after the last heartbeat.
            EXPECT_EQ(endTimeOf(id), Clock::instance().now());
            EXPECT_TRUE(logs->contains("Ended session left by an earlier run with ID: " + id));
        } else {
            EXPECT_EQ(endTimeOf(id), heartbeat) << "left as the killed run wrote it";
        }
        // Four outcomes: a marker that has moved on is kept, an own lock is deleted, an own marker
        // is cleared, and a signed-out run changes nothing.
        const Map user = *userDocument();
        if (c.markerMovedOn) {
            EXPECT_EQ(user.value(u"activeSessionId").toString(), "newer");
        } else if (c.ended && !c.syncOn) {
            EXPECT_FALSE(user.contains(u"sessionLock"));
        } else if (c.ended) {
            EXPECT_TRUE(user.value(u"activeSessionId").isNull());
            EXPECT_FALSE(user.contains(u"activeSessionDevice"));
            EXPECT_FALSE(user.contains(u"activeSessionSetTime"));
        } else {
            EXPECT_EQ(user.value(u"activeSessionId").toString(), id);
        }
        // Puts a plain user document back, so that no mark of this case reaches the next one.
        cloud.putDocument("(default)", "users/" + uid, Map{{"email", Value("ada@example.com")}});
    }
}

// The id of a killed run's session names one document under the user's sessions: anything that
// would address another path (a separator, a dot segment, a reserved id) is refused unwritten.
TEST_F(SessionTrackerCloud, AKilledRunsIdThatNamesAnotherPathIsRefused) {
    cloud.putDocument("(default)", "users/" + uid, Map{{"email", Value("ada@example.com")}});
    // The whole document is kept for comparison, so a write to any of its fields shows up, not
    // just one to the marks.
    const Map before = *userDocument();
    for (const char *id : {"", "  ", "a/b", ".", "..", "__x__"}) {
        SCOPED_TRACE(id);
        runTask(a->tracker->endSessionLeftByGoneRun(QString::fromLatin1(id), std::chrono::seconds(75)));
        settleWrites();
        EXPECT_EQ(*userDocument(), before);
        EXPECT_FALSE(logs->contains(QStringLiteral("Ended session left by an earlier run with ID: ") + QString::fromLatin1(id)));
    }
}

TEST_F(SessionTrackerCloud, AStartWhileAnUnpreparedSessionRunsEndsItFirst) {
    const QString first = start();
    advanceSeconds(5);
    // No prepareSessionId() here, so the new id is known only once startSession() has run and is
    // read from the tracker.
    const QString second = [&] {
        runTask(a->tracker->startSession({}));
        return a->tracker->currentSessionId();
    }();
    EXPECT_NE(first, second);
    EXPECT_TRUE(logs->contains("Attempting to start a new session while one is in progress"));
    // No refresh has run after 5 s, so this endTime can only come from the end that the second
    // start caused.
    EXPECT_EQ(endTimeOf(first), at(5));
    ASSERT_TRUE(waitFor([&] { return sessionDocument(second).has_value(); }));
}

TEST_F(SessionTrackerCloud, AppendedChunksKeepRepeatsAndReadBackAsWhatWasSaid) {
    const QString id = start();
    for (const char *chunk : {"Okay.", "Next item.", "Okay."}) runTask(a->tracker->updateTranscript(chunk, false));
    runTask(a->tracker->updateTranscript("interim words", true));  // not final: nothing is written
    const Json transcript = transcriptOf(id);
    // Two of the three chunks are the same text. An append that merged equal elements, as an array
    // union does, would leave 2.
    ASSERT_EQ(transcript.size(), 3u) << transcript.dump();
    EXPECT_EQ(normalizeTranscript(transcript), "Okay. Next item. Okay.");

    // A replacement starts the written elements again; a later equal chunk still shows up.
    runTask(a->tracker->replaceLiveTranscript(id, "Okay."));
    // The replacement left one element with this same text; the append must make it two.
    runTask(a->tracker->updateTranscript("Okay.", false));
    EXPECT_EQ(transcriptOf(id).size(), 2u);
    EXPECT_EQ(normalizeTranscript(transcriptOf(id)), "Okay. Okay.");
}

TEST_F(SessionTrackerCloud, ContentGateFollowsTheAdmissionTheSwitchAndTheStoreDecision) {
    struct Case {
        bool admission;
        bool switchOn;
        bool liveSession;  // false: a stored session not live
        bool storeAnswer;
        bool written;
        bool storeAsked;
    };
    // In turn: a live session with admission and switch is written without asking the store, even
    // though the store would refuse; the switch off blocks it; a missing admission blocks it; and
    // for an ended session the store alone decides, even against a missing admission.
    for (const Case c : {Case{true, true, true, false, true, false}, Case{true, false, true, true, false, false},
                         Case{false, true, true, true, false, false}, Case{false, true, false, true, true, true}}) {
        a = device(QString("gate%1%2%3").arg(c.admission).arg(c.switchOn).arg(c.liveSession));
        const QString id = start({}, c.admission);
        // Set after the start, so the switch is still at the device's initial value when the
        // session begins and the case tests the write, not the start.
        a->cloudSync->enabled = c.switchOn;
        a->mayUploadAnswer = c.storeAnswer;
        if (!c.liveSession) runTask(a->tracker->endSession());
        runTask(a->tracker->replaceLiveTranscript(id, "hello"));
        // One element means that the replacement was stored. An empty array and a missing field
        // both count as not written.
        const bool written = sessionDocument(id)->value(u"transcript").array().size() == 1;
        EXPECT_EQ(written, c.written) << c.admission << c.switchOn << c.liveSession;
        EXPECT_EQ(!a->mayUploadAsked.empty(), c.storeAsked);
        EXPECT_FALSE(a->tracker->hasTranscriptSyncError(id, uid)) << "a refused gate touches no counter";
    }
}

TEST_F(SessionTrackerCloud, AnAppendCrossingTheFieldLimitTripsOnceAndIsNeverSent) {
    const QString id = start();
    a->tracker->setTranscriptCircuitEngineId("nemotron");
    // Leaves room for 10 more bytes, so this append still passes.
    const QString big(SessionTracker::kFieldLimitBytes - 10, QLatin1Char('a'));
    runTask(a->tracker->updateTranscript(big, false));
    EXPECT_FALSE(a->tracker->hasTranscriptSyncError(id, uid));
    // The text is 17 bytes long, as "é" takes two in UTF-8, and only 10 are left.
    runTask(a->tracker->updateTranscript("é and more words", false));  // crosses the limit in bytes
    runTask(a->tracker->updateTranscript("x", false));                  // tripped: refused silently
    EXPECT_TRUE(a->tracker->hasTranscriptSyncError(id, uid));
    // The error is kept per session and user, so asking with an empty user id finds none.
    EXPECT_FALSE(a->tracker->hasTranscriptSyncError(id, QString()));
    EXPECT_EQ(transcriptOf(id).size(), 1u);

    // Two appends were refused, but the trip is reported once: one event and one breadcrumb.
    ASSERT_EQ(health->count("event"), 1);
    ASSERT_EQ(health->count("breadcrumb"), 1);
    const Json &data = health->sent.back().data;
    EXPECT_EQ(health->sent.back().message, "session_health.transcript_write_circuit_tripped");
    EXPECT_EQ(data["shape"], "append");
    EXPECT_EQ(data["count"], 2);
    EXPECT_EQ(data["limit"], SessionTracker::kFieldLimitBytes);
    EXPECT_EQ(data["engineId"], "nemotron");
    EXPECT_EQ(data["kind"], "transcript_write_circuit_tripped");
    int tripLines = 0;
    for (const auto &b : logs->breadcrumbs) tripLines += b.message.startsWith("[TranscriptWriteCircuit] tripped (sessionHash=");
    EXPECT_EQ(tripLines, 1);

    // A fresh start of the same key closes the circuit again.
    runTask(a->tracker->endSession());
    EXPECT_TRUE(a->tracker->hasTranscriptSyncError(id, uid)) << "the trip outlives the end of the session";
}

TEST_F(SessionTrackerCloud, GuardsMeasureUtf8BytesAtTheExactLimitsAndTheCombinedLimit) {
    struct Case {
        const char *name;
        qint64 transcriptBytes;
        std::optional<qint64> segmentBytes;  // approximate JSON size of the turn list
        bool skipped;
        const char *shape;
    };
    // `bytes` must be at least 10; a smaller value would wrap around to a huge string length.
    const auto turnsOf = [](qint64 bytes) {
        // One turn whose JSON text is `bytes` long: [{"t":"…"}] is 10 bytes plus the text.
        return Json::array({Json{{"t", std::string(std::size_t(bytes - 10), 'b')}}});
    };
    // 600,000 + 383,040 = 983,040 bytes is the combined limit and still passes; one byte more
    // trips it. Each part alone is well below the field limit, so only the sum can be the cause.
    // The expected shape tells which of the three checks refused the write.
    for (const Case c : {Case{"field limit passes", SessionTracker::kFieldLimitBytes, std::nullopt, false, ""},
                         Case{"one byte over", SessionTracker::kFieldLimitBytes + 1, std::nullopt, true, "preflightTranscript"},
                         Case{"combined at the limit", 600'000, 383'040, false, ""},
                         Case{"combined one over", 600'001, 383'040, true, "preflightCombined"},
                         Case{"segments over", 10, SessionTracker::kFieldLimitBytes + 1, true, "preflightSegments"}}) {
        // Each case counts its own events. Without the clear, the second case that trips would
        // also count the event of the first.
        health->sent.clear();
        SessionHealthTelemetry::beginSession();
        // Errors are kept per session, so a key of its own keeps an earlier case's trip from
        // showing up here.
        const QString session = QString("s-%1").arg(c.name);
        const std::optional<Json> segments = c.segmentBytes ? std::optional<Json>(turnsOf(*c.segmentBytes)) : std::nullopt;
        // Asks the guard directly: no session is started, and the sizes come from the arguments
        // alone.
        const bool skip = a->tracker->shouldSkipCloudTranscriptWrite(session, QString(c.transcriptBytes, QLatin1Char('a')),
                                                                     segments, uid);
        EXPECT_EQ(skip, c.skipped) << c.name;
        EXPECT_EQ(a->tracker->hasTranscriptSyncError(session, uid), c.skipped) << c.name;
        if (c.skipped) {
            ASSERT_EQ(health->count("event"), 1) << c.name;
            EXPECT_EQ(health->sent.back().data["shape"], c.shape) << c.name;
        }
    }
    // Non-Latin text counts in bytes: 349,496 three-byte characters are 1,048,488 bytes.
    EXPECT_TRUE(a->tracker->shouldSkipCloudTranscriptWrite("cjk", QString(349'496, QChar(0x4E2D)), std::nullopt, uid));
    // An empty segment list passes and resets the stored segment size.
    EXPECT_FALSE(a->tracker->shouldSkipCloudTranscriptWrite("empty", QString("x"), Json::array(), uid));
}

TEST_F(SessionTrackerCloud, SegmentsAndSpeakerMapAreWrittenTogetherAndCountTowardsTheCombinedLimit) {
    const QString id = start();
    const Json turns = Json::array({Json{{"speaker", "S1"}, {"text", "Hello there"}, {"start", 0.5}}});
    runTask(a->tracker->updateTranscriptSegments(turns, id, Map{{"S1", Value("Ada")}}));
    const Map doc = *sessionDocument(id);
    ASSERT_EQ(doc.value(u"transcriptSegments").array().size(), 1u);
    EXPECT_EQ(doc.value(u"transcriptSegments").array()[0].map().value(u"start"), Value(0.5));
    EXPECT_EQ(doc.value(u"speakerMap").map().value(u"S1").toString(), "Ada");

    // With segments stored, an append that makes both fields too large together trips "appendCombined".
    const QString big(SessionTracker::kCombinedLimitBytes, QLatin1Char('a'));
    // The text alone is exactly at the combined limit and below the field limit. The tracker still
    // counts the segments written before, and they push the sum over.
    runTask(a->tracker->updateTranscript(big, false));
    ASSERT_EQ(health->count("event"), 1);
    EXPECT_EQ(health->sent.back().data["shape"], "appendCombined");
}

TEST_F(SessionTrackerCloud, ResetForgetsEverythingAndWritesNothing) {
    const QString id = start();
    // Waits until the start's own writes are through. One still pending would be recorded below
    // and taken for a write made after the reset.
    ASSERT_TRUE(waitFor([&] {
        return userDocument()->value(u"activeSessionId").toString() == id && a->app->firestore().pendingWriteCount() == 0;
    }));
    cloud.recordRequests();
    runTask(a->tracker->resetUserData());
    EXPECT_TRUE(a->tracker->currentSessionId().isEmpty());
    EXPECT_FALSE(a->tracker->isUpdateTimerRunning());
    // The admission captured for this session is forgotten as well, so nothing left over from it
    // can admit a later upload.
    EXPECT_FALSE(a->tracker->capturedUploadAdmission(uid, id).has_value());
    // One second beyond the refresh interval: a timer that survived the reset would have written
    // by now.
    advanceSeconds(31);
    // Firestore writes go out as commit requests, so one such request after the reset is a
    // failure; its body is printed to show what was written.
    for (const auto &r : cloud.requestsTo(":commit")) ADD_FAILURE() << "written after the reset: " << r.body.toStdString();
}

