/*
 * Keeps one process-wide pointer to the session audio store, null until set; it does not own the
 * store.
 */
#include "features/recordings/session_audio_store_port.h"

namespace recordings {

namespace {

SessionAudioStore *&installed() {
    static SessionAudioStore *store = nullptr;
    return store;
}

}  // namespace

SessionAudioStore *appSessionAudioStore() { return installed(); }

void useAppSessionAudioStore(SessionAudioStore *store) { installed() = store; }

}  // namespace recordings
