// The dashboard's chat page: the chat of SessionChatViewModel over the live chat list, asking
// about the session chatting_screen::resolveTarget picks when the question is sent.
#include "features/session_details/session_chat_view_model.h"

#include "core/models/session_context_snapshot.h"
#include "core/session/session_context_helpers.h"
#include "core/session/session_custom_type_helpers.h"
#include "core/session/session_helpers.h"
#include "features/attachments/ports.h"
#include "features/history/ports.h"
#include "features/session_details/session_details_sources.h"
#include "l10n/localization_manager.h"
#include "runtime/account_guard.h"
#include "runtime/logger.h"
#include "runtime/serial_queue.h"
#include "runtime/task_helpers.h"
#include "ui/theme/toast_service.h"

#include <QTimer>

#include <algorithm>

namespace {

using Json = nlohmann::ordered_json;
std::optional<QString> nonEmptyText(const QString &text) { return text.isEmpty() ? std::nullopt : std::optional<QString>(text); }

QString cloudIdText(const Json &session) { return session_record::cloudIdOf(session).value_or(QString()); }

std::optional<QString> signedInUid(SessionDetailsSources *sources) {
    if (!sources) return std::nullopt;
    try {
        return sources->signedInUserId();
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

void showChatError(const QString &description) {
    const AppLocalizations t = LocalizationManager::currentOrEnglish();
    ToastService::showError(t.chatErrorTitle(), ToastService::described(description));
}

}  // namespace

SessionChatViewModel::SessionChatViewModel(SessionDetailsSources *sources, SessionChatServices *services, QObject *parent)
    // Always bound to the live chat: the page has no list of its own (no local port).
    : QObject(parent), pageSources_(sources), services_(services), saves_(new SerialQueue(this)), boundToLive_(true), page_(true) {
    if (!services) return;
    connect(services, &SessionChatServices::liveChatChanged, this, [this] {
        emit chatChanged();
        emit scrollToEndRequested(false);
    });
    connect(services, &SessionChatServices::promptsChanged, this, &SessionChatViewModel::promptsChanged);
    if (sources) {
        // The live session's custom type and the session's state change the prompts offered.
        connect(sources, &SessionDetailsSources::sessionActiveChanged, this, &SessionChatViewModel::promptsChanged);
        connect(sources, &SessionDetailsSources::currentSessionChanged, this, &SessionChatViewModel::promptsChanged);
        // What the page talks about moved: its photo button and the files read in follow. The
        // background processing also stands for the record of the session that ended last, which
        // a session's finish and a sign-out change without changing the live state.
        const auto targetMoved = [this] {
            emit pageTargetChanged();
            if (pagePrepareQueued_) return;
            pagePrepareQueued_ = true;
            QTimer::singleShot(0, this, [this] {
                pagePrepareQueued_ = false;
                preparePageAttachments();
            });
        };
        for (auto signal : {&SessionDetailsSources::activeSessionIdChanged, &SessionDetailsSources::sessionActiveChanged,
                            &SessionDetailsSources::sessionPausedChanged, &SessionDetailsSources::realtimeSyncModeChanged,
                            &SessionDetailsSources::followedSessionChanged, &SessionDetailsSources::currentSessionChanged,
                            &SessionDetailsSources::backgroundProcessingChanged})
            connect(sources, signal, this, targetMoved);
        QTimer::singleShot(0, this, &SessionChatViewModel::preparePageAttachments);
    }
}

QString SessionChatViewModel::pagePhotoSessionId() const {
    if (!pageSources_) return {};
    const std::optional<Json> current = pageSources_->currentSession();
    return current ? cloudIdText(*current) : QString();
}

bool SessionChatViewModel::pagePhotoEnabled() const { return pageSources_ && pageSources_->isSessionActive(); }

void SessionChatViewModel::preparePageAttachments() {
    if (!page_ || !pageSources_) return;
    const chatting_screen::TargetInputs in = pageTargetInputs();
    const auto idOf = [](const std::optional<Json> &session) -> std::optional<QString> {
        if (!session) return std::nullopt;
        return cloudIdText(*session);
    };
    const std::optional<QString> target = chatAttachmentTargetSessionId(in.remoteActiveId, idOf(in.currentSession), in.paused, in.active,
                                                                        in.following, idOf(in.lastCompletedSession), in.followedId);
    if (!target) {
        ++pagePrepareGeneration_;
        pagePreparedKey_.reset();
        pagePrepareInFlightKey_.reset();
        pagePrepareFailedKey_.reset();
        return;
    }
    fireAndForget(preparePageAttachmentsTask(QPointer<SessionChatViewModel>(this), in, *target),
                  QStringLiteral("[Attachments] prepareSession failed"), FailureLogLevel::Warning);
}

QCoro::Task<void> SessionChatViewModel::preparePageAttachmentsTask(QPointer<SessionChatViewModel> self, chatting_screen::TargetInputs in,
                                                                   QString targetId) {
    if (!self) co_return;
    // The saved context: the live session's while one runs here; else the context of the session
    // talked about, when that is the target. Another device's session is taken from the follow
    // service's copy or the listed row, never read whole for this.
    std::optional<QString> contextId;
    if (in.active) {
        if (const auto snapshot = SessionContextHelpers::sessionContextSnapshot(in.currentSession)) contextId = snapshot->referenceContextId();
    } else if (!in.paused) {
        std::optional<Json> remote;
        if (chatting_screen::wantsRemoteSession(in) && self->pageSources_) {
            const QString id = chatting_screen::remoteSessionId(in);
            const auto named = [&id](const Json &row) { return row.is_object() && session_record::hasCloudId(row, id); };
            const auto listedNamed = [&id](const SessionListRow &row) { return session_record::hasCloudId(row, id); };
            if (const auto followed = self->pageSources_->followedSession(); in.following && followed && named(*followed)) remote = followed;
            else
                for (const SessionListRow &row : self->pageSources_->sessions())
                    if (listedNamed(row)) {
                        remote = row.toJson();
                        break;
                    }
        }
        const chatting_screen::Target target = chatting_screen::resolveTarget(in, remote);
        if (target.session && session_record::hasCloudId(*target.session, targetId))
            if (const auto snapshot = SessionContextHelpers::sessionContextSnapshot(target.session)) contextId = snapshot->referenceContextId();
    }
    const QString key = targetId + QLatin1Char('|') + contextId.value_or(QStringLiteral("null"));
    if (key == self->pagePreparedKey_ || key == self->pagePrepareInFlightKey_ || key == self->pagePrepareFailedKey_) co_return;
    const quint64 mine = ++self->pagePrepareGeneration_;
    self->pagePreparedKey_.reset();
    self->pagePrepareFailedKey_.reset();
    self->pagePrepareInFlightKey_ = key;
    QCoro::Task<std::optional<bool>> preparing =
        self->pagePreparer_ ? self->pagePreparer_(targetId, contextId) : attachments::prepareChatSession(targetId, contextId);
    const std::optional<bool> prepared = co_await std::move(preparing);
    if (!self || self->pagePrepareGeneration_ != mine) co_return;
    self->pagePrepareInFlightKey_.reset();
    if (prepared == true) self->pagePreparedKey_ = key;
    else if (prepared == false) self->pagePrepareFailedKey_ = key;
}

chatting_screen::TargetInputs SessionChatViewModel::pageTargetInputs() const {
    chatting_screen::TargetInputs in;
    SessionDetailsSources *sources = pageSources_;
    if (sources) {
        in.paused = sources->isSessionPaused();
        in.active = sources->isSessionActive() && !in.paused;
        in.following = sources->isRealtimeSyncMode();
        if (in.following)
            if (const auto followed = sources->followedSession()) in.followedId = cloudIdText(*followed);
        in.remoteActiveId = sources->activeSessionId();
        if (in.remoteActiveId && in.remoteActiveId->isEmpty()) in.remoteActiveId.reset();
        in.currentSession = sources->currentSession();
        const SessionDetailsSources::LiveTranscript live = sources->liveTranscript();
        in.liveTranscript = (live.permanent + QLatin1Char(' ') + live.temp).trimmed();
    }
    if (services_) in.lastCompletedSession = services_->lastFinishedSession();
    return in;
}

QCoro::Task<std::optional<nlohmann::ordered_json>> SessionChatViewModel::resolveRemoteSession(chatting_screen::TargetInputs in) {
    if (!chatting_screen::wantsRemoteSession(in)) co_return std::nullopt;
    const QString id = chatting_screen::remoteSessionId(in);
    QPointer<SessionDetailsSources> sources = pageSources_;
    if (id.isEmpty() || !sources) co_return std::nullopt;
    // The follow service's live copy of that session, else the session read whole.
    if (sources->isRealtimeSyncMode())
        if (const auto followed = sources->followedSession(); followed && session_record::hasCloudId(*followed, id))
            co_return followed;
    const std::optional<Json> localId = chatting_screen::localIdForCloudId(id, sources->sessions());
    QCoro::Task<std::optional<Json>> reading = sources->getFullSessionData(localId, id, std::nullopt);
    std::optional<Json> full = co_await std::move(reading);
    co_return full;
}

QCoro::Task<void> SessionChatViewModel::sendPageMessage(std::optional<QString> customPrompt, std::optional<Prompt> prompt,
                                                        std::optional<QString> referencedSuggestion) {
    if (!services_ || (!customPrompt && !prompt)) co_return;
    QPointer self(this);
    QPointer<SessionChatServices> services = services_;
    const AppLocalizations t = LocalizationManager::currentOrEnglish();
    const QString question = customPrompt ? *customPrompt : prompt->longPrompt;
    const QString shown = customPrompt ? *customPrompt : prompt->friendlyPrompt;
    if (question.trimmed().isEmpty()) co_return;
    const std::optional<QString> uid = signedInUid(pageSources_);
    const chatting_screen::TargetInputs inputs = pageTargetInputs();
    // The page, the signed-in user and the account's generation the question began under.
    const AccountGuard::Ticket account = AccountGuard::instance().capture();
    const auto stillCurrent = [self, uid, account] { return self && account.stillCurrent() && signedInUid(self->pageSources_) == uid; };
    // A newer session became the active one meanwhile: the live list and its cloud messages are
    // that session's now, not the place of a question about the session read.
    const auto anotherSessionActive = [self, inputs] {
        const std::optional<QString> active = self->pageTargetInputs().remoteActiveId;
        if (!active || active == inputs.remoteActiveId) return false;
        logger().i(QStringLiteral("Skipping a chat question: another session became active while its session was read"));
        return true;
    };
    ChatMessageRequest request;
    std::optional<std::pair<QString, qint64>> scope;
    try {
        QCoro::Task<std::optional<Json>> remoteRead = resolveRemoteSession(inputs);
        const std::optional<Json> remote = co_await std::move(remoteRead);
        // A page gone or another account signed in meanwhile: nothing is asked.
        if (!stillCurrent() || anotherSessionActive()) co_return;
        const chatting_screen::Target target = chatting_screen::resolveTarget(inputs, remote);
        // The topic material of the session asked about, while its topic scope holds.
        if (uid && inputs.currentSession) scope = services_->chatScopeFor(*inputs.currentSession, *uid);
        const std::optional<Json> topicSession = target.session ? target.session : inputs.currentSession;
        // Topic material only while the live session is filed under an own topic.
        const std::optional<CurrentTopic> currentTopic = services ? services->currentTopic() : std::nullopt;
        if (uid && topicSession && services && currentTopic) {
            // The answer is also stored with the live session and the account's active one: the
            // topic material must suit each of them.
            const QString topicCloudId = cloudIdText(*topicSession);
            const std::optional<qint64> topicLocalId = session_record::localIdOf(*topicSession);
            std::vector<topics::SessionIds> alsoWrittenTo;
            for (topics::SessionIds &ids : chatting_screen::answerDestinations(inputs, target, scope ? std::optional<qint64>(scope->second) : std::nullopt)) {
                const bool asked = (ids.localId && topicLocalId && *ids.localId == *topicLocalId) ||
                                   (!ids.localId && ids.cloudId && *ids.cloudId == topicCloudId);
                if (!asked) alsoWrittenTo.push_back(std::move(ids));
            }
            QCoro::Task<TopicChatContext> lookup =
                services->resolveTopicContext(topicCloudId, *uid, topicLocalId ? Json(*topicLocalId) : Json(), topicSession, question,
                                              std::move(alsoWrittenTo));
            const TopicChatContext topic = co_await std::move(lookup);
            if (!stillCurrent() || !services || anotherSessionActive()) co_return;
            // The material is the session's topic's: it is used only when that is the live
            // session's topic, as it is now (the live session may have moved meanwhile). The
            // scopes bound the question either way.
            const std::optional<CurrentTopic> topicNow = services->currentTopic();
            if (topicNow && chatting_screen::usesTopicMaterial(topicNow->id, topic.topicId) && topicNow->id == currentTopic->id) {
                request.isTopicChat = topic.isTopicChat;
                request.topicContext = topic.context;
                request.allowedSessionIds = topic.allowedSessionIds;
            }
            request.hasTopicScope = topic.hasScope;
            request.topicScope = topic.scope;
            request.destinationScopes = topic.destinationScopes;
            request.topicId = currentTopic->id;
            request.topicFirestoreId = currentTopic->firestoreId;
        }
        request.question = question;
        request.displayQuestion = shown;
        request.transcript = target.transcript;
        request.chatScope = scope;
        request.referencedSuggestion = referencedSuggestion;
        request.referenceSessionId = target.referenceSessionId;
        request.calendarContextJson = target.calendarContextJson;
        if (inputs.currentSession) request.sessionNotesJson = nonEmptyText(session_record::recordOf(*inputs.currentSession).sessionNotes);
        if (target.session) {
            request.sessionType = nonEmptyText(session_record::recordOf(*target.session).sessionType);
            request.customSessionTypeSnapshot = SessionCustomTypeHelpers::customSessionTypeSnapshot(*target.session);
            if (const auto context = SessionContextHelpers::sessionContextSnapshot(*target.session))
                request.sessionContextSnapshot = context->toJsonMap();
        }
        request.isSendCurrent = stillCurrent;
        request.onQuestionAppended = [self, shown](const ChatExchange &) {
            if (!self) return;
            emit self->scrollToEndRequested(true);
            // Only the question typed here clears the input; a prompt picked beside typed text leaves it.
            if (self->inputText_ == shown) self->setInputText(QString());
        };
    } catch (const std::exception &e) {
        logger().e(QStringLiteral("Failed to assemble chat send"), e);
        if (self) showChatError(t.chatErrorCouldNotSendMessage());
        co_return;
    }
    // The live chat belongs to the chat service, which outlives the page.
    std::shared_ptr<ChatListPort> port(&services->liveChat(), [](ChatListPort *) { });
    ChatExchange answered;
    try {
        QCoro::Task<ChatExchange> sending = services->sendMessage(std::move(request), std::move(port));
        answered = co_await std::move(sending);
    } catch (const std::exception &e) {
        logger().e(QStringLiteral("Failed to send chat message"), e);
        if (self) showChatError(t.chatErrorCouldNotSendMessage());
        co_return;
    }
    // With a chat scope the local chat rows hold the exchange; else the legacy text of the session.
    if (!self || scope || !stillCurrent()) co_return;
    // A newer session (or a sign-in) replaced the live list meanwhile: that list is not this session's chat.
    const std::vector<ChatExchange> &live = self->chatList();
    if (!answered.id || std::none_of(live.begin(), live.end(), [&answered](const ChatExchange &e) { return e.id == answered.id; })) {
        logger().i(QStringLiteral("Skipping the conversation text of a chat answer: the live chat moved on"));
        co_return;
    }
    self->savePageConversation(inputs);
    emit self->scrollToEndRequested(false);
}

void SessionChatViewModel::savePageConversation(chatting_screen::TargetInputs inputs) {
    if (!services_ || !pageSources_) return;
    const std::optional<qint64> localId = chatting_screen::legacyConversationSessionId(inputs, pageSources_->sessions());
    if (!localId) return;
    // Not awaited: the page goes on while the history store writes.
    fireAndForget(services_->saveConversationHistory(*localId, chatList()),
                  QStringLiteral("Failed to save conversation history for localId=") + QString::number(*localId));
}
