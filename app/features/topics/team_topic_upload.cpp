/*
 * Finds out which sessions must be uploaded before they join a team topic and leads the user
 * through the sharing notice or the upload dialog. The id helpers read the session maps, and
 * needsUpload combines them with Rules, where doubt counts as a needed upload.
 * prepareTeamTopicUpload runs the check inside the preparation's notice step, and again afterwards
 * unless the dialog was already shown. A shared flag carries that fact between the two passes and
 * decides the final answer.
 */
#include "features/topics/team_topic_upload.h"

#include "l10n/localization_manager.h"

#include <QPointer>

#include <memory>

namespace team_topic_upload {

std::optional<qint64> localIdOf(const Session &session, bool storedOnly) {
    const auto id = session.find("id");
    if (id == session.end()) return std::nullopt;
    // The text "42" gives 42 only with `storedOnly`, "42x" gives none, and so does a number with a
    // fraction part such as 42.0.
    if (id->is_number_integer()) return id->get<qint64>();
    if (!storedOnly) return std::nullopt;
    bool ok = false;
    const qint64 parsed = id->is_string() ? QString::fromStdString(id->get<std::string>()).toLongLong(&ok) : 0;
    return ok ? std::optional<qint64>(parsed) : std::nullopt;
}

std::optional<QString> cloudIdOf(const Session &session) {
    const auto id = session.find("firestore_id");
    if (id == session.end() || id->is_null()) return std::nullopt;
    if (id->is_string()) return QString::fromStdString(id->get<std::string>());
    // An id of another type is kept as its JSON text, so the number 12 becomes "12". An empty text
    // stays an empty id here, not none.
    return QString::fromStdString(id->dump());
}

bool isSameSession(const Session &session, const Session &current) {
    // A non-empty cloud id decides alone: when the other map lacks it, equal local ids do not make
    // the two the same session.
    if (const std::optional<QString> cloud = cloudIdOf(session); cloud && !cloud->isEmpty()) return cloudIdOf(current) == cloud;
    const auto id = session.find("id");
    if (id == session.end() || id->is_null()) return false;
    const auto currentId = current.find("id");
    // Compares the JSON values, so the integer 5 and the text "5" are different ids.
    return currentId != current.end() && *currentId == *id;
}

QCoro::Task<bool> needsUpload(std::shared_ptr<Rules> rules, Session session, bool storedOnly) {
    const QString uid = rules ? rules->uid() : QString();
    if (uid.isEmpty()) co_return true;
    try {
        QCoro::Task<bool> asking = rules->mayUpload(uid, localIdOf(session, storedOnly), cloudIdOf(session), storedOnly);
        co_return !(co_await std::move(asking));
    } catch (...) {
        co_return true;  // a permission that cannot be read counts as none
    }
}

// Asks one session after another and stops at the first that needs an upload; an empty list needs
// none.
QCoro::Task<bool> anyNeedsUpload(std::shared_ptr<Rules> rules, std::vector<Session> sessions, bool storedOnly) {
    for (Session &session : sessions) {
        QCoro::Task<bool> checking = needsUpload(rules, std::move(session), storedOnly);
        if (co_await std::move(checking)) co_return true;
    }
    co_return false;
}

bool isLive(const std::shared_ptr<Rules> &rules, const Session &session) {
    const std::optional<Session> current = rules ? rules->liveSession() : std::nullopt;
    return current && isSameSession(session, *current);
}

QCoro::Task<bool> prepareTeamTopicUpload(std::shared_ptr<Preparation> preparation, const QObject &asker,
                                         std::function<QCoro::Task<void>(Session)> assignConfirmed,
                                         std::function<void()> onConfirmedComplete, std::vector<Session> sessions,
                                         QString topicName) {
    auto dialogShown = std::make_shared<bool>(false);
    // `asker` is a reference that may dangle after a suspension, so only this guarded pointer is
    // used from here on.
    auto alive = [stillThere = QPointer<const QObject>(&asker)] { return !stillThere.isNull(); };
    // The sharing notice's place: the upload dialog when sessions need uploading.
    auto confirmOrNotice = [preparation, assignConfirmed, onConfirmedComplete, sessions, topicName, dialogShown,
                            alive](bool notice) -> QCoro::Task<bool> {
        std::vector<Session> needing;
        for (const Session &session : sessions) {
            QCoro::Task<bool> checking = needsUpload(preparation->rules(), session);
            if (co_await std::move(checking)) needing.push_back(session);
        }
        // The screen may have closed during the checks above, so this stands before anything is
        // shown.
        if (!alive()) co_return false;
        if (needing.empty()) {
            if (!notice) co_return true;
            QCoro::Task<bool> confirming = preparation->confirmSharingNotice();
            co_return co_await std::move(confirming);
        }
        // One live session among those needing an upload refuses the whole batch; a live session
        // that already has permission does not.
        for (const Session &session : needing)
            if (isLive(preparation->rules(), session)) {
                preparation->warn(LocalizationManager::currentOrEnglish().teamTopicLiveSessionHint());
                co_return false;
            }
        if (!assignConfirmed) co_return false;
        *dialogShown = true;
        // The dialog gets all sessions plus the number that need uploading: with five sessions of
        // which two need it, it receives five and the count 2.
        QCoro::Task<bool> uploading =
            preparation->uploadDialog(TeamTopicPrompts::Upload{topicName, sessions, int(needing.size()), assignConfirmed});
        const bool added = co_await std::move(uploading);
        if (added && onConfirmedComplete) onConfirmedComplete();
        co_return added;
    };
    if (!preparation) co_return false;
    QCoro::Task<bool> preparing = preparation->prepare([confirmOrNotice]() { return confirmOrNotice(true); });
    const bool ready = co_await std::move(preparing);
    if (!ready || !alive()) co_return false;
    if (!*dialogShown) {
        // Reached when the preparation did not ask its question, or asked it and no upload was
        // needed. The permissions are read again, this time without the notice.
        QCoro::Task<bool> checking = confirmOrNotice(false);
        if (!co_await std::move(checking)) co_return false;
    }
    // True only when no dialog appeared. After a dialog the sessions were already handed to
    // `assignConfirmed`, and a true here would make the caller assign them twice.
    co_return !*dialogShown;
}

}  // namespace team_topic_upload
