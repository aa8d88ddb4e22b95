/*
 * Derives the qualification from two platform gates, at construction and on later evaluate()
 * calls, and signals changes alone, so a reader must fetch the starting value itself.
 */
#include "features/attachments/embedding_speed_test_service.h"

#include "core/config/platform_init.h"

EmbeddingSpeedTestService::EmbeddingSpeedTestService(QObject *parent) : QObject(parent) { evaluate(); }

void EmbeddingSpeedTestService::evaluate() {
    if (closed_) return;
    LiveQualification next = LiveQualification::unsupported;
    if (PlatformInit::isOnDeviceEmbeddingSupported() && PlatformInit::isLiveEmbeddingPrequalified()) next = LiveQualification::prequalified;
    if (next == qualification_) return;
    qualification_ = next;
    emit qualificationChanged();
}
