#include "features/meeting_types/built_in_prompt_list_model.h"

#include "l10n/app_localizations.h"
#include "l10n/localization_manager.h"
#include "runtime/task_helpers.h"

#include <QPointer>
#include <QVariantMap>

namespace {

BuiltInPromptListModel::Environment &appEnvironmentSlot() {
    static BuiltInPromptListModel::Environment environment;
    return environment;
}

}  // namespace

void BuiltInPromptListModel::setAppEnvironment(Environment environment) { appEnvironmentSlot() = std::move(environment); }

BuiltInPromptListModel::BuiltInPromptListModel(QObject *parent) : BuiltInPromptListModel(appEnvironmentSlot(), parent) {}

BuiltInPromptListModel::BuiltInPromptListModel(Environment environment, QObject *parent)
    : QObject(parent), env_(std::move(environment)) {
    if (env_.watchVisibility) subscription_ = env_.watchVisibility(this, [this] { rebuild(); });
}

BuiltInPromptListModel::~BuiltInPromptListModel() { disconnect(subscription_); }

void BuiltInPromptListModel::setMeetingTypeId(const QString &id) {
    if (typeId_ == id) return;
    typeId_ = id;
    type_ = env_.meetingType ? env_.meetingType(id) : MeetingType{};
    emit meetingTypeIdChanged();
    rebuild();
}

void BuiltInPromptListModel::setShowHidden(bool show) {
    if (showHidden_ == show) return;
    showHidden_ = show;
    emit showHiddenChanged();
    rebuild();
}

void BuiltInPromptListModel::rebuild() {
    const QString typeId = type_.meetingType;
    const QStringList hidden = env_.hiddenPromptsFor && !typeId.isEmpty() ? env_.hiddenPromptsFor(typeId) : QStringList();
    const QString uid = env_.currentUserId ? env_.currentUserId() : QString();
    QVariantList goals;
    int hiddenCount = 0;
    for (int g = 0; g < type_.goals.size(); ++g) {
        const Goal &goal = type_.goals[g];
        QVariantList rows;
        for (int p = 0; p < goal.prompts.size(); ++p) {
            const Prompt &prompt = goal.prompts[p];
            const bool isHidden = env_.stablePromptId && hidden.contains(env_.stablePromptId(typeId, prompt.shortPrompt));
            hiddenCount += isHidden;
            if (isHidden && !showHidden_) continue;
            rows << QVariantMap{{"goalIndex", g},
                                {"promptIndex", p},
                                {"shortPrompt", prompt.shortPrompt},
                                {"friendlyPrompt", prompt.friendlyPrompt},
                                {"hidden", isHidden},
                                {"uid", uid}};
        }
        if (rows.isEmpty()) continue;
        goals << QVariantMap{{"goalIndex", g}, {"goal", goal.goal}, {"prompts", rows}};
    }
    if (goals == goals_ && hiddenCount == hiddenCount_) return;
    goals_ = std::move(goals);
    hiddenCount_ = hiddenCount;
    emit goalsChanged();
}

void BuiltInPromptListModel::togglePrompt(int goalIndex, int promptIndex, const QString &drawnForUid) {
    if (!env_.currentUserId || !env_.setPromptHidden || !env_.stablePromptId) return;
    // Another account since the row was drawn: its record is not this one's to change.
    if (env_.currentUserId() != drawnForUid) return;
    if (goalIndex < 0 || goalIndex >= type_.goals.size()) return;
    const Goal &goal = type_.goals[goalIndex];
    if (promptIndex < 0 || promptIndex >= goal.prompts.size()) return;
    const QString typeId = type_.meetingType;
    const QString stableId = env_.stablePromptId(typeId, goal.prompts[promptIndex].shortPrompt);
    const bool hide = !env_.hiddenPromptsFor(typeId).contains(stableId);
    fireAndForget(env_.setPromptHidden(typeId, stableId, hide), QStringLiteral("[BuiltInPromptList] Saving visibility failed"),
                  FailureLogLevel::Warning);
    if (!hide || !env_.successToast) return;
    const AppLocalizations texts = LocalizationManager::currentOrEnglish();
    Environment env = env_;
    env_.successToast(texts.pickerPromptHidden(), texts.pickerUndo(), [env, typeId, stableId, drawnForUid] {
        if (env.currentUserId() != drawnForUid) return;
        fireAndForget(env.setPromptHidden(typeId, stableId, false), QStringLiteral("[BuiltInPromptList] Undo failed"),
                      FailureLogLevel::Warning);
    });
}
