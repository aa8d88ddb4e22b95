#include "features/topics/shared_topic_delegate.h"

#include "features/history/ports.h"
#include "features/topics/shared_topic_controller.h"
#include "features/topics/shared_topic_service.h"
#include "features/topics/team_topic_prompts.h"
#include "l10n/localization_manager.h"
#include "runtime/logger.h"
#include "ui/theme/toast_service.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <stdexcept>

SharedTopicDelegate::SharedTopicDelegate(SharedTopicController *controller, SharedTopic topic)
    : controller_(controller), topic_(std::move(topic)) {
    if (controller_) {
        capturedUid_ = controller_->access().uid;
        accountGeneration_ = controller_->accountGeneration();
        topicGeneration_ = controller_->topicGeneration(topic_.topicId);
    }
}

bool SharedTopicDelegate::isCurrent() const {
    return controller_ && controller_->access().available() && controller_->accountGeneration() == accountGeneration_ &&
           controller_->topicGeneration(topic_.topicId) == topicGeneration_;
}

Topic SharedTopicDelegate::makeTopic(const std::optional<QString> &overview, const std::optional<QDateTime> &overviewUpdatedAt) const {
    Topic t;
    t.createdAt = topic_.createdAt;
    t.name = topic_.name;
    t.updatedAt = topic_.updatedAt;
    t.description = topic_.description;
    t.color = topic_.color;
    t.iconName = topic_.icon;
    t.topicContext = topic_.contextText;
    t.useOtherSessions = topic_.useOtherSessions;
    t.useOtherSessionsChangedAt = topic_.useOtherSessionsChangedAt;
    t.userId = capturedUid_.value_or(QString());
    if (controller_) t.orgId = controller_->access().orgId;
    if (!t.orgId) t.orgId = QString();  // a team topic even when the access is gone
    t.firestoreId = topic_.topicId;
    t.cachedOverview = overview;
    t.overviewUpdatedAt = overviewUpdatedAt;
    t.lastSessionDate = lastSessionDate_;
    return std::move(t).normalized();
}

Topic SharedTopicDelegate::presentation() const {
    if (controller_) {
        const auto &overviews = controller_->overviews();
        if (const auto found = overviews.find(topic_.topicId); found != overviews.end())
            return makeTopic(found->second.text, found->second.updatedAt);
    }
    return makeTopic(std::nullopt, std::nullopt);
}

Topic SharedTopicDelegate::assignmentPresentation() const { return makeTopic(std::nullopt, std::nullopt); }

bool SharedTopicDelegate::isRestricted() const {
    if (controller_)
        if (const std::optional<SharedTopic> listed = controller_->topicById(topic_.topicId)) return listed->isRestricted();
    return topic_.isRestricted();
}

QString SharedTopicDelegate::sessionsReminder() const {
    const AppLocalizations t = LocalizationManager::currentOrEnglish();
    return isRestricted() ? t.sharedTopicReminderRestricted() : t.sharedTopicReminder();
}

bool SharedTopicDelegate::canRemove(const SessionMap &session) const {
    if (!isCurrent() || !capturedUid_) return false;
    return session_record::recordOf(session).sharedOwnerIdText == *capturedUid_;
}

SharedTopicDelegate::SessionMap SharedTopicDelegate::sessionRow(const SharedTopicSession &session) {
    SessionMap row;
    row["id"] = (session.ownerUid + QLatin1Char('/') + session.sessionId).toStdString();
    row["firestore_id"] = session.sessionId.toStdString();
    row["owner_id"] = session.ownerUid.toStdString();
    row["_team_owner_label"] = session.ownerDisplayName.toStdString();
    row["_team_former_member"] = session.formerMember;
    row["title"] = session.title.toStdString();
    if (session.startTime && session.startTime->isValid())
        row["date"] = session.startTime->toLocalTime().toString(Qt::ISODateWithMs).toStdString();
    else
        row["date"] = nullptr;
    row["duration"] = qint64(std::llround(session.duration.toDouble()));
    row["session_type"] = session.sessionType.toStdString();
    return row;
}

nlohmann::ordered_json topics::withoutTeamSessionKeys(const nlohmann::ordered_json &session) {
    using SessionMap = nlohmann::ordered_json;
    if (!session.is_object()) return session;
    SessionMap copy = SessionMap::object();
    for (auto it = session.begin(); it != session.end(); ++it)
        if (it.key().rfind("_team_", 0) != 0) copy[it.key()] = it.value();
    return copy;
}

QString topics::teamSessionMetadataText(const QString &dateText, const nlohmann::ordered_json &session) {
    QString owner;
    if (const auto label = session.find("_team_owner_label"); label != session.end() && label->is_string())
        owner = QString::fromStdString(label->get<std::string>());
    if (const auto former = session.find("_team_former_member"); former != session.end() && former->is_boolean() && former->get<bool>())
        owner = LocalizationManager::currentOrEnglish().sharedTopicFormerMember(owner);
    QStringList parts;
    if (!dateText.isEmpty()) parts << dateText;
    if (!owner.isEmpty()) parts << owner;
    return parts.join(QStringLiteral(" \u2022 "));
}

QCoro::Task<std::vector<SharedTopicDelegate::SessionMap>> SharedTopicDelegate::loadSessions(std::shared_ptr<SharedTopicDelegate> self) {
    if (!self || !self->isCurrent()) co_return std::vector<SessionMap>();
    registerPrune(self);
    // An edit saved meanwhile (by this screen or another) reached the controller's list first.
    if (const std::optional<SharedTopic> listed = self->controller_->topicById(self->topic_.topicId);
        listed && !(listed->updatedAt < self->topic_.updatedAt))
        self->topic_ = *listed;
    self->sessionKeys_.reset();
    const QString orgId = self->controller_->access().orgId.value_or(QString());
    const QString topicId = self->topic_.topicId;
    std::vector<SessionMap> rows;
    std::optional<QString> cursor;
    std::set<QString> seenCursors;
    do {
        auto paging = self->controller_->service().sessions(orgId, topicId, cursor);
        SharedTopicSessionPage page = co_await std::move(paging);
        // A sign-out, another account or the topic vanishing meanwhile drops what was read.
        if (!self->isCurrent()) co_return std::vector<SessionMap>();
        if (page.updatedAt.isValid() && page.updatedAt > self->topic_.updatedAt) {
            self->topic_ = self->topic_.withUpdatedAt(page.updatedAt);
            self->controller_->noteLaterUpdatedAt(topicId, page.updatedAt);
        }
        for (const SharedTopicSession &session : page.sessions) rows.push_back(sessionRow(session));
        cursor = page.nextCursor;
        // A broken server handing back an earlier cursor would loop the listing for ever.
        if (cursor && !seenCursors.insert(*cursor).second)
            throw SharedTopicFormatError("sharedTopicListSessions.nextCursor repeats an earlier cursor");
    } while (cursor);
    const auto dateOf = [](const SessionMap &row) -> std::optional<std::string> {
        const auto date = row.find("date");
        if (date == row.end() || !date->is_string()) return std::nullopt;
        return date->get<std::string>();
    };
    std::stable_sort(rows.begin(), rows.end(), [&](const SessionMap &a, const SessionMap &b) {
        const auto da = dateOf(a), db = dateOf(b);
        if (!da || !db) return da.has_value() && !db.has_value();
        return *da > *db;
    });
    self->lastSessionDate_.reset();
    if (!rows.empty())
        if (const auto first = dateOf(rows.front())) {
            const QDateTime parsed = QDateTime::fromString(QString::fromStdString(*first), Qt::ISODateWithMs);
            if (parsed.isValid()) self->lastSessionDate_ = parsed;
        }
    std::set<QString> keys;
    for (const SessionMap &row : rows)
        keys.insert(QString::fromStdString(row.value("owner_id", std::string())) + QLatin1Char('/') +
                    QString::fromStdString(row.value("firestore_id", std::string())));
    self->sessionKeys_ = QStringList(keys.begin(), keys.end());
    co_return rows;
}

// ---- changes

namespace {

// The topic actions' error toast: title "Error" and the description.
void showActionError(const QString &title, const QString &description) { (void)ToastService::showError(title, ToastService::described(description)); }

}  // namespace

SharedTopicDelegate::CreateOperation SharedTopicDelegate::teamCreate(SharedTopicController *controller) {
    QPointer<SharedTopicController> bound(controller);
    const quint64 generation = controller ? controller->accountGeneration() : 0;
    return [bound, generation](Topic topic, QString access, QStringList memberUids) -> QCoro::Task<std::optional<Topic>> {
        if (!bound || !bound->access().orgId || bound->accountGeneration() != generation) co_return std::nullopt;
        const SharedTopicAccess access0 = bound->access();
        const QString orgId = *access0.orgId;
        try {
            QStringList members;
            if (access == QStringLiteral("restricted")) {
                // The creator first, then the chosen people, each once.
                if (access0.uid) members << *access0.uid;
                for (const QString &uid : memberUids)
                    if (!uid.isEmpty() && !members.contains(uid)) members << uid;
            }
            const QString description = topic.description.value_or(QString());
            QCoro::Task<SharedTopic> creating = bound->service().create(
                orgId, topic.name, topic.topicContext.value_or(QString()), access, topic.color,
                description.isEmpty() ? std::nullopt : std::optional<QString>(description), topic.iconName, members,
                topic.useOtherSessions.value_or(true));
            const SharedTopic created = co_await std::move(creating);
            if (!bound || bound->accountGeneration() != generation) co_return std::nullopt;
            QCoro::Task<void> reloading = bound->reload();
            co_await std::move(reloading);
            if (!bound || bound->accountGeneration() != generation) co_return std::nullopt;
            const SharedTopicDelegate made(bound.data(), bound->topicById(created.topicId).value_or(created));
            co_return made.presentation();
        } catch (const std::exception &e) {
            logger().w(QStringLiteral("[TeamTopics] Create failed"), e);
            const AppLocalizations t = LocalizationManager::currentOrEnglish();
            showActionError(t.error(), t.topicCreateError());
            co_return std::nullopt;
        }
    };
}

QCoro::Task<bool> SharedTopicDelegate::saveListedDraft(QPointer<SharedTopicController> controller, QString topicId, Topic topic) {
    const std::optional<SharedTopic> listed = controller ? controller->topicById(topicId) : std::nullopt;
    if (!listed) co_return false;
    auto saving = saveDraft(std::make_shared<SharedTopicDelegate>(controller.data(), *listed), std::move(topic));
    const std::optional<Topic> saved = co_await std::move(saving);
    co_return saved.has_value();
}

QCoro::Task<std::optional<Topic>> SharedTopicDelegate::saveDraft(std::shared_ptr<SharedTopicDelegate> self, Topic topic) {
    if (!self || !self->isCurrent()) co_return std::nullopt;
    try {
        const QString context = topic.topicContext.value_or(QString());
        const QString description = topic.description.value_or(QString());
        if (description.size() > kMaxDescriptionLength)
            throw std::invalid_argument("The description is longer than 2000 characters");
        SharedTopicChanges changes;
        changes.name = topic.name;
        changes.color = topic.color;
        changes.icon = topic.iconName;
        // An unchanged context or description is not sent: the server keeps what it has.
        if (self->topic_.contextText && *self->topic_.contextText != context) changes.contextText = context;
        if (self->topic_.description.value_or(QString()) != description) changes.description = description;
        const QString orgId = self->controller_->access().orgId.value_or(QString());
        QCoro::Task<SharedTopic> updating = self->controller_->service().update(orgId, self->topic_.topicId, std::move(changes));
        SharedTopic saved = co_await std::move(updating);
        self->topic_ = saved;
        if (!self->isCurrent()) co_return std::nullopt;
        self->controller_->replaceTopic(saved);
        self->controller_->setSelectedTopic(saved);
        co_return self->presentation();
    } catch (const std::exception &e) {
        logger().w(QStringLiteral("[TeamTopics] Update failed"), e);
        const AppLocalizations t = LocalizationManager::currentOrEnglish();
        showActionError(t.error(), t.errorUpdateTopicDetails(t.unexpectedError()));
        co_return std::nullopt;
    }
}

bool SharedTopicDelegate::canDelete() const { return isCurrent() && topic_.canDelete(controller_->access()); }

QCoro::Task<bool> SharedTopicDelegate::remove(std::shared_ptr<SharedTopicDelegate> self) {
    if (!self || !self->canDelete()) co_return false;
    SharedTopicController *controller = self->controller_.data();
    const QString orgId = controller->access().orgId.value_or(QString());
    const QString topicId = self->topic_.topicId;
    const std::optional<SharedTopic> listed = controller->topicById(topicId);
    const std::optional<std::size_t> index = controller->takeTopic(topicId);
    try {
        QCoro::Task<void> deleting = controller->service().remove(orgId, topicId);
        co_await std::move(deleting);
    } catch (...) {
        if (index && listed && self->isCurrent()) self->controller_->restoreTopic(*listed, *index);
        throw;
    }
    if (!self->isCurrent()) co_return false;
    self->controller_->takeTopic(topicId);
    self->controller_->setSelectedTopic(std::nullopt);
    co_return true;
}

QCoro::Task<bool> SharedTopicDelegate::deleteTopic(SharedTopicController *controller, SharedTopic topic) {
    if (!controller || !topic.canDelete(controller->access())) co_return false;
    try {
        QCoro::Task<bool> removing = remove(std::make_shared<SharedTopicDelegate>(controller, std::move(topic)));
        co_return co_await std::move(removing);
    } catch (const std::exception &e) {
        logger().w(QStringLiteral("[TeamTopics] Delete failed"), e);
        const AppLocalizations t = LocalizationManager::currentOrEnglish();
        showActionError(t.errorDeletingTopic(), t.unexpectedError());
        co_return false;
    }
}

QCoro::Task<bool> SharedTopicDelegate::confirmSharingNotice() {
    const AppLocalizations t = LocalizationManager::currentOrEnglish();
    QCoro::Task<bool> asking = TeamTopicPrompts::instance().confirm(t.sharedTopicNoticeTitle(), t.sharedTopicNoticeBody(), t.sharedTopicStartConfirm());
    co_return co_await std::move(asking);
}

QCoro::Task<bool> SharedTopicDelegate::prepare(SharedTopicController *controller, std::function<QCoro::Task<void>()> enableCloudSync,
                                               std::function<QCoro::Task<bool>()> confirmNotice) {
    QPointer<SharedTopicController> team(controller);
    if (!team) co_return false;
    const AppLocalizations t = LocalizationManager::currentOrEnglish();
    if (!team->access().available()) {
        ToastService::showWarning(team->access().policy == SharedTopicPolicy::EnforceOff ? t.sharedTopicPolicyBlocked() : t.sharedTopicUnavailable());
        co_return false;
    }
    SharedTopicController::AsyncAnswer notice = confirmNotice ? std::move(confirmNotice) : SharedTopicController::AsyncAnswer(confirmSharingNotice);
    SharedTopicController::AsyncAnswer enable = [team, enableCloudSync]() -> QCoro::Task<bool> {
        const AppLocalizations texts = LocalizationManager::currentOrEnglish();
        QCoro::Task<bool> asking = TeamTopicPrompts::instance().confirm(texts.sharedTopicSyncTitle(), texts.sharedTopicSyncBody(), texts.sharedTopicSyncEnable());
        if (!co_await std::move(asking) || !enableCloudSync) co_return false;
        try {
            QCoro::Task<void> enabling = enableCloudSync();
            co_await std::move(enabling);
            if (!team) co_return false;
            QCoro::Task<void> reloading = team->reload();
            co_await std::move(reloading);
            co_return team && team->access().canAdd();
        } catch (const std::exception &e) {
            logger().w(QStringLiteral("[TeamTopics] Cloud sync could not be turned on"), e);
            ToastService::showWarning(texts.sharedTopicPolicyBlocked());
            co_return false;
        }
    };
    try {
        QCoro::Task<bool> preparing = team->prepareSelection(std::move(notice), std::move(enable));
        co_return co_await std::move(preparing);
    } catch (const std::exception &e) {
        logger().w(QStringLiteral("[TeamTopics] Preparing the team topic failed"), e);
        co_return false;
    }
}
