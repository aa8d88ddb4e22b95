// The reconciler on virtual time: plans, the circuit breaker, debounce, cooldown, retries,
// microphone failover and the system-audio failure pause.
#include "capture_reconciler.h"
#include "system_log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace zuv {
namespace {

// ---- computePlan ----

ActualAudioState healthy() {
    // Baseline for the plan table and the reconciler fixture: microphone 10 and output 20 are in
    // use, both are the system defaults, and sound flows on both sides. A test then changes only
    // the fields it is about, and the plan or the delegate calls that follow can be put down to
    // that change. Input 11 is a second device to move to.
    ActualAudioState a;
    a.micRunning = true;
    a.activeMicrophoneID = 10;
    a.micAudioFlowing = true;
    a.systemAudioRunning = true;
    a.systemAudioFlowing = true;
    a.systemFormatValid = true;
    a.activeOutputDeviceID = 20;
    a.systemDefaultInputID = 10;
    a.systemDefaultOutputID = 20;
    a.availableInputDevices = {10, 11};
    return a;
}

struct PlanCase {
    const char *name;
    // In order: microphone ID, system audio wanted, capturing, muted. ID 0 follows the system
    // default input, so {0, true, true, true} is a muted session with system audio on the default
    // microphone.
    DesiredAudioState desired;
    // Applied to a fresh healthy() state, so a row lists only what differs from it.
    std::function<void(ActualAudioState &)> edit;
    ReconciliationPlan want;
};

// A denied permission is not worth a restart: with this error set, the stopped microphone in the
// last row that uses it still gives no action.
const ReconcilerAudioError kDenied{ReconcilerAudioError::Kind::PermissionDenied, ""};

// Neighbouring rows show where a decision turns. With the output moved from 20 to 21, running
// system audio asks for restartBoth; stopped system audio needs only its own restart, unless input
// and output are coupled, which brings back restartBoth. Wanted microphone 42 is not among the
// inputs 10 and 11, so its restart carries true, the flag for using the default.
const PlanCase kPlanCases[] = {
    {"not_capturing_nothing_running", {0, true, false, false},
     [](ActualAudioState &a) { a.micRunning = a.systemAudioRunning = false; }, ReconciliationPlan::noAction()},
    {"not_capturing_system_running", {0, true, false, false}, [](ActualAudioState &a) { a.micRunning = false; },
     ReconciliationPlan::stopAll()},
    {"muted_system_healthy_mic_stopped", {0, true, true, true}, [](ActualAudioState &a) { a.micRunning = false; },
     ReconciliationPlan::noAction()},
    {"muted_default_output_moved", {0, true, true, true},
     [](ActualAudioState &a) { a.micRunning = false; a.systemDefaultOutputID = 21; },
     ReconciliationPlan::restartSystemAudio()},
    {"muted_output_moved_alternate_clock", {0, true, true, true},
     [](ActualAudioState &a) { a.micRunning = false; a.systemDefaultOutputID = 21; a.isUsingAlternateClockSource = true; },
     ReconciliationPlan::noAction()},
    {"default_mic_no_system_wanted", {0, false, true, false}, [](ActualAudioState &) {}, ReconciliationPlan::noAction()},
    {"other_input_no_system_wanted", {0, false, true, false}, [](ActualAudioState &a) { a.activeMicrophoneID = 11; },
     ReconciliationPlan::restartMic(false)},
    {"wanted_mic_missing_system_healthy", {42, true, true, false}, [](ActualAudioState &) {},
     ReconciliationPlan::restartMic(true)},
    {"wanted_mic_missing_system_stopped", {42, true, true, false},
     [](ActualAudioState &a) { a.systemAudioRunning = false; }, ReconciliationPlan::restartBoth()},
    {"output_moved_system_running", {0, true, true, false}, [](ActualAudioState &a) { a.systemDefaultOutputID = 21; },
     ReconciliationPlan::restartBoth()},
    {"output_moved_system_stopped_uncoupled", {0, true, true, false},
     [](ActualAudioState &a) { a.systemDefaultOutputID = 21; a.systemAudioRunning = false; },
     ReconciliationPlan::restartSystemAudio()},
    {"output_moved_system_stopped_coupled", {0, true, true, false},
     [](ActualAudioState &a) { a.systemDefaultOutputID = 21; a.systemAudioRunning = false; a.inputOutputCoupled = true; },
     ReconciliationPlan::restartBoth()},
    {"mic_denied_but_muted", {0, true, true, true}, [](ActualAudioState &a) { a.lastMicError = kDenied; },
     ReconciliationPlan::noAction()},
    {"mic_denied_not_muted", {0, true, true, false},
     [](ActualAudioState &a) { a.lastMicError = kDenied; a.micRunning = false; }, ReconciliationPlan::noAction()},
    {"system_not_flowing_mic_fine", {0, true, true, false}, [](ActualAudioState &a) { a.systemAudioFlowing = false; },
     ReconciliationPlan::restartSystemAudio()},
    {"mic_not_flowing_system_fine", {0, true, true, false}, [](ActualAudioState &a) { a.micAudioFlowing = false; },
     ReconciliationPlan::restartMic(false)},
};

class ZuvezirozComputePlan : public ::testing::TestWithParam<PlanCase> {};

TEST_P(ZuvezirozComputePlan, ChoosesThePlan) {
    const auto &c = GetParam();
    ActualAudioState a = healthy();
    c.edit(a);
    // Compared as text, so that a mismatch prints both plans.
    EXPECT_EQ(ReconciliationEngine::computePlan(c.desired, a).description(), c.want.description());
}

INSTANTIATE_TEST_SUITE_P(Zuveziroz, ZuvezirozComputePlan, ::testing::ValuesIn(kPlanCases),
                         [](const auto &info) { return std::string(info.param.name); });

struct CandidateCase {
    const char *name;
    std::set<uint32_t> failed;
    std::vector<uint32_t> available;
    // Counts only if it is also in the available list: 3 wins although it comes last there, while
    // 9 is absent and the first usable entry, 7, is taken.
    uint32_t builtIn;
    // Empty when nothing is left. ID 0 is passed over like a failed device, so {5, 0, 7, 3} with
    // 5, 7 and 3 failed has no candidate.
    std::optional<uint32_t> want;
};

class ZuvezirozNextCandidate : public ::testing::TestWithParam<CandidateCase> {};

TEST_P(ZuvezirozNextCandidate, PicksBuiltInFirstThenListOrder) {
    const auto &c = GetParam();
    EXPECT_EQ(MicFallbackPolicy::nextCandidate(c.failed, c.available, c.builtIn), c.want);
}

INSTANTIATE_TEST_SUITE_P(Zuveziroz, ZuvezirozNextCandidate,
                         ::testing::Values(CandidateCase{"built_in_wins", {5}, {5, 0, 7, 3}, 3, 3u},
                                           CandidateCase{"built_in_absent", {5}, {5, 0, 7, 3}, 9, 7u},
                                           CandidateCase{"all_failed", {5, 7, 3}, {5, 0, 7, 3}, 3, std::nullopt},
                                           CandidateCase{"empty_list", {}, {}, 3, std::nullopt}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(ZuvezirozMicStartCompletion, CancelFiresOnce) {
    int calls = 0;
    std::optional<CaptureError> got;
    MicStartCompletion c([&](std::optional<CaptureError> e) { ++calls; got = e; });
    c.cancel();
    c.cancel();
    // A success that comes after the cancellation is dropped; the caller keeps the one answer it
    // already has.
    c.complete(std::nullopt);
    EXPECT_EQ(calls, 1);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->code, "CAPTURE_CANCELLED");
    EXPECT_EQ(got->message, "Capture start cancelled");
}

// ---- RealStateProbe ----

class CountingSource : public StateProbeDataSource {
public:
    // Only the first probe method adds to this, so it counts whole probe runs rather than single
    // reads.
    int reads = 0;
    // Changed during the test to tell a cached answer, 7, from a fresh one, 8.
    uint32_t mic = 7;
    bool probeIsMicCapturing() override { ++reads; return true; }
    uint32_t probeActiveMicrophoneID() override { return mic; }
    bool probeMicAudioFlowing() override { return true; }
    bool probeIsSystemAudioCapturing() override { return false; }
    bool probeSystemAudioFlowing() override { return false; }
    bool probeSystemFormatValid() override { return true; }
    uint32_t probeActiveOutputDeviceID() override { return 0; }
    uint32_t probeSystemDefaultInputID() override { return 7; }
    uint32_t probeSystemDefaultOutputID() override { return 3; }
    std::set<uint32_t> probeAvailableInputDevices() override { return {7}; }
    bool probeInputOutputCoupled() override { return false; }
    bool probeIsUsingFallbackClockDevice() override { return false; }
    bool probeIsUsingAlternateClockSource() override { return false; }
};

TEST(ZuvezirozStateProbe, WaitersShareTheRunningProbeInArrivalOrder) {
    VirtualDispatcher vd;
    auto main = vd.mainQueue();
    auto probeQueue = vd.makeSerialQueue("com.rozi.stateProbe");
    // Stands in for running a function on the main queue with a time limit. True means it finished
    // in time; the timeout test below passes one that returns false without running anything.
    auto probe = std::make_shared<RealStateProbe>(main, probeQueue, [main](std::function<void()> fn, Ticks) {
        main->sync(fn);
        return true;
    });
    auto source = std::make_shared<CountingSource>();
    probe->setDataSource(source);
    std::vector<std::pair<int, uint32_t>> answers;
    probe->queryActualState([&](const ActualAudioState &a) { answers.push_back({1, a.activeMicrophoneID}); });
    probe->queryActualState([&](const ActualAudioState &a) { answers.push_back({2, a.activeMicrophoneID}); });
    probe->queryActualState([&](const ActualAudioState &a) { answers.push_back({3, a.activeMicrophoneID}); });
    // Nothing has run up to here, so the three queries are all waiting when the one probe starts.
    vd.runUntilIdle();
    ASSERT_EQ(answers.size(), 3u);
    EXPECT_EQ(answers[0].first, 1);
    EXPECT_EQ(answers[1].first, 2);
    EXPECT_EQ(answers[2].first, 3);
    EXPECT_EQ(source->reads, 1);

    // With a cache, a query during a running probe is answered from it; after invalidation it waits.
    source->mic = 8;
    answers.clear();
    // Starts a new probe and waits for its result, although a cached state exists. The next query
    // finds this probe running and takes the cached 7.
    probe->queryActualState([&](const ActualAudioState &a) { answers.push_back({4, a.activeMicrophoneID}); });
    probe->queryActualState([&](const ActualAudioState &a) { answers.push_back({5, a.activeMicrophoneID}); });
    EXPECT_EQ(answers.size(), 1u);  // 5 answered at once from the cache
    EXPECT_EQ(answers[0], std::make_pair(5, 7u));
    probe->invalidateCache();
    // With the cache gone, this query joins the running probe. The source has not been read yet,
    // so both waiters get 8.
    probe->queryActualState([&](const ActualAudioState &a) { answers.push_back({6, a.activeMicrophoneID}); });
    EXPECT_EQ(answers.size(), 1u);
    vd.runUntilIdle();
    ASSERT_EQ(answers.size(), 3u);
    EXPECT_EQ(answers[1], std::make_pair(4, 8u));
    EXPECT_EQ(answers[2], std::make_pair(6, 8u));
}

TEST(ZuvezirozStateProbe, TimeoutGivesIdleState) {
    VirtualDispatcher vd;
    auto main = vd.mainQueue();
    auto probe = std::make_shared<RealStateProbe>(main, vd.makeSerialQueue("probe"),
                                                  [](std::function<void()>, Ticks) { return false; });
    auto source = std::make_shared<CountingSource>();
    probe->setDataSource(source);
    std::optional<ActualAudioState> got;
    probe->queryActualState([&](const ActualAudioState &a) { got = a; });
    vd.runUntilIdle();
    ASSERT_TRUE(got);
    // The source would have reported a running microphone with ID 7; the timed-out probe answers
    // with the idle state instead.
    EXPECT_EQ(*got, ActualAudioState::idle());
}

// ---- The reconciler ----

class ScriptedProbe : public StateProbing {
public:
    ActualAudioState state;
    int invalidations = 0;
    int queries = 0;
    // Answers within the call, so a pass goes from query to plan without further queue steps.
    void queryActualState(std::function<void(const ActualAudioState &)> completion) override {
        ++queries;
        completion(state);
    }
    void invalidateCache() override { ++invalidations; }
};

class RecordingDelegate : public ReconcilerDelegate {
public:
    // Calls are kept in order as text with their arguments, and count() compares whole strings:
    // restartMic(true) and restartMic(false) are different entries.
    std::vector<std::string> calls;
    std::vector<uint32_t> fallbackIDs;
    uint32_t builtIn = 0;
    uint32_t defaultInput = 10;
    bool startInProgress = false;
    std::function<void(uint32_t)> onRestart;  // may report synchronously
    void reconcilerRestartMic(bool useDefault) override {
        calls.push_back(std::string("restartMic(") + (useDefault ? "true" : "false") + ")");
    }
    void coordinatorRestartMic(uint32_t id) override {
        // Names one device. The tests see this call for retries and failovers, while restartMic is
        // the first step of a plan.
        calls.push_back("coordinatorRestartMic(" + std::to_string(id) + ")");
        if (onRestart) onRestart(id);
    }
    void reconcilerRestartSystemAudio() override { calls.push_back("restartSystemAudio"); }
    void reconcilerStopMic() override { calls.push_back("stopMic"); }
    void reconcilerStopSystemAudio() override { calls.push_back("stopSystemAudio"); }
    void reconcilerNotifyMicFailure() override { calls.push_back("notifyMicFailure"); }
    void reconcilerNotifySystemFailure() override { calls.push_back("notifySystemFailure"); }
    void coordinatorNotifyMicFallback(uint32_t from, uint32_t to, const std::string &reason) override {
        calls.push_back("fallback(" + std::to_string(from) + "->" + std::to_string(to) + "," + reason + ")");
    }
    std::vector<uint32_t> automaticFallbackInputDeviceIDs() override { return fallbackIDs; }
    uint32_t builtInInputDeviceID() override { return builtIn; }
    uint32_t defaultInputDeviceID() override { return defaultInput; }
    bool micStartInProgress() override { return startInProgress; }
    bool micRestartPending() override { return false; }
    size_t count(const std::string &c) const { return std::count(calls.begin(), calls.end(), c); }
};

class ZuvezirozReconciler : public ::testing::Test {
protected:
    void SetUp() override {
        // The previous sink is kept because the new one captures this fixture; TearDown puts it
        // back before the fixture goes away.
        previousSink = setSystemLogSink([this](const std::string &l) { logs.push_back(l); });
        scheduler = std::make_shared<DispatchScheduler>(vd, vd.mainQueue(), 1'700'000'000.0);
        probe = std::make_shared<ScriptedProbe>();
        probe->state = healthy();
        delegate = std::make_shared<RecordingDelegate>();
        rec = std::make_shared<AudioCaptureReconciler>(scheduler, probe);
        rec->setDelegate(delegate);
    }
    void TearDown() override { setSystemLogSink(previousSink); }
    // Virtual time runs in ticks of 100 ns, so 0.49 s is 4,900,000 ticks. Tests step just short of
    // a deadline and then just past it.
    void advance(double seconds) { vd.advance(static_cast<Ticks>(seconds * 1e7)); }
    bool logged(const std::string &needle) const {
        return std::any_of(logs.begin(), logs.end(), [&](const std::string &l) { return l.find(needle) != std::string::npos; });
    }
    int passes() const { return rec->reconciliationCount(); }

    VirtualDispatcher vd;
    std::function<void(const std::string &)> previousSink;
    std::vector<std::string> logs;
    std::shared_ptr<DispatchScheduler> scheduler;
    std::shared_ptr<ScriptedProbe> probe;
    std::shared_ptr<RecordingDelegate> delegate;
    std::shared_ptr<AudioCaptureReconciler> rec;
};

TEST_F(ZuvezirozReconciler, EventsAreDebouncedIntoOnePass) {
    // The first argument says whether system audio is wanted, the second which microphone, 0 being
    // the default.
    rec->captureStarted(true, 0);
    advance(6);  // past the start cooldown
    rec->handleEvent("deviceListChanged");
    advance(0.2);
    // The second event starts the 0.5 s wait over. It comes at 6.2 s, so the pass is due at 6.7 s:
    // none at 6.69 s, one at 6.71 s.
    rec->handleEvent("deviceListChanged");
    advance(0.49);
    EXPECT_EQ(passes(), 0);
    advance(0.02);
    EXPECT_EQ(passes(), 1);
    advance(5);
    EXPECT_EQ(passes(), 1);
}

TEST_F(ZuvezirozReconciler, InactiveEventTouchesNothing) {
    rec->handleEvent("deviceListChanged");
    advance(5);
    EXPECT_EQ(passes(), 0);
    // An event outside a session does not even drop the cached state.
    EXPECT_EQ(probe->invalidations, 0);
    EXPECT_TRUE(logged("AudioCaptureReconciler: Ignoring deviceListChanged - not active"));
}

TEST_F(ZuvezirozReconciler, MicEventsWithinCooldownAreIgnored) {
    rec->captureStarted(true, 0);
    // A successful microphone restart ends at t = 1 s.
    advance(1);
    // Input 11 is in use while the default is 10, which makes the next pass ask for a microphone
    // restart.
    probe->state.activeMicrophoneID = 11;
    rec->scheduleReconciliation(0.0);
    advance(0.01);
    ASSERT_EQ(delegate->count("restartMic(false)"), 1u);
    // The first argument is success. With the other flags off this is a plain success, and the
    // cooldown for microphone events counts from here.
    rec->micRestartCompleted(true, false, false, false, false);
    // Back on the default input, so that the pass after the plan finds nothing to repair.
    probe->state.activeMicrophoneID = 10;
    advance(3);
    const int before = passes();
    rec->handleEvent("micFormatChanged(73)");
    EXPECT_TRUE(logged("AudioCaptureReconciler: Ignoring micFormatChanged(73) - within cooldown (3.0s < 5.0s)"));
    // An output change is no microphone event, so the same cooldown does not stop it and its pass
    // follows after the usual 0.5 s.
    rec->handleEvent("defaultOutputDeviceChanged(80)");
    EXPECT_TRUE(logged("AudioCaptureReconciler: Received defaultOutputDeviceChanged(80)"));
    advance(0.6);
    EXPECT_EQ(passes(), before + 1);
}

TEST_F(ZuvezirozReconciler, CircuitBreakerHoldsPassesUntilTheWindowAllowsOne) {
    rec->captureStarted(true, 0);
    // Ten executed plans at t = 0, 5, ..., 45 s (each a stopAll that needs no completion).
    rec->setSelectedMic(0, false);
    for (int i = 0; i < 10; ++i) {
        // Run directly, without a probe, so that exactly ten plans stand in the one-minute window.
        rec->executePlan(ReconciliationPlan::stopAll());
        advance(5);
    }
    // Now t = 50 s.
    const int before = passes();
    rec->scheduleReconciliation(std::nullopt);
    EXPECT_TRUE(logged("AudioCaptureReconciler: CIRCUIT BREAKER - 10 restarts in last minute, pausing"));
    advance(5);  // t = 55
    // Cleared so that the next check proves that the second request was held as well.
    logs.clear();
    rec->scheduleReconciliation(std::nullopt);
    EXPECT_TRUE(logged("CIRCUIT BREAKER"));
    advance(4.99);  // t = 59.99
    EXPECT_EQ(passes(), before);
    // The plan of t = 0 leaves the 60 s window here, nine remain, and the waiting pass may run.
    advance(0.02);  // t = 60.01
    EXPECT_EQ(passes(), before + 1);
    advance(5);
    EXPECT_EQ(passes(), before + 1);  // one resume task only
}

TEST_F(ZuvezirozReconciler, RepeatedPlanWaitsForTheStateToSettle) {
    rec->captureStarted(true, 0);
    probe->state.systemDefaultOutputID = 21;  // output moved, system running: restartBoth
    rec->scheduleReconciliation(0.0);
    advance(0.01);
    EXPECT_EQ(rec->lastPlanSignature(), std::optional<std::string>("restartBoth"));
    // restartBoth goes step by step: stop the microphone, stop system audio, start the microphone,
    // start system audio. Each completion call releases the next step, so the calls must come in
    // this order.
    rec->sequentialStopMicCompleted();
    rec->sequentialStopSystemCompleted();
    delegate->calls.clear();
    rec->micRestartCompleted(true, false, false, false, false);
    ASSERT_EQ(delegate->count("restartSystemAudio"), 1u);
    rec->systemRestartCompleted(true);  // plan completed: signature cleared, pass after 0.3 s
    EXPECT_FALSE(rec->lastPlanSignature());
    advance(0.31);
    // The probe still shows the moved output, so the next pass chooses the same plan again. The
    // cleared signature let it through.
    EXPECT_EQ(rec->lastPlanSignature(), std::optional<std::string>("restartBoth"));
}

TEST_F(ZuvezirozReconciler, PlainFailuresRetryThreeTimesThenFailOver) {
    delegate->fallbackIDs = {41, 55};
    rec->captureStarted(false, 41);
    probe->state.availableInputDevices = {40, 41, 55};
    // Device 40 runs while 41 is wanted and present, so this begins as an ordinary restart and not
    // as a failover.
    probe->state.activeMicrophoneID = 40;  // running, but not the wanted one
    rec->scheduleReconciliation(0.0);
    advance(0.01);
    ASSERT_EQ(delegate->count("restartMic(false)"), 1u);
    EXPECT_EQ(rec->activeRestartDeviceID(), 41u);
    for (int i = 1; i <= 3; ++i) {
        rec->micRestartCompleted(false, false, false, false, false);
        EXPECT_TRUE(logged("AudioCaptureReconciler: Mic restart failed, retry " + std::to_string(i) + "/3"));
        // A retry comes 0.2 s after the failure: not yet at 0.19 s, done at 0.21 s.
        advance(0.19);
        EXPECT_EQ(delegate->count("coordinatorRestartMic(41)"), static_cast<size_t>(i - 1));
        advance(0.02);
        EXPECT_EQ(delegate->count("coordinatorRestartMic(41)"), static_cast<size_t>(i));
    }
    // The fourth failure in a row, with the three retries used up. Device 41 is marked as failed
    // and 55, the only other fallback, is started without a delay.
    rec->micRestartCompleted(false, false, false, false, false);
    EXPECT_EQ(delegate->count("coordinatorRestartMic(55)"), 1u);
    EXPECT_TRUE(rec->failedInputDevices().count(41));
    EXPECT_EQ(rec->lastFailureReason(41), std::optional<std::string>("restartFailed"));
    EXPECT_TRUE(logged("AudioCaptureReconciler: failing over mic 41 -> 55 (reason=restartFailed)"));
}

// The failover sequence: the restart target goes missing; the built-in microphone is tried
// first, then the next in the list; the app hears of the failover from the origin.
TEST_F(ZuvezirozReconciler, FailoverChainKeepsTheOriginAndTellsTheApp) {
    delegate->fallbackIDs = {41, 55, 60};
    delegate->builtIn = 60;
    rec->captureStarted(false, 41);
    // Device 41 is gone, so restarting it is pointless; the pass goes straight to a fallback.
    probe->state.availableInputDevices = {55, 60};
    probe->state.activeMicrophoneID = 41;
    rec->scheduleReconciliation(0.0);
    advance(0.01);
    EXPECT_EQ(delegate->count("coordinatorRestartMic(60)"), 1u);
    EXPECT_TRUE(logged("AudioCaptureReconciler: failing over mic 41 -> 60 (reason=deviceMissing)"));
    // The second flag makes this failure skip the retries. 41 and 60 have both failed now, which
    // leaves 55.
    rec->micRestartCompleted(false, true, false, false, false);
    EXPECT_EQ(delegate->count("coordinatorRestartMic(55)"), 1u);
    rec->micRestartCompleted(true, false, false, false, false);
    // The app is told only after a success, and with the first device and the first reason; the
    // short stay on 60 does not appear.
    EXPECT_EQ(delegate->count("fallback(41->55,deviceMissing)"), 1u);
    EXPECT_EQ(rec->desiredState().microphoneID, 55u);
    EXPECT_FALSE(rec->isExecutingPlan());
    // The failed devices are refused as a selection until the next session.
    rec->setSelectedMic(41, true);
    EXPECT_EQ(rec->desiredState().microphoneID, 55u);
    rec->prepareCaptureStart(true);
    EXPECT_TRUE(rec->failedInputDevices().empty());
}

TEST_F(ZuvezirozReconciler, NoCandidateLeftTellsTheAppOnce) {
    // The only fallback is the device that has just failed, so no candidate remains.
    delegate->fallbackIDs = {41};
    rec->captureStarted(false, 41);
    probe->state.availableInputDevices = {};
    probe->state.activeMicrophoneID = 41;
    rec->scheduleReconciliation(0.0);
    advance(0.01);
    EXPECT_TRUE(logged("AudioCaptureReconciler: no fallback microphone left (failed=[41])"));
    EXPECT_EQ(delegate->count("notifyMicFailure"), 1u);
    EXPECT_TRUE(rec->micFailureNotified());
    // The next pass meets the same dead end, but the failure has already been reported and the app
    // is not told again.
    rec->scheduleReconciliation(0.0);
    advance(0.5);
    EXPECT_EQ(delegate->count("notifyMicFailure"), 1u);
}

TEST_F(ZuvezirozReconciler, NoFramesRestartsThriceThenFailsOver) {
    delegate->fallbackIDs = {10, 12};
    rec->captureStarted(false, 0);
    probe->state.micAudioFlowing = false;  // running, no frames
    probe->state.availableInputDevices = {10, 12};
    rec->scheduleReconciliation(0.0);
    advance(0.01);
    // Each completed restart is followed by a pass 0.3 s later that finds no frames again.
    for (int i = 1; i <= 3; ++i) {
        EXPECT_EQ(delegate->count("restartMic(false)"), static_cast<size_t>(i));
        EXPECT_FALSE(logged("failing over"));
        // The restart itself succeeds, so the plain retry counter does not apply; it is the pass
        // that follows which sees that frames are still missing.
        rec->micRestartCompleted(true, false, false, false, false);
        advance(0.31);
    }
    EXPECT_EQ(delegate->count("restartMic(false)"), 3u);
    // The failover names device 10, the one really in use, although the session asked for 0.
    EXPECT_TRUE(logged("AudioCaptureReconciler: failing over mic 10 -> 12 (reason=noFrames)"));
    EXPECT_EQ(rec->lastFailureReason(10), std::optional<std::string>("noFrames"));
}

TEST_F(ZuvezirozReconciler, FramesObservedResetTheNoFrameCount) {
    delegate->fallbackIDs = {10, 12};
    rec->captureStarted(false, 0);
    probe->state.micAudioFlowing = false;
    probe->state.availableInputDevices = {10, 12};
    for (int i = 0; i < 5; ++i) {
        rec->scheduleReconciliation(0.0);
        advance(0.01);
        // Frames from the device set its count back to zero. Without this call the rounds would
        // end in a failover as in the test above.
        rec->micFramesObserved(10);
        rec->micRestartCompleted(true, false, false, false, false);
        advance(0.4);
    }
    EXPECT_FALSE(logged("failing over"));
    // A lower limit, because the pass 0.3 s after a completed plan can start a further restart
    // within the same round.
    EXPECT_GE(delegate->count("restartMic(false)"), 5u);
}

TEST_F(ZuvezirozReconciler, SupersededSuccessEndsWithoutFallbackNotice) {
    delegate->fallbackIDs = {41, 55};
    rec->captureStarted(false, 41);
    probe->state.availableInputDevices = {55};
    probe->state.activeMicrophoneID = 41;
    rec->scheduleReconciliation(0.0);
    advance(0.01);
    // The last flag marks a start that was overtaken by a newer one. The plan ends, but 55 is not
    // announced as the new microphone.
    rec->micRestartCompleted(true, false, false, false, true);
    EXPECT_EQ(delegate->count("fallback(41->55,deviceMissing)"), 0u);
    EXPECT_FALSE(rec->isExecutingPlan());
}

TEST_F(ZuvezirozReconciler, PermissionDeniedDuringRestartBothStillRestartsSystem) {
    rec->captureStarted(true, 0);
    probe->state.micRunning = false;
    probe->state.systemAudioRunning = false;
    rec->scheduleReconciliation(0.0);
    advance(0.01);
    // With both sides stopped the plan is restartBoth, which begins with the microphone stop.
    ASSERT_EQ(rec->sequentialPhase(), SequentialPhase::StoppingMic);
    rec->sequentialStopMicCompleted();
    rec->sequentialStopSystemCompleted();
    ASSERT_EQ(rec->sequentialPhase(), SequentialPhase::StartingMic);
    // The fourth flag reports the denied permission. There is no retry; the app is told and the
    // sequence moves on, so system audio does not depend on the microphone's permission.
    rec->micRestartCompleted(false, false, false, true, false);
    EXPECT_EQ(delegate->count("notifyMicFailure"), 1u);
    EXPECT_EQ(delegate->count("restartSystemAudio"), 1u);
    EXPECT_EQ(rec->sequentialPhase(), SequentialPhase::StartingSys);
}

TEST_F(ZuvezirozReconciler, SystemFailurePausesRetriesOnThatOutput) {
    rec->captureStarted(true, 0);
    probe->state.systemAudioRunning = false;
    rec->scheduleReconciliation(0.0);
    advance(0.01);
    ASSERT_EQ(delegate->count("restartSystemAudio"), 1u);
    for (int i = 0; i < 3; ++i) {
        rec->systemRestartCompleted(false);
        // Just past the 0.2 s retry delay, so each failure has led to its retry: one first start
        // and three retries make the four counted below.
        advance(0.21);
    }
    EXPECT_EQ(delegate->count("restartSystemAudio"), 4u);
    rec->systemRestartCompleted(false);
    EXPECT_TRUE(logged("AudioCaptureReconciler: System restart failed after 3 retries"));
    EXPECT_EQ(delegate->count("notifySystemFailure"), 1u);
    // The pause is tied to the output in use at the time, 20, and not to system audio as such.
    EXPECT_EQ(rec->failedSystemOutputID(), std::optional<uint32_t>(20));
    advance(0.31);  // the pass after the plan: system audio counts as unwanted on output 20
    EXPECT_TRUE(logged("AudioCaptureReconciler: Pausing system audio retries for recently failed output 20"));
    EXPECT_EQ(delegate->count("restartSystemAudio"), 4u);
    // The default output changes: the next pass clears the memory and restarts at once.
    probe->state.systemDefaultOutputID = 21;
    rec->handleEvent("defaultOutputDeviceChanged(21)");
    // The event waits its 0.5 s, then the pass sees output 21, forgets the failure on 20 and
    // starts system audio for the fifth time.
    advance(0.51);
    EXPECT_FALSE(rec->failedSystemOutputID());
    EXPECT_EQ(delegate->count("restartSystemAudio"), 5u);
}

TEST_F(ZuvezirozReconciler, MuteDuringStartingMicClearsThePlan) {
    rec->captureStarted(true, 0);
    probe->state.micRunning = false;
    probe->state.systemAudioRunning = false;
    rec->scheduleReconciliation(0.0);
    advance(0.01);
    rec->sequentialStopMicCompleted();
    rec->sequentialStopSystemCompleted();
    ASSERT_EQ(rec->sequentialPhase(), SequentialPhase::StartingMic);
    const int before = passes();
    rec->setMicrophoneMuted(true);
    // The start under way is for a microphone no longer wanted, so the plan is dropped within the
    // call. The new pass comes 0.5 s later and plans for the muted state.
    EXPECT_FALSE(rec->sequentialPhase());
    EXPECT_FALSE(rec->isExecutingPlan());
    advance(0.49);
    EXPECT_EQ(passes(), before);
    advance(0.02);
    EXPECT_EQ(passes(), before + 1);
}

TEST_F(ZuvezirozReconciler, WatchdogWaitsWhileAMicStartRuns) {
    rec->captureStarted(true, 0);
    probe->state.systemAudioFlowing = false;
    rec->scheduleReconciliation(0.0);
    advance(0.01);
    // The restart of system audio is never reported as completed here, so the plan would hang
    // without the watchdog.
    ASSERT_TRUE(rec->isExecutingPlan());
    delegate->startInProgress = true;
    // Longer than the watchdog's period, yet the plan stays because a microphone start is still in
    // progress.
    advance(31);
    EXPECT_TRUE(rec->isExecutingPlan());
    delegate->startInProgress = false;
    advance(30);
    // After the recovery a new plan may already be running, since system audio still does not
    // flow. A running plan is a failure only if the watchdog has not logged.
    EXPECT_FALSE(rec->isExecutingPlan() && !logged("WATCHDOG"));
    EXPECT_TRUE(logged("AudioCaptureReconciler: WATCHDOG - Recovering from stuck state"));
}

TEST_F(ZuvezirozReconciler, TraceKeepsTwentyAndIsLoggedAtStop) {
    rec->captureStarted(false, 0);
    // One pass more than the trace holds, so the oldest entry has to go.
    for (int i = 0; i < 21; ++i) {
        rec->scheduleReconciliation(0.0);
        advance(0.01);
    }
    EXPECT_EQ(rec->trace().size(), 20u);
    const std::string dump = rec->dumpTrace();
    // The entries are joined by line breaks with none at the end: 20 entries, 19 breaks.
    EXPECT_EQ(std::count(dump.begin(), dump.end(), '\n'), 19);
    EXPECT_NE(dump.find("] event=reconcile desired=(mic:0,sys:false) actual=(mic:true,sys:true) \u2192 noAction"),
              std::string::npos);
    logs.clear();
    // Stopping writes the trace to the log first and then empties it, so the next session starts
    // with a trace of its own.
    rec->captureStopped();
    EXPECT_TRUE(logged("AudioCaptureReconciler: Session trace (20 entries):\n["));
    EXPECT_TRUE(rec->trace().empty());
}

}  // namespace
}  // namespace zuv
