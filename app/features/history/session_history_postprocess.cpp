// Members of the session history store used by the live session controller's post-session work.
#include "features/history/session_history_controller.h"

#include "features/history/session_history_neighbours.h"

QCoro::Task<std::optional<QString>> SessionHistoryController::runAsSessionAudioTurn(
    qint64 localId, std::function<QCoro::Task<std::optional<QString>>()> work) {
    std::shared_ptr<SessionAudioTurns> turns = audioTurns_;
    QCoro::Task<std::optional<QString>> turn = turns->run(localId, std::move(work));
    co_return co_await std::move(turn);
}
