#include "zuveziroz.h"

#include "dispatch.h"
#include "platform/synthetic_audio_platform.h"
#include "zuveziroz_plugin.h"

#include <atomic>
#include <memory>
#include <sstream>

using namespace zuv;

namespace {

class HostChannel final : public MethodChannel {
public:
    explicit HostChannel(zuveziroz_host host) : host_(host) {}
    void invokeMethod(const std::string &method, const Value &arguments) override {
        if (!alive_.load()) return;
        const auto bytes = StandardCodec::encode(arguments);
        host_.invoke(host_.context, method.c_str(), bytes.data(), bytes.size());
    }
    void reply(uint64_t id, int32_t kind, const std::vector<uint8_t> &payload) {
        if (!alive_.load()) return;
        host_.reply(host_.context, id, kind, payload.data(), payload.size());
    }
    std::atomic<bool> alive_{true};

private:
    zuveziroz_host host_;
};

class HostResult final : public MethodResult {
public:
    HostResult(std::shared_ptr<HostChannel> c, uint64_t id) : channel_(std::move(c)), id_(id) {}
    ~HostResult() override {
        if (!answered_.exchange(true)) {
            const Value err(Value::List{Value("CAPTURE_ERROR"), Value("Call dropped"), Value()});
            channel_->reply(id_, ZUVEZIROZ_REPLY_ERROR, StandardCodec::encode(err));
        }
    }
    void success(const Value &v) override {
        if (answered_.exchange(true)) return;
        channel_->reply(id_, ZUVEZIROZ_REPLY_SUCCESS, StandardCodec::encode(v));
    }
    void error(const std::string &code, const std::string &message, const Value &details) override {
        if (answered_.exchange(true)) return;
        channel_->reply(id_, ZUVEZIROZ_REPLY_ERROR, StandardCodec::encode(Value(Value::List{code, message, details})));
    }
    void notImplemented() override {
        if (answered_.exchange(true)) return;
        channel_->reply(id_, ZUVEZIROZ_REPLY_NOT_IMPLEMENTED, {});
    }

private:
    std::shared_ptr<HostChannel> channel_;
    uint64_t id_;
    std::atomic<bool> answered_{false};
};

}  // namespace

struct zuveziroz_plugin {
    std::unique_ptr<Dispatcher> dispatcher;
    VirtualDispatcher *virtualDispatcher = nullptr;
    std::shared_ptr<AudioPlatform> platform;
    SyntheticAudioPlatform *synthetic = nullptr;
    std::shared_ptr<HostChannel> channel;
    std::shared_ptr<ZuvezirozPlugin> plugin;
};

extern "C" {

void zuveziroz_default_options(zuveziroz_options *out) {
    if (!out) return;
    out->size = sizeof(zuveziroz_options);
    out->backend = ZUVEZIROZ_BACKEND_PULSEAUDIO;
    out->virtual_time = 0;
}

zuveziroz_plugin *zuveziroz_register(const zuveziroz_host *host, const zuveziroz_options *options) {
    if (!host || !host->invoke || !host->reply) return nullptr;
    zuveziroz_options opts;
    zuveziroz_default_options(&opts);
    if (options) {
        if (options->size != sizeof(zuveziroz_options)) return nullptr;
        opts = *options;
    }
    try {
        auto p = std::make_unique<zuveziroz_plugin>();
        if (opts.virtual_time) {
            auto vd = std::make_unique<VirtualDispatcher>();
            p->virtualDispatcher = vd.get();
            p->dispatcher = std::move(vd);
        } else {
            p->dispatcher = makeThreadDispatcher();
        }
        if (opts.backend == ZUVEZIROZ_BACKEND_SYNTHETIC) {
            auto s = std::make_shared<SyntheticAudioPlatform>(*p->dispatcher);
            p->synthetic = s.get();
            p->platform = s;
        } else {
            std::unique_ptr<AudioPlatform> pulse = makePulseAudioPlatform();
            if (!pulse) return nullptr;
            p->platform = std::move(pulse);
        }
        p->channel = std::make_shared<HostChannel>(*host);
        auto plugin = p.get();
        p->dispatcher->mainQueue()->sync([plugin] {
            plugin->plugin = ZuvezirozPlugin::registerWith(*plugin->dispatcher, plugin->platform, plugin->channel);
        });
        return p.release();
    } catch (...) {
        return nullptr;
    }
}

void zuveziroz_handle(zuveziroz_plugin *p, uint64_t call_id, const char *method, const uint8_t *arguments, size_t length) {
    if (!p || !method) return;
    Value args;
    if (arguments && length) {
        if (auto v = StandardCodec::decode(arguments, length)) args = std::move(*v);
    }
    auto result = std::make_shared<HostResult>(p->channel, call_id);
    std::weak_ptr<ZuvezirozPlugin> weak = p->plugin;
    std::string name(method);
    p->dispatcher->mainQueue()->async([weak, name, args, result] {
        if (auto plugin = weak.lock()) plugin->handle(name, args, result);
    });
    if (p->virtualDispatcher) p->virtualDispatcher->runUntilIdle();
}

void zuveziroz_unregister(zuveziroz_plugin *p) {
    if (!p) return;
    p->channel->alive_.store(false);
    p->dispatcher->mainQueue()->sync([p] {
        p->platform->stopSystemCapture();
        p->platform->stopMicrophone();
    });
    // Queued work holds the plug-in weakly; release it on its main queue, then the rest.
    p->dispatcher->mainQueue()->sync([p] { p->plugin.reset(); });
    if (p->virtualDispatcher) p->virtualDispatcher->runUntilIdle();
    delete p;
}

int32_t zuveziroz_advance(zuveziroz_plugin *p, int64_t ticks) {
    if (!p || !p->virtualDispatcher) return 0;
    p->virtualDispatcher->advance(ticks);
    return 1;
}

int32_t zuveziroz_synthetic_script(zuveziroz_plugin *p, const char *line) {
    if (!p || !p->synthetic || !line) return 0;
    std::istringstream in(line);
    std::string cmd;
    in >> cmd;
    SyntheticAudioPlatform &s = *p->synthetic;
    int32_t ok = 1;
    auto run = [&] {
        if (cmd == "device") {
            AudioDeviceInfo d;
            std::string transport;
            in >> d.id >> d.inputChannels >> d.outputChannels >> transport;
            std::getline(in, d.name);
            if (!in.eof() && in.fail()) return false;
            d.name.erase(0, d.name.find_first_not_of(' '));
            while (transport.size() < 4) transport += ' ';
            d.transport = (uint32_t(uint8_t(transport[0])) << 24) | (uint32_t(uint8_t(transport[1])) << 16) |
                          (uint32_t(uint8_t(transport[2])) << 8) | uint32_t(uint8_t(transport[3]));
            d.uid = "synthetic-" + std::to_string(d.id);
            d.sampleRate = 48000;
            if (d.id == 0) return false;
            s.addDevice(d);
            return true;
        }
        if (cmd == "server-lost") return s.loseServer(), true;
        if (cmd == "server-restored") return s.restoreServer(), true;
        uint32_t id = 0;
        if (cmd == "remove") return static_cast<bool>(in >> id) && (s.removeDevice(id), true);
        if (cmd == "renumber") {
            uint32_t to = 0;
            return static_cast<bool>(in >> id >> to) && s.renumberDevice(id, to);
        }
        if (cmd == "default-input") return static_cast<bool>(in >> id) && (s.setDefaultInput(id), true);
        if (cmd == "default-output") return static_cast<bool>(in >> id) && (s.setDefaultOutput(id), true);
        if (cmd == "sine" || cmd == "noise") {
            SyntheticSignal sig;
            sig.kind = cmd == "sine" ? SyntheticSignal::Kind::Sine : SyntheticSignal::Kind::Noise;
            in >> id;
            if (cmd == "sine") in >> sig.frequency;
            in >> sig.sampleRate >> sig.channels >> sig.amplitude;
            if (in.fail() || sig.sampleRate < 1 || sig.sampleRate > 384000 || sig.channels < 1 || sig.channels > 8) return false;
            s.setSignal(id, sig);
            return true;
        }
        if (cmd == "wav") {
            std::string path;
            in >> id >> path;
            SyntheticSignal sig;
            sig.kind = SyntheticSignal::Kind::Samples;
            sig.amplitude = 1.0;
            if (!loadWavMono(path, sig.samples, sig.sampleRate)) return false;
            s.setSignal(id, sig);
            return true;
        }
        int32_t status = 0;
        if (cmd == "fail-system") return static_cast<bool>(in >> status) && (s.failNextSystemStart(status), true);
        if (cmd == "fail-mic") return static_cast<bool>(in >> status) && (s.failNextMicrophoneStart(status), true);
        if (cmd == "mic-stall") {
            int on = 0;
            return static_cast<bool>(in >> id >> on) && (s.setMicrophoneStalled(id, on != 0), true);
        }
        if (cmd == "system-format-broken") {
            int on = 0;
            return static_cast<bool>(in >> on) && (s.setSystemFormatBroken(on != 0), true);
        }
        if (cmd == "mic-auth") return static_cast<bool>(in >> status) && (s.setMicrophoneAuthorization(status), true);
        return false;
    };
    p->dispatcher->mainQueue()->sync([&] { ok = run() ? 1 : 0; });
    if (p->virtualDispatcher) p->virtualDispatcher->runUntilIdle();
    return ok;
}

}  // extern "C"
