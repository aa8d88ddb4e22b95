#pragma once

// Twins of what the desktop speech downloads depend on: the session flags and a model controller
// whose install state, free space and transfer the test scripts; and a way to run a task and look
// at its outcome later.
#include "runtime/async_event.h"
#include "features/speech/models/desktop_speech_download_presenter.h"
#include "features/speech/models/desktop_speech_downloads.h"
#include "features/speech/models/nemotron_encoder_upgrade_service.h"

#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace speech_twins {

class FakeSession : public SpeechSessionFlags {
public:
    bool isActive() const override { return active; }
    bool isInitializing() const override { return initializing; }
    bool isResuming() const override { return false; }
    void setActive(bool value) {
        active = value;
        emit changed();
    }
    bool active = false;
    bool initializing = false;
};

// A model whose install state, free space and transfer the test scripts.
class ScriptedController : public DesktopSpeechDownloadController {
public:
    bool installed = false;
    bool installsOnDownload = true;
    StorageCheckResult storage{true, 5000, 950, false};
    int storageChecks = 0;
    int downloads = 0;
    std::function<QCoro::Task<void>(std::shared_ptr<SpeechModelDownloadControl>)> transfer;

    QCoro::Task<bool> isComplete() override { co_return installed; }
    QCoro::Task<StorageCheckResult> checkStorage() override {
        ++storageChecks;
        co_return storage;
    }
    QCoro::Task<void> download(std::shared_ptr<SpeechModelDownloadControl> control, bool) override {
        ++downloads;
        if (transfer) {
            auto moving = transfer(control);
            co_await std::move(moving);
        }
        if (installsOnDownload) installed = true;
    }
    void report(double fraction) { setProgress({fraction, false}); }
};

struct Outcome {
    bool done = false;
    std::exception_ptr error;
    std::optional<DesktopSpeechDownloadReason> reason() const {
        try {
            if (error) std::rethrow_exception(error);
        } catch (const SpeechModelDownloadFailure &f) {
            return f.reason;
        } catch (...) {
        }
        return std::nullopt;
    }
    bool cancelled() const { return isSpeechModelDownloadCancel(error); }
};

inline QCoro::Task<void> drive(QCoro::Task<void> task, std::shared_ptr<Outcome> out) {
    try {
        co_await std::move(task);
    } catch (...) {
        out->error = std::current_exception();
    }
    out->done = true;
}

inline std::shared_ptr<Outcome> start(QCoro::Task<void> task) {
    auto out = std::make_shared<Outcome>();
    drive(std::move(task), out);
    return out;
}

// The download presenter's toasts as a test scripts them: an unset show shows nothing, an unset
// dismiss does nothing.
struct ToastsScript {
    std::function<std::optional<QString>(const QString &title, ToastType type, ToastOptions options)> show;
    std::function<void(const QString &id)> dismiss;

    operator std::shared_ptr<DesktopSpeechDownloadPresenter::Toasts>() const;
};

class ScriptedToasts final : public DesktopSpeechDownloadPresenter::Toasts {
public:
    explicit ScriptedToasts(ToastsScript script) : s_(std::move(script)) {}
    std::optional<QString> show(const QString &title, ToastType type, ToastOptions options) override {
        return s_.show ? s_.show(title, type, std::move(options)) : std::nullopt;
    }
    void dismiss(const QString &id) override {
        if (s_.dismiss) s_.dismiss(id);
    }

private:
    ToastsScript s_;
};

inline ToastsScript::operator std::shared_ptr<DesktopSpeechDownloadPresenter::Toasts>() const {
    return std::make_shared<ScriptedToasts>(*this);
}

// The encoder upgrade's surroundings as a test scripts them: unset, the platform does not act and
// there is no session.
struct EncoderUpgradeScript {
    std::function<bool()> actsOnThisPlatform;
    std::function<std::unique_ptr<SpeechSessionFlags>()> sessionFlags;

    operator std::shared_ptr<NemotronEncoderUpgradeService::Surroundings>() const;
};

class ScriptedEncoderUpgradeSurroundings final : public NemotronEncoderUpgradeService::Surroundings {
public:
    explicit ScriptedEncoderUpgradeSurroundings(EncoderUpgradeScript script) : s_(std::move(script)) {}
    bool actsOnThisPlatform() override { return s_.actsOnThisPlatform && s_.actsOnThisPlatform(); }
    std::unique_ptr<SpeechSessionFlags> sessionFlags() override { return s_.sessionFlags ? s_.sessionFlags() : nullptr; }

private:
    EncoderUpgradeScript s_;
};

inline EncoderUpgradeScript::operator std::shared_ptr<NemotronEncoderUpgradeService::Surroundings>() const {
    return std::make_shared<ScriptedEncoderUpgradeSurroundings>(*this);
}

}  // namespace speech_twins
