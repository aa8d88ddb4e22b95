#include "features/meeting_types/built_in_prompt_list_model.h"

#include "l10n/app_localizations.h"
#include "l10n/localization_manager.h"
#include "runtime/task_helpers.h"

#include <QPointer>
#include <QVariantMap>

#include <stdexcept>

namespace {

// The sources before start-up installs the App's: no types, nothing hidden, nobody signed in.
class NoBuiltInPromptSources final : public BuiltInPromptListSources {
public:
    MeetingType meetingType(QString) override { return {}; }
    QStringList hiddenPromptsFor(QString) override { return {}; }
    QString stablePromptId(QString, QString) override { return {}; }
    QString currentUserId() override { return {}; }
    QCoro::Task<void> setPromptHidden(QString, QString, bool) override { co_return; }
    QMetaObject::Connection watchVisibility(QObject *, std::function<void()>) override { return {}; }
    void successToast(QString, QString, std::function<void()>) override {}
};

std::shared_ptr<BuiltInPromptListSources> &appSourcesSlot() {
    static std::shared_ptr<BuiltInPromptListSources> sources = std::make_shared<NoBuiltInPromptSources>();
    return sources;
}

}  // namespace

void BuiltInPromptListModel::setAppSources(std::shared_ptr<BuiltInPromptListSources> sources) {
    appSourcesSlot() = sources ? std::move(sources) : std::make_shared<NoBuiltInPromptSources>();
}

BuiltInPromptListModel::BuiltInPromptListModel(QObject *parent) : BuiltInPromptListModel(appSourcesSlot(), parent) {}

BuiltInPromptListModel::BuiltInPromptListModel(std::shared_ptr<BuiltInPromptListSources> sources, QObject *parent)
    : QObject(parent), sources_(std::move(sources)) {
    if (!sources_) throw std::invalid_argument("BuiltInPromptListModel needs its sources");
    subscription_ = sources_->watchVisibility(this, [this] { rebuild(); });
}

BuiltInPromptListModel::~BuiltInPromptListModel() { disconnect(subscription_); }

void BuiltInPromptListModel::setMeetingTypeId(const QString &id) {
    if (typeId_ == id) return;
    typeId_ = id;
    type_ = sources_->meetingType(id);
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
    const QStringList hidden = !typeId.isEmpty() ? sources_->hiddenPromptsFor(typeId) : QStringList();
    const QString uid = sources_->currentUserId();
    QVariantList goals;
    int hiddenCount = 0;
    for (int g = 0; g < type_.goals.size(); ++g) {
        const Goal &goal = type_.goals[g];
        QVariantList rows;
        for (int p = 0; p < goal.prompts.size(); ++p) {
            const Prompt &prompt = goal.prompts[p];
            const bool isHidden = hidden.contains(sources_->stablePromptId(typeId, prompt.shortPrompt));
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
    // Another account since the row was drawn: its record is not this one's to change.
    if (sources_->currentUserId() != drawnForUid) return;
    if (goalIndex < 0 || goalIndex >= type_.goals.size()) return;
    const Goal &goal = type_.goals[goalIndex];
    if (promptIndex < 0 || promptIndex >= goal.prompts.size()) return;
    const QString typeId = type_.meetingType;
    const QString stableId = sources_->stablePromptId(typeId, goal.prompts[promptIndex].shortPrompt);
    const bool hide = !sources_->hiddenPromptsFor(typeId).contains(stableId);
    fireAndForget(sources_->setPromptHidden(typeId, stableId, hide), QStringLiteral("[BuiltInPromptList] Saving visibility failed"),
                  FailureLogLevel::Warning);
    if (!hide) return;
    const AppLocalizations texts = LocalizationManager::currentOrEnglish();
    std::shared_ptr<BuiltInPromptListSources> sources = sources_;
    sources_->successToast(texts.pickerPromptHidden(), texts.pickerUndo(), [sources, typeId, stableId, drawnForUid] {
        if (sources->currentUserId() != drawnForUid) return;
        fireAndForget(sources->setPromptHidden(typeId, stableId, false), QStringLiteral("[BuiltInPromptList] Undo failed"),
                      FailureLogLevel::Warning);
    });
}
