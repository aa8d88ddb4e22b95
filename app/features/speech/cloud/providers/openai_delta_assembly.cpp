#include "features/speech/cloud/providers/openai_delta_assembly.h"

#include "runtime/clock.h"

#include <utility>

using namespace std::chrono_literals;

void OpenAIDeltaAssembly::buffer(const QString &delta) {
    pending_ += delta;
    if (!timer_) {
        timer_ = Clock::instance().createTimer(this);
        timer_->setSingleShot(false);
    }
    if (!timer_->isActive()) {
        QObject::disconnect(timer_, nullptr, this, nullptr);
        QObject::connect(timer_, &ClockTimer::timeout, this, [this] { flush(); });
        timer_->start(200ms);
    }
}

void OpenAIDeltaAssembly::flush(bool isFinal) {
    const QString pending = std::exchange(pending_, QString());
    if (!pending.isEmpty()) {
        accumulated_ += pending;
        emit transcript(accumulated_, isFinal);
        if (isFinal) reset();
        return;
    }
    if (isFinal) {
        if (!accumulated_.isEmpty()) emit transcript(accumulated_, true);
        reset();
        return;
    }
    stop();
}

void OpenAIDeltaAssembly::stop() {
    if (timer_) timer_->stop();
}

void OpenAIDeltaAssembly::reset() {
    stop();
    pending_.clear();
    accumulated_.clear();
}

void OpenAIDeltaAssembly::flushAndReset() {
    flush();
    reset();
}

void OpenAIDeltaAssembly::replaceWithFinal(const QString &text) {
    reset();
    emit transcript(text, true);
}
