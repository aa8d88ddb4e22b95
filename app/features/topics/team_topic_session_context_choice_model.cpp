/*
 * Shows and saves one topic's choice, bound to the account generation and team read when the topic
 * was set. The displayed value is computed from the controller on each read, so a save changes
 * nothing locally except the saving flag. Reads keep working after an account switch, while
 * editing needs the binding to be current.
 */
#include "features/topics/team_topic_session_context_choice_model.h"

#include "features/topics/shared_topic_access_model.h"
#include "features/topics/shared_topic_controller.h"
#include "l10n/localization_manager.h"
#include "runtime/task_helpers.h"
#include "ui/theme/toast_service.h"

TeamTopicSessionContextChoiceModel::TeamTopicSessionContextChoiceModel(QObject *parent)
    : TeamTopicSessionContextChoiceModel([team = SharedTopicAccessModel::environment().controller] { return team.data(); }, parent) {}

TeamTopicSessionContextChoiceModel::TeamTopicSessionContextChoiceModel(ControllerFor controller, QObject *parent)
    : QObject(parent), controllerFor_(std::move(controller)) {}

// Setting the same id again returns early, so the account and team are renewed only when the topic
// changes.
void TeamTopicSessionContextChoiceModel::setTopicId(const QString &topicId) {
    if (topicId_ == topicId) return;
    topicId_ = topicId;
    saving_ = false;
    SharedTopicController *controller = controllerFor_ ? controllerFor_() : nullptr;
    if (controller_ != controller) {
        if (controller_) disconnect(controller_, nullptr, this, nullptr);
        controller_ = controller;
        if (controller)
            for (auto signal : {&SharedTopicController::sessionChoicesChanged, &SharedTopicController::topicsChanged,
                                &SharedTopicController::accessChanged, &SharedTopicController::peopleChanged})
                connect(controller, signal, this, &TeamTopicSessionContextChoiceModel::changed);
    }
    // The account and team it is shown for.
    generation_ = controller ? controller->accountGeneration() : 0;
    // A missing team is stored as an empty string, which isCurrent() treats as not current.
    orgId_ = controller ? controller->access().orgId.value_or(QString()) : QString();
    emit changed();
}

bool TeamTopicSessionContextChoiceModel::isCurrent() const {
    return controller_ && !topicId_.isEmpty() && !orgId_.isEmpty() && controller_->accountGeneration() == generation_ &&
           controller_->access().orgId == orgId_;
}

// An unknown topic, or one without a stored choice, counts as on. That listed value and its change
// time go to the controller, which settles the value shown.
bool TeamTopicSessionContextChoiceModel::value() const {
    if (!controller_) return true;
    const std::optional<SharedTopic> topic = controller_->topicById(topicId_);
    const bool listed = topic ? topic->useOtherSessions.value_or(true) : true;
    return controller_->effectiveSessionChoice(orgId_, topicId_, listed, topic ? topic->useOtherSessionsChangedAt : std::nullopt).value;
}

bool TeamTopicSessionContextChoiceModel::editable() const {
    if (!isCurrent()) return false;
    const std::optional<SharedTopic> topic = controller_->topicById(topicId_);
    if (!topic || !topic->canDelete(controller_->access())) return false;
    // The people last read may deny managing the topic.
    const auto &people = controller_->people();
    const auto it = people.find(topicId_);
    // A topic with no people entry is not denied; an entry whose canManageMode is false denies
    // even a member who passed canDelete.
    return it == people.end() || it->second.canManageMode;
}

void TeamTopicSessionContextChoiceModel::save(bool value) {
    fireAndForget(saveNow(value), QStringLiteral("[TeamTopics] Saving the session-context choice failed"));
}

QCoro::Task<void> TeamTopicSessionContextChoiceModel::saveNow(bool value) {
    // Checked here as well as in the view, so a second save during a running one, or one that
    // changes nothing, sends no request.
    if (saving_ || !editable() || value == this->value()) co_return;
    saving_ = true;
    emit changed();
    // The model may be destroyed while the save is awaited, so it is tested before any member is
    // touched again.
    QPointer<TeamTopicSessionContextChoiceModel> self(this);
    QPointer<SharedTopicController> controller = controller_;
    const QString topicId = topicId_;
    bool failed = false;
    try {
        QCoro::Task<void> saving = controller->setUseOtherSessions(orgId_, topicId, value);
        co_await std::move(saving);
    } catch (const std::exception &) {
        failed = true;
    }
    // Another topic shown meanwhile has its own saving state: this answer leaves it alone.
    if (!self || topicId_ != topicId) co_return;
    // The shown value changes only through the choice the controller confirmed.
    if (failed && isCurrent()) {
        // Shown only while the account and team are still those the save was made for; after a
        // switch the failure stays silent.
        const AppLocalizations t = LocalizationManager::currentOrEnglish();
        (void)ToastService::showError(t.error(), ToastService::described(t.topicSessionContextSaveFailed()));
    }
    // Reached after success and failure alike, since a set flag would make later saves return at
    // once.
    saving_ = false;
    emit changed();
}
