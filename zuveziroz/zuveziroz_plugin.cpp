// ZuvezirozPlugin: registration, construction, diagnostic lines and the reconciler it drives.
#include "zuveziroz_plugin.h"

#include "system_log.h"

#include <chrono>
#include <condition_variable>

namespace zuv {

std::shared_ptr<ZuvezirozPlugin> ZuvezirozPlugin::registerWith(Dispatcher &dispatcher,
                                                               std::shared_ptr<AudioPlatform> platform,
                                                               std::shared_ptr<MethodChannel> channel) {
    auto pipeline = std::make_shared<DesktopAudioPipeline>([&dispatcher] { return dispatcher.now(); }, true, &dispatcher,
                                                           dispatcher.mainQueue());
    auto mixing = dispatcher.makeSerialQueue("com.rozi.audioMixingQueue");
    auto plugin = std::make_shared<ZuvezirozPlugin>(dispatcher, std::move(platform), std::move(channel), pipeline, mixing);
    std::weak_ptr<ZuvezirozPlugin> weak = plugin;
    pipeline->emitLive = [weak](const DesktopAudioPipeline::MixedBlock &b) {
        if (auto p = weak.lock()) p->emitMixedBlock(b);
    };
    auto slots = plugin->pipelineLogSlots_;
    pipeline->log = [weak, slots](const std::string &line) {
        systemLog(line);
        if (auto p = weak.lock()) p->diagLog(line, slots);
    };
    plugin->platform_->setDeviceListener([weak](DeviceEvent e, uint32_t device) {
        auto p = weak.lock();
        if (!p) return;
        p->main_->async([weak, e, device] {
            if (auto q = weak.lock()) q->onDeviceEvent(e, device);
        });
    });
    systemLog("ZuvezirozPlugin registered successfully");
    return plugin;
}

ZuvezirozPlugin::ZuvezirozPlugin(Dispatcher &dispatcher, std::shared_ptr<AudioPlatform> platform,
                                 std::shared_ptr<MethodChannel> channel, std::shared_ptr<DesktopAudioPipeline> pipeline,
                                 std::shared_ptr<DispatchQueue> mixingQueue)
    : dispatcher_(dispatcher),
      platform_(std::move(platform)),
      channel_(std::move(channel)),
      audioPipeline_(std::move(pipeline)),
      mixingQueue_(std::move(mixingQueue)),
      main_(dispatcher.mainQueue()),
      pipelineLogSlots_(std::make_shared<std::atomic<int>>(8)) {}

ZuvezirozPlugin::~ZuvezirozPlugin() {
    platform_->setDeviceListener(nullptr);
    platform_->stopSystemCapture();
    platform_->stopMicrophone();
}

void ZuvezirozPlugin::invoke(const std::string &method, const Value &arguments) {
    if (channel_) channel_->invokeMethod(method, arguments);
}

void ZuvezirozPlugin::diagLog(const std::string &line, std::shared_ptr<std::atomic<int>> slots) {
    if (slots && slots->fetch_sub(1) <= 0) {
        slots->fetch_add(1);
        return;  // no delivery slot left: dropped
    }
    std::weak_ptr<ZuvezirozPlugin> weak = weak_from_this();
    main_->async([weak, line, slots] {
        if (auto p = weak.lock()) p->invoke("diagLog", Value("[macOS-Diag] " + line));
        if (slots) slots->fetch_add(1);
    });
}

std::shared_ptr<AudioCaptureReconciler> ZuvezirozPlugin::reconciler() {
    if (reconciler_) return reconciler_;
    auto main = main_;
    auto probeQueue = dispatcher_.makeSerialQueue("com.rozi.stateProbe");
    const bool sameThread = dynamic_cast<VirtualDispatcher *>(&dispatcher_) != nullptr;
    stateProbe_ = std::make_shared<RealStateProbe>(main, probeQueue, [main, sameThread](std::function<void()> fn, Ticks timeout) {
        if (sameThread) {
            main->sync(fn);
            return true;
        }
        auto done = std::make_shared<std::atomic<bool>>(false);
        auto m = std::make_shared<std::mutex>();
        auto cv = std::make_shared<std::condition_variable>();
        main->async([fn, done, m, cv] {
            fn();
            std::lock_guard<std::mutex> g(*m);
            done->store(true);
            cv->notify_all();
        });
        std::unique_lock<std::mutex> g(*m);
        return cv->wait_for(g, std::chrono::microseconds(timeout / 10), [&] { return done->load(); });
    });
    stateProbe_->setDataSource(std::static_pointer_cast<StateProbeDataSource>(shared_from_this()));
    const double wall = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    auto scheduler = std::make_shared<DispatchScheduler>(dispatcher_, main_, wall);
    reconciler_ = std::make_shared<AudioCaptureReconciler>(scheduler, stateProbe_);
    reconciler_->setDelegate(std::static_pointer_cast<ReconcilerDelegate>(shared_from_this()));
    return reconciler_;
}

}  // namespace zuv
