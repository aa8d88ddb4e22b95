// A test host that loads libzuveziroz, drives the channel "zuveziroz" with synthetic sources on
// virtual time, and checks what reaches the application.
#include "channel_value.h"
#include "zuveziroz.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace zuv {
namespace {

struct Api {
    void *lib = nullptr;
    decltype(&zuveziroz_register) reg = nullptr;
    decltype(&zuveziroz_handle) handle = nullptr;
    decltype(&zuveziroz_unregister) unreg = nullptr;
    decltype(&zuveziroz_advance) advance = nullptr;
    decltype(&zuveziroz_synthetic_script) script = nullptr;
};

struct Reply {
    int32_t kind = -1;
    Value value;
};

// The application's side: records events and replies.
struct FakeApp {
    std::vector<std::pair<std::string, Value>> events;
    std::map<uint64_t, Reply> replies;
    size_t count(const std::string &method) const {
        size_t n = 0;
        for (const auto &e : events) n += e.first == method;
        return n;
    }
};

void onInvoke(void *ctx, const char *method, const uint8_t *args, size_t len) {
    auto *app = static_cast<FakeApp *>(ctx);
    auto v = StandardCodec::decode(args, len);
    app->events.emplace_back(method, v ? *v : Value());
}

void onReply(void *ctx, uint64_t id, int32_t kind, const uint8_t *payload, size_t len) {
    auto *app = static_cast<FakeApp *>(ctx);
    Reply r;
    r.kind = kind;
    if (len) {
        auto v = StandardCodec::decode(payload, len);
        if (v) r.value = *v;
    }
    app->replies[id] = r;
}

class ZuvezirozChannel : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        api.lib = dlopen(ZUVEZIROZ_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(api.lib, nullptr) << dlerror();
        api.reg = reinterpret_cast<decltype(api.reg)>(dlsym(api.lib, "zuveziroz_register"));
        api.handle = reinterpret_cast<decltype(api.handle)>(dlsym(api.lib, "zuveziroz_handle"));
        api.unreg = reinterpret_cast<decltype(api.unreg)>(dlsym(api.lib, "zuveziroz_unregister"));
        api.advance = reinterpret_cast<decltype(api.advance)>(dlsym(api.lib, "zuveziroz_advance"));
        api.script = reinterpret_cast<decltype(api.script)>(dlsym(api.lib, "zuveziroz_synthetic_script"));
        ASSERT_TRUE(api.reg && api.handle && api.unreg && api.advance && api.script);
    }

    void SetUp() override {
        zuveziroz_host host{&app, &onInvoke, &onReply};
        zuveziroz_options opts{sizeof(zuveziroz_options), ZUVEZIROZ_BACKEND_SYNTHETIC, 1};
        plugin = api.reg(&host, &opts);
        ASSERT_NE(plugin, nullptr);
        for (const char *line : {"device 100 0 2 bltn Built-in Output", "device 5 1 0 bltn Built-in Microphone",
                                 "device 7 1 0 usb  USB Microphone", "sine 100 440 48000 2 0.3",
                                 "sine 5 1000 48000 1 0.2", "sine 7 700 44100 1 0.2", "default-output 100",
                                 "default-input 5"}) {
            ASSERT_EQ(api.script(plugin, line), 1) << line;
        }
        app.events.clear();
    }

    void TearDown() override {
        if (plugin) api.unreg(plugin);
    }

    Reply call(const std::string &method, const Value &args = Value()) {
        const auto bytes = StandardCodec::encode(args);
        const uint64_t id = ++nextId;
        api.handle(plugin, id, method.c_str(), args.isNull() ? nullptr : bytes.data(), args.isNull() ? 0 : bytes.size());
        api.advance(plugin, 0);
        auto it = app.replies.find(id);
        return it == app.replies.end() ? Reply{} : it->second;
    }

    void advanceSeconds(double s) {
        // In small steps, as a real clock would move.
        for (int i = 0; i < static_cast<int>(s * 1000); ++i) api.advance(plugin, 10000);
    }

    static Api api;
    FakeApp app;
    zuveziroz_plugin *plugin = nullptr;
    uint64_t nextId = 0;
};
Api ZuvezirozChannel::api;

TEST_F(ZuvezirozChannel, HundredBlocksPerSecondAndAKsalLog) {
    ASSERT_EQ(call("resetSourceActivityLog", Value(Value::Map{{"token", "session-1"}})).value, Value(true));
    const Reply start = call("startCapture", Value(Value::Map{{"requireSystemAudio", true}, {"newSession", true}}));
    ASSERT_EQ(start.kind, ZUVEZIROZ_REPLY_SUCCESS);
    ASSERT_TRUE(start.value.get("micStarted"));
    EXPECT_EQ(*start.value.get("micStarted"), Value(true));
    EXPECT_EQ(*start.value.get("systemStarted"), Value(true));
    EXPECT_TRUE(start.value.get("errorCode")->isNull());
    EXPECT_TRUE(start.value.get("errorDetails")->isNull());

    advanceSeconds(1.0);  // warm-up: holdback and the canceller's delay line
    const size_t before = app.count("onMixedAudioData");
    advanceSeconds(3.0);
    const size_t blocks = app.count("onMixedAudioData") - before;
    EXPECT_GE(blocks, 299u);
    EXPECT_LE(blocks, 301u);
    for (const auto &[method, value] : app.events) {
        if (method != "onMixedAudioData") continue;
        ASSERT_TRUE(value.asBytes());
        EXPECT_EQ(value.asBytes()->size(), 320u);
    }

    const Reply stop = call("stopCapture");
    ASSERT_EQ(stop.kind, ZUVEZIROZ_REPLY_SUCCESS);
    ASSERT_TRUE(stop.value.asBytes());
    EXPECT_EQ(stop.value.asBytes()->size() % 320, 0u);

    const Reply log = call("takeSourceActivityLog", Value(Value::Map{{"token", "session-1"}}));
    ASSERT_TRUE(log.value.asBytes());
    const auto &bytes = *log.value.asBytes();
    ASSERT_GE(bytes.size(), 32u);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "KSAL");
    const size_t records = (bytes.size() - 32) / 11;
    EXPECT_EQ((bytes.size() - 32) % 11, 0u);
    EXPECT_EQ(records, app.count("onMixedAudioData") + stop.value.asBytes()->size() / 320);
    // Both sources were captured for the live blocks.
    EXPECT_EQ(bytes[32 + 2] & 0x0C, 0x0C);
    EXPECT_TRUE(call("takeSourceActivityLog", Value(Value::Map{{"token", "session-1"}})).value.isNull());
}

struct ArgCase {
    const char *name;
    const char *method;
    std::function<Value()> args;
    int32_t kind;
    std::function<void(const Value &)> check;
};

class ZuvezirozChannelArgs : public ZuvezirozChannel, public ::testing::WithParamInterface<ArgCase> {};

TEST_P(ZuvezirozChannelArgs, AnswersAsTheTableSays) {
    const auto &c = GetParam();
    const Reply r = call(c.method, c.args());
    EXPECT_EQ(r.kind, c.kind);
    c.check(r.value);
}

const ArgCase kArgCases[] = {
    {"unknown_method", "noSuchMethod", [] { return Value(); }, ZUVEZIROZ_REPLY_NOT_IMPLEMENTED, [](const Value &) {}},
    {"initialize", "initialize", [] { return Value(); }, ZUVEZIROZ_REPLY_SUCCESS,
     [](const Value &v) { EXPECT_EQ(v, Value(true)); }},
    {"mixed_format", "getMixedAudioFormat", [] { return Value(); }, ZUVEZIROZ_REPLY_SUCCESS,
     [](const Value &v) {
         ASSERT_TRUE(v.get("sampleRate") && v.get("sampleRate")->asDouble());
         EXPECT_EQ(*v.get("sampleRate")->asDouble(), 16000.0);
         ASSERT_TRUE(v.get("channels") && v.get("channels")->asInt());
         EXPECT_EQ(*v.get("channels")->asInt(), 1);
         ASSERT_TRUE(v.get("bitsPerSample") && v.get("bitsPerSample")->asInt());
         EXPECT_EQ(*v.get("bitsPerSample")->asInt(), 16);
     }},
    {"take_empty_token", "takeSourceActivityLog", [] { return Value(Value::Map{{"token", ""}}); }, ZUVEZIROZ_REPLY_SUCCESS,
     [](const Value &v) { EXPECT_TRUE(v.isNull()); }},
    {"take_number_token", "takeSourceActivityLog", [] { return Value(Value::Map{{"token", 5}}); }, ZUVEZIROZ_REPLY_SUCCESS,
     [](const Value &v) { EXPECT_TRUE(v.isNull()); }},
    {"take_no_arguments", "takeSourceActivityLog", [] { return Value(); }, ZUVEZIROZ_REPLY_SUCCESS,
     [](const Value &v) { EXPECT_TRUE(v.isNull()); }},
    {"set_input_not_a_map", "setInputDevice", [] { return Value("5"); }, ZUVEZIROZ_REPLY_ERROR,
     [](const Value &v) {
         ASSERT_TRUE(v.asList());
         EXPECT_EQ((*v.asList())[0], Value("INVALID_ARGUMENTS"));
         EXPECT_EQ((*v.asList())[1], Value("Missing deviceId"));
         EXPECT_TRUE((*v.asList())[2].isNull());
     }},
    {"input_devices", "getInputDevices", [] { return Value(); }, ZUVEZIROZ_REPLY_SUCCESS,
     [](const Value &v) {
         ASSERT_TRUE(v.asList());
         ASSERT_EQ(v.asList()->size(), 2u);
         EXPECT_EQ(*(*v.asList())[0].get("id"), Value("5"));
         EXPECT_EQ(*(*v.asList())[0].get("label"), Value("Built-in Microphone"));
     }},
    {"forensics_have_31_keys", "getCaptureForensics", [] { return Value(); }, ZUVEZIROZ_REPLY_SUCCESS,
     [](const Value &v) {
         ASSERT_TRUE(v.asMap());
         EXPECT_EQ(v.asMap()->size(), 31u);
         EXPECT_EQ(*v.get("msSinceLastSystemBuffer"), Value(-1));
         EXPECT_EQ(*v.get("inputTransport"), Value("builtin"));
     }},
    {"permissions_have_ten_keys", "getPermissionsStatus", [] { return Value(); }, ZUVEZIROZ_REPLY_SUCCESS,
     [](const Value &v) {
         ASSERT_TRUE(v.asMap());
         EXPECT_EQ(v.asMap()->size(), 10u);
         EXPECT_EQ(*v.get("microphone"), Value("granted"));
     }},
};

INSTANTIATE_TEST_SUITE_P(Zuveziroz, ZuvezirozChannelArgs, ::testing::ValuesIn(kArgCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(ZuvezirozChannel, StartWithoutArgumentsStartsTheMicrophoneOnly) {
    ASSERT_EQ(api.script(plugin, "fail-system -50"), 1);  // not even tried
    const Reply start = call("startCapture");
    ASSERT_EQ(start.kind, ZUVEZIROZ_REPLY_SUCCESS);
    EXPECT_EQ(*start.value.get("micStarted"), Value(true));
    EXPECT_EQ(*start.value.get("systemStarted"), Value(false));
    EXPECT_TRUE(start.value.get("errorCode")->isNull());
    advanceSeconds(1.0);
    EXPECT_GT(app.count("onMixedAudioData"), 50u);
    // A second start while capturing is refused as busy.
    const Reply again = call("startCapture", Value(Value::Map{{"requireSystemAudio", true}}));
    ASSERT_EQ(again.kind, ZUVEZIROZ_REPLY_ERROR);
    EXPECT_EQ((*again.value.asList())[0], Value("CAPTURE_BUSY"));
    EXPECT_EQ((*again.value.asList())[1], Value("Capture start already in progress"));
    call("stopCapture");
}

TEST_F(ZuvezirozChannel, RequiredSystemAudioFailureStopsEverything) {
    ASSERT_EQ(api.script(plugin, "fail-system -50"), 1);
    const Reply start = call("startCapture", Value(Value::Map{{"requireSystemAudio", true}}));
    ASSERT_EQ(start.kind, ZUVEZIROZ_REPLY_SUCCESS);
    EXPECT_EQ(*start.value.get("micStarted"), Value(false));
    EXPECT_EQ(*start.value.get("systemStarted"), Value(false));
    EXPECT_EQ(*start.value.get("errorCode"), Value("CAPTURE_ERROR_TAP"));
    const Value *details = start.value.get("errorDetails");
    ASSERT_TRUE(details && details->asMap());
    EXPECT_EQ(*details->get("message"), Value("Failed to create process tap: -50"));
    EXPECT_EQ(*details->get("osStatus"), Value(-50));
    advanceSeconds(0.5);
    EXPECT_EQ(app.count("onMixedAudioData"), 0u);
    const Reply forensics = call("getCaptureForensics");
    EXPECT_EQ(*forensics.value.get("isCapturingMicrophone"), Value(false));
}

TEST_F(ZuvezirozChannel, MicrophoneFailsOverAtStart) {
    ASSERT_EQ(call("setInputDevice", Value(Value::Map{{"deviceId", "7"}})).value, Value(true));
    for (int i = 0; i < 3; ++i) ASSERT_EQ(api.script(plugin, "fail-mic -1"), 1);  // three tries of device 7
    const Reply start = call("startCapture", Value(Value::Map{{"requireSystemAudio", true}, {"newSession", true}}));
    EXPECT_EQ(*start.value.get("micStarted"), Value(true));
    EXPECT_EQ(*start.value.get("systemStarted"), Value(true));
    advanceSeconds(0.5);
    const Value *fallback = nullptr;
    for (const auto &[m, v] : app.events) {
        if (m == "onMicrophoneFallback") fallback = &v;
    }
    ASSERT_NE(fallback, nullptr);
    EXPECT_EQ(*fallback->get("fromId"), Value("7"));
    EXPECT_EQ(*fallback->get("toId"), Value("5"));
    EXPECT_EQ(*fallback->get("reason"), Value("startFailed"));
    const Reply forensics = call("getCaptureForensics");
    EXPECT_EQ(*forensics.value.get("isCapturingMicrophone"), Value(true));
    EXPECT_GT(*forensics.value.get("micBufferCount")->asInt(), 0);
    call("stopCapture");
    // The stop released the session override: the selection is 7 again.
    bool sawRelease = false;
    for (const auto &[m, v] : app.events) {
        if (m == "onActiveMicrophoneChanged" && v.get("id") && *v.get("id") == Value("7")) sawRelease = true;
    }
    EXPECT_TRUE(sawRelease);
}

// The default microphone stops delivering: the watchdog reports it, the reconciler restarts it
// three times for "noFrames" and then fails over to the other microphone, and the app hears of it.
TEST_F(ZuvezirozChannel, StalledMicrophoneFailsOver) {
    const Reply start = call("startCapture", Value(Value::Map{{"newSession", true}, {"requireSystemAudio", true}}));
    ASSERT_EQ(*start.value.get("micStarted"), Value(true));
    advanceSeconds(1.0);
    ASSERT_EQ(api.script(plugin, "mic-stall 5 1"), 1);
    advanceSeconds(30.0);
    const Value *fallback = nullptr;
    for (const auto &[m, v] : app.events) {
        if (m == "onMicrophoneFallback") fallback = &v;
    }
    ASSERT_NE(fallback, nullptr);
    EXPECT_EQ(*fallback->get("fromId"), Value("5"));
    EXPECT_EQ(*fallback->get("toId"), Value("7"));
    EXPECT_EQ(*fallback->get("toName"), Value("USB Microphone"));
    EXPECT_EQ(*fallback->get("reason"), Value("noFrames"));
    EXPECT_EQ(app.count("onActiveMicrophoneDisconnected"), 0u);
    // Audio from the new microphone is mixed again.
    const Reply forensics = call("getCaptureForensics");
    EXPECT_EQ(*forensics.value.get("isCapturingMicrophone"), Value(true));
    EXPECT_LT(*forensics.value.get("msSinceLastMicBuffer")->asInt(), 100);
    call("stopCapture");
}

TEST_F(ZuvezirozChannel, SelectedMicrophoneVanishingBeforeTheStart) {
    ASSERT_EQ(call("setInputDevice", Value(Value::Map{{"deviceId", "7"}})).value, Value(true));
    ASSERT_EQ(api.script(plugin, "remove 7"), 1);
    const Reply start = call("startCapture", Value(Value::Map{{"newSession", true}, {"requireSystemAudio", true}}));
    EXPECT_EQ(*start.value.get("micStarted"), Value(true));
    EXPECT_EQ(*start.value.get("systemStarted"), Value(true));
    advanceSeconds(1.0);
    EXPECT_GT(app.count("onMixedAudioData"), 50u);
    bool deviceMissing = false;
    for (const auto &[m, v] : app.events) {
        if (m == "onMicrophoneFallback" && v.get("reason") && *v.get("reason") == Value("deviceMissing")) deviceMissing = true;
    }
    EXPECT_TRUE(deviceMissing);
    call("stopCapture");
}

struct SelectCase {
    const char *name;
    const char *deviceId;
    bool want;
};

class ZuvezirozSetInputDevice : public ZuvezirozChannel, public ::testing::WithParamInterface<SelectCase> {};

TEST_P(ZuvezirozSetInputDevice, AnswersTrueOnlyForListedDevices) {
    EXPECT_EQ(call("setInputDevice", Value(Value::Map{{"deviceId", GetParam().deviceId}})).value, Value(GetParam().want));
}

INSTANTIATE_TEST_SUITE_P(Zuveziroz, ZuvezirozSetInputDevice,
                         ::testing::Values(SelectCase{"listed", "7", true}, SelectCase{"plus_sign", "+5", true},
                                           SelectCase{"default_word", "default", true}, SelectCase{"zero", "0", false},
                                           SelectCase{"unlisted", "8", false}, SelectCase{"letters", "abc", false},
                                           SelectCase{"beyond_32_bits", "4294967296", false},
                                           SelectCase{"empty", "", false}, SelectCase{"output_device", "100", false}),
                         [](const auto &info) { return std::string(info.param.name); });

// Mute and unmute: the system audio keeps flowing while the microphone is stopped, and the log
// records which sources were captured for each block.
TEST_F(ZuvezirozChannel, MuteAndUnmuteKeepTheSystemAudio) {
    ASSERT_EQ(call("resetSourceActivityLog", Value(Value::Map{{"token", "t"}})).value, Value(true));
    call("startCapture", Value(Value::Map{{"requireSystemAudio", true}, {"newSession", true}}));
    advanceSeconds(1.0);
    ASSERT_EQ(call("stopMicrophoneCapture").value, Value(true));
    const size_t before = app.count("onMixedAudioData");
    advanceSeconds(1.0);
    EXPECT_GE(app.count("onMixedAudioData") - before, 95u);
    const Reply unmute = call("startMicrophoneCapture");
    ASSERT_EQ(unmute.kind, ZUVEZIROZ_REPLY_SUCCESS);
    EXPECT_EQ(unmute.value, Value(true));
    advanceSeconds(1.0);
    call("stopCapture");
    const Reply log = call("takeSourceActivityLog", Value(Value::Map{{"token", "t"}}));
    ASSERT_TRUE(log.value.asBytes());
    const auto &b = *log.value.asBytes();
    int micOff = 0, micOn = 0;
    for (size_t r = 32; r + 11 <= b.size(); r += 11) {
        EXPECT_TRUE(b[r + 2] & 0x08);  // system audio captured throughout
        (b[r + 2] & 0x04 ? micOn : micOff)++;
    }
    EXPECT_GE(micOff, 90);
    EXPECT_GE(micOn, 100);
}

TEST_F(ZuvezirozChannel, OutputChangesWithinATenthOfASecondAreDeduped) {
    api.advance(plugin, 2000000);  // past the set-up's own output change
    call("startCapture", Value(Value::Map{{"requireSystemAudio", true}, {"newSession", true}}));
    auto changes = [&] { return *call("getCaptureForensics").value.get("deviceChangeCount")->asInt(); };
    const int64_t before = changes();
    ASSERT_EQ(api.script(plugin, "default-output 100"), 1);
    api.advance(plugin, 300000);  // 30 ms
    ASSERT_EQ(api.script(plugin, "default-output 100"), 1);
    EXPECT_EQ(changes(), before + 1);
    api.advance(plugin, 1500000);  // 150 ms after the first
    ASSERT_EQ(api.script(plugin, "default-output 100"), 1);
    EXPECT_EQ(changes(), before + 2);
    call("stopCapture");
}

TEST_F(ZuvezirozChannel, ExplicitMicrophoneDoesNotFollowTheDefaultInput) {
    ASSERT_EQ(call("setInputDevice", Value(Value::Map{{"deviceId", "5"}})).value, Value(true));
    call("startCapture", Value(Value::Map{{"newSession", true}}));
    const int64_t before = *call("getCaptureForensics").value.get("deviceChangeCount")->asInt();
    ASSERT_EQ(api.script(plugin, "default-input 7"), 1);
    EXPECT_EQ(*call("getCaptureForensics").value.get("deviceChangeCount")->asInt(), before);
    ASSERT_EQ(call("setInputDevice", Value(Value::Map{{"deviceId", "default"}})).value, Value(true));
    ASSERT_EQ(api.script(plugin, "default-input 5"), 1);
    EXPECT_EQ(*call("getCaptureForensics").value.get("deviceChangeCount")->asInt(), before + 1);
    call("stopCapture");
}

// ---- interruptions by the platform

// The "onAudioInterruption" events the App received, as "began:<reason>" or
// "ended:<reason>:<reset ok>".
std::vector<std::string> interruptions(const FakeApp &app) {
    std::vector<std::string> out;
    for (const auto &[method, v] : app.events) {
        if (method != "onAudioInterruption") continue;
        const Value *phase = v.get("phase");
        const Value *reason = v.get("reason");
        std::string text = (phase && phase->asString() ? *phase->asString() : "?") + ":" +
                           (reason && reason->asString() ? *reason->asString() : "?");
        if (const Value *reset = v.get("resetSucceeded"); reset && reset->asBool()) text += *reset->asBool() ? ":ok" : ":failed";
        out.push_back(text);
    }
    return out;
}

using Strings = std::vector<std::string>;

// A sound server that goes away mid-session is one interruption: it begins at the loss, lasts
// while the server is gone (no watchdog restarts meanwhile), and ends once both sources deliver
// again from the new server.
TEST_F(ZuvezirozChannel, ServerLossIsOneInterruptionThatEndsWhenBothSourcesFlowAgain) {
    ASSERT_EQ(call("startCapture", Value(Value::Map{{"requireSystemAudio", true}, {"newSession", true}})).kind, ZUVEZIROZ_REPLY_SUCCESS);
    advanceSeconds(6.0);
    const int64_t restartsBefore = *call("getCaptureForensics").value.get("micRestartCount")->asInt();
    ASSERT_EQ(api.script(plugin, "server-lost"), 1);
    advanceSeconds(20.0);
    EXPECT_EQ(interruptions(app), (Strings{"began:audio-server-lost"}));
    const Reply during = call("getCaptureForensics");
    EXPECT_GT(*during.value.get("msSinceLastMicBuffer")->asInt(), 19000);
    EXPECT_EQ(*during.value.get("micRestartCount")->asInt(), restartsBefore) << "nothing is restarted while the server is gone";

    const size_t blocksBefore = app.count("onMixedAudioData");
    ASSERT_EQ(api.script(plugin, "server-restored"), 1);
    advanceSeconds(1.0);
    EXPECT_EQ(interruptions(app), (Strings{"began:audio-server-lost", "ended:audio-server-lost:ok"}));
    const Reply after = call("getCaptureForensics");
    EXPECT_LT(*after.value.get("msSinceLastMicBuffer")->asInt(), 100);
    EXPECT_LT(*after.value.get("msSinceLastSystemBuffer")->asInt(), 100);
    EXPECT_GT(app.count("onMixedAudioData"), blocksBefore + 50) << "mixed audio reaches the App again";
    call("stopCapture");
}

// A source that cannot be opened on the new server ends the interruption as failed.
TEST_F(ZuvezirozChannel, ServerBackWithoutAMicrophoneEndsTheInterruptionAsFailed) {
    call("startCapture", Value(Value::Map{{"requireSystemAudio", true}, {"newSession", true}}));
    advanceSeconds(1.0);
    ASSERT_EQ(api.script(plugin, "server-lost"), 1);
    advanceSeconds(1.0);
    ASSERT_EQ(api.script(plugin, "fail-mic -10851"), 1);
    ASSERT_EQ(api.script(plugin, "server-restored"), 1);
    advanceSeconds(1.0);
    EXPECT_EQ(interruptions(app), (Strings{"began:audio-server-lost", "ended:audio-server-lost:failed"}));
    call("stopCapture");
}

// A restarted sound server numbers its devices anew: the chosen microphone is opened again by its
// UID, not by its old ID, which now names the built-in microphone.
TEST_F(ZuvezirozChannel, ServerBackWithNewDeviceIdsKeepsTheChosenMicrophone) {
    ASSERT_EQ(call("setInputDevice", Value(Value::Map{{"deviceId", "7"}})).value, Value(true));  // the USB microphone
    call("startCapture", Value(Value::Map{{"requireSystemAudio", true}, {"newSession", true}}));
    advanceSeconds(6.0);
    const auto transport = [this] { return *call("getCaptureForensics").value.get("inputTransport")->asString(); };
    ASSERT_EQ(transport(), "usb");
    ASSERT_EQ(api.script(plugin, "server-lost"), 1);
    advanceSeconds(1.0);
    for (const char *line : {"renumber 7 9", "renumber 5 7"}) ASSERT_EQ(api.script(plugin, line), 1) << line;
    EXPECT_EQ(interruptions(app), (Strings{"began:audio-server-lost"}));
    app.events.clear();
    ASSERT_EQ(api.script(plugin, "server-restored"), 1);
    advanceSeconds(3.0);
    EXPECT_EQ(interruptions(app), (Strings{"ended:audio-server-lost:ok"}));
    EXPECT_EQ(transport(), "usb");
    // The App hears the chosen microphone's new ID (it keeps and saves the ID).
    std::vector<std::string> announced;
    for (const auto &[method, v] : app.events)
        if (method == "onActiveMicrophoneChanged" && v.get("id") && v.get("id")->asString()) announced.push_back(*v.get("id")->asString());
    EXPECT_EQ(announced, (Strings{"9"}));
    const Reply after = call("getCaptureForensics");
    EXPECT_EQ(*after.value.get("lastMicStartUsedSelectedDevice"), Value(true));
    EXPECT_LT(*after.value.get("msSinceLastMicBuffer")->asInt(), 100);
    call("stopCapture");
}

// Without a capture running a lost server interrupts nothing; a stop forgets an interruption in
// progress, so the next session does not hear its end.
TEST_F(ZuvezirozChannel, OnlyARunningCaptureIsInterrupted) {
    ASSERT_EQ(api.script(plugin, "server-lost"), 1);
    ASSERT_EQ(api.script(plugin, "server-restored"), 1);
    advanceSeconds(1.0);
    EXPECT_TRUE(interruptions(app).empty());

    call("startCapture", Value(Value::Map{{"newSession", true}}));
    advanceSeconds(1.0);
    ASSERT_EQ(api.script(plugin, "server-lost"), 1);
    advanceSeconds(0.5);
    call("stopCapture");
    ASSERT_EQ(api.script(plugin, "server-restored"), 1);
    advanceSeconds(1.0);
    EXPECT_EQ(interruptions(app), (Strings{"began:audio-server-lost"}));
}

// A default input that moves under a capture following it interrupts the microphone until it
// delivers from the new default; a chosen microphone does not follow and is not interrupted.
TEST_F(ZuvezirozChannel, MovedDefaultInputInterruptsOnlyACaptureFollowingIt) {
    call("startCapture", Value(Value::Map{{"newSession", true}}));
    advanceSeconds(6.0);
    ASSERT_EQ(api.script(plugin, "default-input 7"), 1);
    advanceSeconds(3.0);
    EXPECT_EQ(interruptions(app), (Strings{"began:default-input-changed", "ended:default-input-changed:ok"}));
    EXPECT_LT(*call("getCaptureForensics").value.get("msSinceLastMicBuffer")->asInt(), 100);
    call("stopCapture");

    app.events.clear();
    ASSERT_EQ(call("setInputDevice", Value(Value::Map{{"deviceId", "7"}})).value, Value(true));
    call("startCapture", Value(Value::Map{{"newSession", true}}));
    advanceSeconds(6.0);
    ASSERT_EQ(api.script(plugin, "default-input 5"), 1);
    advanceSeconds(3.0);
    EXPECT_TRUE(interruptions(app).empty());
    call("stopCapture");
}

// Unusable system buffers are dropped on the I/O thread and lead to one restart request; once the
// format is usable again the restarted stream is mixed.
TEST_F(ZuvezirozChannel, UnusableSystemFormatIsDroppedAndRestarted) {
    call("startCapture", Value(Value::Map{{"requireSystemAudio", true}, {"newSession", true}}));
    advanceSeconds(6.0);  // past the start cooldown
    ASSERT_EQ(api.script(plugin, "system-format-broken 1"), 1);
    advanceSeconds(0.3);
    ASSERT_EQ(api.script(plugin, "system-format-broken 0"), 1);
    advanceSeconds(2.0);
    const Reply f = call("getCaptureForensics");
    EXPECT_EQ(*f.value.get("isCapturingSystemAudio"), Value(true));
    EXPECT_LT(*f.value.get("msSinceLastSystemBuffer")->asInt(), 100);
    EXPECT_GE(app.count("onSystemAudioDeviceChanged"), 1u);  // the restart succeeded
    call("stopCapture");
}

TEST_F(ZuvezirozChannel, DeviceListChangesReachTheApp) {
    ASSERT_EQ(api.script(plugin, "device 9 2 0 blue Headset"), 1);
    api.advance(plugin, 10000);
    ASSERT_GE(app.count("onInputDevicesChanged"), 1u);
    const Value *list = nullptr;
    for (const auto &[m, v] : app.events) {
        if (m == "onInputDevicesChanged") list = &v;
    }
    ASSERT_TRUE(list && list->asList());
    EXPECT_EQ(list->asList()->size(), 3u);
}

TEST_F(ZuvezirozChannel, StopCaptureWithNothingCapturedAnswersBytes) {
    const Reply stop = call("stopCapture");
    ASSERT_EQ(stop.kind, ZUVEZIROZ_REPLY_SUCCESS);
    ASSERT_TRUE(stop.value.asBytes());
    EXPECT_TRUE(stop.value.asBytes()->empty());
}

// The same plug-in on real threads: the host's callbacks arrive on the plug-in's own queue, so
// the fake application guards its records. Waits are bounded by a generous guard only.
struct ThreadedApp {
    std::mutex m;
    std::condition_variable cv;
    size_t blocks = 0;
    std::map<uint64_t, Reply> replies;
};

TEST_F(ZuvezirozChannel, CapturesAndStopsOnRealThreads) {
    ThreadedApp app;
    zuveziroz_host host{&app,
                        [](void *ctx, const char *method, const uint8_t *, size_t len) {
                            auto *a = static_cast<ThreadedApp *>(ctx);
                            std::lock_guard<std::mutex> g(a->m);
                            if (std::string(method) == "onMixedAudioData" && len > 0) ++a->blocks;
                            a->cv.notify_all();
                        },
                        [](void *ctx, uint64_t id, int32_t kind, const uint8_t *payload, size_t len) {
                            auto *a = static_cast<ThreadedApp *>(ctx);
                            Reply r;
                            r.kind = kind;
                            if (len) r.value = StandardCodec::decode(payload, len).value_or(Value());
                            std::lock_guard<std::mutex> g(a->m);
                            a->replies[id] = r;
                            a->cv.notify_all();
                        }};
    zuveziroz_options opts{sizeof(zuveziroz_options), ZUVEZIROZ_BACKEND_SYNTHETIC, 0};
    zuveziroz_plugin *p = api.reg(&host, &opts);
    ASSERT_NE(p, nullptr);
    for (const char *line : {"device 100 0 2 bltn Out", "device 5 1 0 bltn Mic", "sine 100 440 48000 2 0.3",
                             "sine 5 1000 48000 1 0.2", "default-output 100", "default-input 5"}) {
        ASSERT_EQ(api.script(p, line), 1);
    }
    auto callAndWait = [&](uint64_t id, const char *method, const Value &args) {
        const auto bytes = StandardCodec::encode(args);
        api.handle(p, id, method, bytes.data(), bytes.size());
        std::unique_lock<std::mutex> g(app.m);
        EXPECT_TRUE(app.cv.wait_for(g, std::chrono::seconds(20), [&] { return app.replies.count(id) > 0; }));
        return app.replies[id];
    };
    const Reply start = callAndWait(1, "startCapture", Value(Value::Map{{"requireSystemAudio", true}}));
    ASSERT_TRUE(start.value.get("micStarted"));
    EXPECT_EQ(*start.value.get("micStarted"), Value(true));
    {
        std::unique_lock<std::mutex> g(app.m);
        EXPECT_TRUE(app.cv.wait_for(g, std::chrono::seconds(20), [&] { return app.blocks >= 20; }));
    }
    const Reply stop = callAndWait(2, "stopCapture", Value());
    EXPECT_EQ(stop.kind, ZUVEZIROZ_REPLY_SUCCESS);
    api.unreg(p);
}

TEST(ZuvezirozCodec, RoundTripsAndRefusesMalformedBytes) {
    const Value v(Value::Map{{"a", 1}, {"b", 2.5}, {"c", Value::List{Value(), true, "x"}},
                             {"d", Value::Bytes{1, 2, 3}}, {"e", int64_t(1) << 40}});
    const auto bytes = StandardCodec::encode(v);
    auto back = StandardCodec::decode(bytes.data(), bytes.size());
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, v);
    for (size_t cut = 0; cut < bytes.size(); ++cut) EXPECT_FALSE(StandardCodec::decode(bytes.data(), cut)) << cut;
    const uint8_t hugeList[] = {12, 255, 0xFF, 0xFF, 0xFF, 0x7F};
    EXPECT_FALSE(StandardCodec::decode(hugeList, sizeof hugeList));
    const uint8_t unknownType[] = {42};
    EXPECT_FALSE(StandardCodec::decode(unknownType, 1));
}

}  // namespace
}  // namespace zuv
