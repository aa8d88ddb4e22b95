// The all-data document of the header menu: what it gathers of the shown session, its highlights,
// chat and to-dos when a format is chosen, and its copy or download through the documents' one
// action.
#include "features/session_details/session_details_overlay_screen.h"

#include "features/session_details/session_chat_view_model.h"
#include "features/session_details/session_details_sources.h"
#include "l10n/language_tables.h"
#include "l10n/localization_manager.h"
#include "runtime/clock.h"

namespace {

QString languageCode() {
    LocalizationManager *manager = LocalizationManager::current();
    return manager ? manager->locale().language : QStringLiteral("en");
}

// Composed when the action asks for it, so that the document is the session as it is then. A
// screen closed meanwhile gives nothing: the action then stops without a word.
// Without a chat of its own the screen's document takes the session's stored chat.
QCoro::Task<SessionArtifactDocument> composeFor(QPointer<SessionDetailsOverlayScreen> overlay, SessionArtifactLabels labels) {
    if (!overlay || overlay->isDisposed()) co_return SessionArtifactDocument();
    std::optional<std::vector<session_artifacts::ArtifactChatEntry>> stored;
    if (!overlay->chat() && overlay->sources()) {
        QCoro::Task<std::vector<SessionDetailsSources::StoredChatExchange>> reading = overlay->sources()->storedChat(overlay->sessionData());
        const std::vector<SessionDetailsSources::StoredChatExchange> chat = co_await std::move(reading);
        if (!overlay || overlay->isDisposed()) co_return SessionArtifactDocument();
        stored.emplace();
        for (const SessionDetailsSources::StoredChatExchange &e : chat)
            stored->push_back({e.question, e.answer, e.isSystemMessage, e.timestampMs, e.isWelcome});
    }
    co_return overlay->composeAllDataDocument(labels, std::move(stored));
}

}  // namespace

void SessionDetailsOverlayScreen::deliverAllData(bool download, const QString &format) {
    QCoro::connect(handleAllDataArtifact(download, format), this, [] {});
}

QCoro::Task<void> SessionDetailsOverlayScreen::handleAllDataArtifact(bool download, QString format) {
    if (isDisposed_) co_return;
    const SessionArtifactLabels labels =
        allDataLabels_.value_or(SessionArtifactLabels::fromLocalizations(LocalizationManager::currentOrEnglish()));
    // Title and date are those of the session when the format was chosen.
    const QString title = session_artifacts::artifactTitle(sessionData_);
    const QDateTime date = session_artifacts::artifactDate(sessionData_, Clock::instance().now());
    const session_artifacts::SessionArtifactActions actions(SessionArtifactDownloadService(FileDeliveryService(artifactSave_)),
                                                            [self = QPointer(this)](const QString &text) {
                                                                if (self) self->copyText(text);
                                                            });
    // The action's outcome is told only while this screen is open: the token goes when it is disposed.
    if (!documentsToken_) documentsToken_ = new QObject(this);
    QPointer<SessionDetailsOverlayScreen> self(this);
    session_artifacts::ArtifactDocumentLoader load = [self, labels]() { return composeFor(self, labels); };
    auto handling = actions.handle(QPointer<QObject>(documentsToken_), session_artifacts::kAllDataKind, download,
                                   session_artifacts::artifactFormatNamed(format), std::move(load), title, date);
    co_await std::move(handling);
}

SessionArtifactDocument SessionDetailsOverlayScreen::composeAllDataDocument(const SessionArtifactLabels &labels,
                                                                            std::optional<std::vector<session_artifacts::ArtifactChatEntry>> storedChat) {
    const QDateTime date = session_artifacts::artifactDate(sessionData_, Clock::instance().now());
    const QString dateText = language_tables::formatSessionDateWithWeekday(date, false, languageCode());
    // Notes typed just now reach the shown session as they are typed; the notes tab stores them too.
    emit notesFlushRequested();
    std::vector<session_artifacts::ArtifactChatEntry> chat = storedChat.value_or(std::vector<session_artifacts::ArtifactChatEntry>{});
    if (chat_) {
        chat.clear();
        for (const ChatExchange &exchange : chat_->chatList()) {
            std::optional<QString> question;
            if (!exchange.question.isEmpty()) question = exchange.question;
            chat.push_back({question, exchange.answer, exchange.isSystemMessage, exchange.timestampMs, exchange.isWelcomeMessage});
        }
    }
    const std::vector<Highlight> highlights = sources_ ? sources_->userHighlights() : std::vector<Highlight>();
    const SessionArtifactInput input =
        session_artifacts::allDataArtifactInput(sessionData_, dateText, highlights, session_artifacts::artifactMessages(std::move(chat)),
                                                session_artifacts::artifactTodos(userTodos_));
    return SessionArtifactComposer::allData(input, labels);
}
