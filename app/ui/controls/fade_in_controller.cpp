/*
 * Builds the timeline only when the element's properties have been set, so a delay or duration
 * changed later does not reach the fade.
 */
#include "ui/controls/fade_in_controller.h"

FadeInController::FadeInController(QObject *parent) : QObject(parent) {}

FadeInController::~FadeInController() = default;

void FadeInController::componentComplete() {
    if (timeline_) return;
    timeline_ = std::make_unique<FadeInTimeline>(delayMs_, durationMs_, offsetY_);
    connect(timeline_.get(), &FadeInTimeline::changed, this, &FadeInController::changed);
    timeline_->start();
    emit changed();
}
