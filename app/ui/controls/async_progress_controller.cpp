/*
 * Turns the calls of a running operation into property changes. The public calls write through
 * setters that emit a signal only when the value differs, so repeated updates with the same value
 * stay silent. An operation goes through start, any number of updates, then complete or fail;
 * reset returns everything to idle.
 */
#include "ui/controls/async_progress_controller.h"

#include <algorithm>
#include <cmath>

int AsyncProgressController::percent() const {
    // The value is rounded to nearest, so 0.996 gives 99.6 and reads as 100 before the operation
    // has ended.
    return int(std::lround(std::clamp(progress_ * 100.0, 0.0, 100.0)));
}

void AsyncProgressController::start(const QString &statusText, bool indeterminate) {
    setProgress(0.0);
    setEta({});
    // Directly connected slots run inside this call: they see progress at 0 but still the previous
    // status text.
    setRunning(true);
    setIndeterminate(indeterminate);
    updateCount_ = 0;
    setStatus(statusText);
}

void AsyncProgressController::update(double progress, std::optional<QString> statusText,
                                     std::optional<QString> etaText, std::optional<bool> indeterminate) {
    // NaN is replaced first because it cannot be ordered by clamp; 1.7 becomes 1.
    setProgress(std::clamp(std::isnan(progress) ? 0.0 : progress, 0.0, 1.0));
    ++updateCount_;
    if (statusText && !statusText->isEmpty()) setStatus(*statusText);
    if (etaText) setEta(*etaText);
    if (indeterminate) setIndeterminate(*indeterminate);
}

void AsyncProgressController::complete(const QString &statusText) {
    setProgress(1.0);
    setEta({});
    setRunning(false);
    setIndeterminate(false);
    if (!statusText.isEmpty()) setStatus(statusText);
}

void AsyncProgressController::fail(const QString &errorText) {
    // Progress and ETA keep their last values, so the point of failure stays visible.
    setRunning(false);
    setIndeterminate(false);
    if (!errorText.isEmpty()) setStatus(errorText);
}

void AsyncProgressController::reset() {
    setProgress(0.0);
    setStatus({});
    setEta({});
    setIndeterminate(false);
    setRunning(false);
    updateCount_ = 0;
}

void AsyncProgressController::setProgress(double v) {
    if (progress_ == v) return;
    progress_ = v;
    emit progressChanged();
}
void AsyncProgressController::setStatus(const QString &v) {
    if (statusText_ == v) return;
    statusText_ = v;
    emit statusTextChanged();
}
void AsyncProgressController::setEta(const QString &v) {
    if (etaText_ == v) return;
    etaText_ = v;
    emit etaTextChanged();
}
void AsyncProgressController::setIndeterminate(bool v) {
    if (indeterminate_ == v) return;
    indeterminate_ = v;
    emit indeterminateChanged();
}
void AsyncProgressController::setRunning(bool v) {
    if (isRunning_ == v) return;
    isRunning_ = v;
    emit isRunningChanged();
}
