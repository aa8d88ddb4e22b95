// Deleting the shown session from the settings tab: the confirmation for a session with a local row
// or one known only in the cloud, and the deletion after "Delete". Following the session live from
// another device ends only once the user confirmed. The toasts after a deletion do not need the
// overlay, which its host may have closed meanwhile; the host hears of the deletion only while no
// other session took its place. Also the source link of a session.
#include "features/session_details/session_details_overlay_screen.h"

#include "core/session/session_helpers.h"
#include "features/history/ports.h"
#include "l10n/localization_manager.h"
#include "runtime/logger.h"
#include "ui/theme/toast_service.h"

#include <QDesktopServices>
#include <QRegularExpression>

#include <stdexcept>

namespace {

using Json = nlohmann::ordered_json;

// The signed-in user; none when signed out or unreadable.
std::optional<QString> signedInUserOf(SessionDetailsSources *sources) {
    try {
        return sources ? sources->signedInUserId() : std::nullopt;
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

void showDeletionError(const QString &description) {
    const AppLocalizations t = LocalizationManager::currentOrEnglish();
    (void)ToastService::showError(t.error(), ToastService::described(description));
}

}  // namespace

// ---------------------------------------------------------------- the port's defaults

QCoro::Task<SessionDetailsSources::Deletion> SessionDetailsSources::deleteLocalSession(qint64) {
    throw std::runtime_error("Session history is not available");
    co_return Deletion::NotDeleted;
}

QCoro::Task<SessionDetailsSources::Deletion> SessionDetailsSources::deleteCloudOnlySession(QString) {
    throw std::runtime_error("Session history is not available");
    co_return Deletion::NotDeleted;
}

bool SessionDetailsSources::openExternalLink(const QUrl &link) { return QDesktopServices::openUrl(link); }

// ---------------------------------------------------------------- source link

namespace session_details {

std::optional<qint64> localRowIdOf(const Json &id) {
    if (id.is_number_integer()) return id.get<qint64>();
    if (id.is_number_unsigned()) return static_cast<qint64>(id.get<quint64>());
    if (id.is_string()) {
        bool ok = false;
        const qint64 value = QString::fromStdString(id.get<std::string>()).trimmed().toLongLong(&ok);
        if (ok) return value;
    }
    return std::nullopt;
}

std::optional<QUrl> sourceLinkFor(const QString &text) {
    const QUrl link(text, QUrl::StrictMode);
    if (!link.isValid()) return std::nullopt;
    const QString scheme = link.scheme().toLower();
    if ((scheme != QLatin1String("http") && scheme != QLatin1String("https")) || link.host().isEmpty()) return std::nullopt;
    return link;
}

QString sourceLinkDisplayText(const QUrl &link) {
    static const QRegularExpression prefix(QStringLiteral("^https?://(www\\.)?"), QRegularExpression::CaseInsensitiveOption);
    return link.toString().remove(prefix);
}

}  // namespace session_details

// ---------------------------------------------------------------- deletion

std::optional<SessionDetailsOverlayScreen::DeleteConfirmation> SessionDetailsOverlayScreen::showDeleteConfirmation() {
    const AppLocalizations t = LocalizationManager::currentOrEnglish();
    DeleteConfirmation confirmation;
    confirmation.localId = session_record::recordOf(sessionData_).idNumber;
    confirmation.cloudId = session_record::cloudIdOf(sessionData_).value_or(QString());
    if (confirmation.localId) {
        confirmation.title = t.deleteSession();
        confirmation.text = t.sessionDeleteQuestion();
        return confirmation;
    }
    if (confirmation.cloudId.isEmpty()) {
        logger().e(QStringLiteral("Attempted to delete session with invalid state (not local origin and no firestoreId)"),
                   LogError("No session identifier"));
        showDeletionError(t.failedToDeleteSessionError());
        return std::nullopt;
    }
    // Fixed English texts.
    confirmation.cloudOnly = true;
    confirmation.title = QStringLiteral("Delete Cloud Session?");
    confirmation.text = QStringLiteral(
        "This session was created on another device. Deleting it here will only remove it from cloud sync and this history "
        "list. It will remain on the original device.");
    return confirmation;
}

QCoro::Task<void> SessionDetailsOverlayScreen::confirmSessionDeletion(DeleteConfirmation confirmation) {
    const AppLocalizations t = LocalizationManager::currentOrEnglish();
    QPointer<SessionDetailsSources> sources = sources_;
    QPointer<SessionDetailsOverlayScreen> self(this);
    if (!sources) {
        showDeletionError(t.failedToDeleteSessionError());
        co_return;
    }
    // The session may not come back from the other device while it is deleted here.
    if (!confirmation.cloudId.isEmpty() && sources->isSessionBeingSynced(confirmation.cloudId)) {
        logger().i(QStringLiteral("Stopping sync for session ") + confirmation.cloudId + QStringLiteral(" before deletion"));
        sources->forceStopSync();
    }
    // What the host asked to be told; the overlay may be gone once the deletion ends.
    const auto onDeleted = inputs_.onSessionDeleted;
    const auto tellHost = [&self, &onDeleted] {
        if (onDeleted) onDeleted();
        else if (self) emit self->closeRequested();
    };
    // The session and the account the deletion began for: once it ends, the host hears of it only
    // while nothing else took their place (another session shown or selected, another account).
    const Json deletedLocalId = confirmation.localId ? Json(*confirmation.localId) : Json();
    const Json deletedCloudId = confirmation.cloudId.isEmpty() ? Json() : Json(confirmation.cloudId.toStdString());
    const std::optional<QString> account = signedInUserOf(sources);
    const auto stillAbout = [&] {
        if (!sources || signedInUserOf(sources) != account) return false;
        if (self && !self->isDisposed_) return session_details::matchesSessionIdentity(&self->sessionData_, deletedLocalId, deletedCloudId);
        const std::optional<Json> selected = sources->selectedSession();
        return !selected || session_details::matchesSessionIdentity(&*selected, deletedLocalId, deletedCloudId);
    };
    const QString failureLine = confirmation.cloudOnly ? QStringLiteral("Error during cloud-only session deletion")
                                                       : QStringLiteral("Error during local session deletion");
    const QString failureText = confirmation.cloudOnly ? t.deleteCloudSessionFailed() : t.failedToDeleteSessionError();

    using Deletion = SessionDetailsSources::Deletion;
    Deletion outcome = Deletion::NotDeleted;
    try {
        if (confirmation.cloudOnly) outcome = co_await sources->deleteCloudOnlySession(confirmation.cloudId);
        else outcome = co_await sources->deleteLocalSession(*confirmation.localId);
    } catch (const std::exception &e) {
        logger().e(failureLine, e);
        showDeletionError(failureText);
        co_return;
    }
    if (outcome != Deletion::Deleted) {
        logger().e(failureLine, LogError(outcome == Deletion::FailedReported ? "The store could not delete the session"
                                                                            : "The session was not deleted"));
        // The store already told the user about its own failure.
        if (outcome == Deletion::NotDeleted) showDeletionError(failureText);
        co_return;
    }
    const bool sameAccount = sources && signedInUserOf(sources) == account;
    if (!confirmation.cloudOnly && sameAccount && !confirmation.cloudId.isEmpty() &&
        sources->activeSessionId() == std::optional<QString>(confirmation.cloudId)) {
        logger().i(QStringLiteral("Clearing active session after deletion"));
        sources->forceClearActiveSession();
    }
    if (stillAbout()) tellHost();
    else logger().i(QStringLiteral("Session deleted after the screen moved on; the newer one stays"));
    ToastService::showSuccess(t.sessionDeletedSuccessTitle(), ToastService::described(confirmation.cloudOnly
                                                                                          ? t.cloudSessionRemovedSuccess()
                                                                                          : t.sessionDeletedSuccessMessage()));
}
