// The stored pause snapshot (the preference "session_state"): the input is the stored text.
// Reading it gives a non-negative paused time or nothing; nothing may escape, and the answer does
// not change when the same bytes are read again; the recovery recordings it lists have paths.
#include "support/quiet_qt.h"

#include "features/live_session/session_controller.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    rozi_fuzz::quietQt();
    const QByteArray bytes(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    const std::optional<qint64> first = SessionController::pauseSnapshotTotalPausedMs(bytes);
    if (first && *first < 0) std::abort();
    if (SessionController::pauseSnapshotTotalPausedMs(bytes) != first) std::abort();
    // The recovery recordings it lists: never an empty path, bounded by the input.
    const SessionController::PauseSnapshotRecovery recovery = SessionController::pauseSnapshotRecovery(bytes);
    for (const auto &fragment : recovery.fragments)
        if (fragment.path.isEmpty()) std::abort();
    if (recovery.fragments.size() > size) std::abort();
    return 0;
}
