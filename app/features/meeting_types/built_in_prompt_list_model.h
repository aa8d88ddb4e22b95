#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>

#include <qcoro/qcorotask.h>

#include "core/models/meeting_type.h"

// What the built-in prompt list reads and drives beyond itself: the session types, the picker
// visibility record, the signed-in account and the toasts.
class BuiltInPromptListSources {
public:
    virtual ~BuiltInPromptListSources() = default;
    // The built-in type `id` (an empty type where there is none).
    virtual MeetingType meetingType(QString id) = 0;
    virtual QStringList hiddenPromptsFor(QString typeId) = 0;
    virtual QString stablePromptId(QString typeId, QString shortPrompt) = 0;
    virtual QString currentUserId() = 0;
    virtual QCoro::Task<void> setPromptHidden(QString typeId, QString stableId, bool hidden) = 0;
    // Calls `changed` whenever the visibility record changes; the connection is the subscription.
    virtual QMetaObject::Connection watchVisibility(QObject *context, std::function<void()> changed) = 0;
    // A success toast with one action.
    virtual void successToast(QString title, QString actionLabel, std::function<void()> onAction) = 0;
};

// The built-in quick prompts of one session type, grouped by goal, each with a switch that hides it
// from the pickers or shows it again (the picker visibility record). A goal whose prompts are all
// hidden is left out until "show hidden" is on; hidden rows are then shown dimmed.
class BuiltInPromptListModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString meetingTypeId READ meetingTypeId WRITE setMeetingTypeId NOTIFY meetingTypeIdChanged)
    Q_PROPERTY(bool showHidden READ showHidden WRITE setShowHidden NOTIFY showHiddenChanged)
    // [{goalIndex, goal, prompts: [{goalIndex, promptIndex, shortPrompt, friendlyPrompt, hidden, uid}]}]
    Q_PROPERTY(QVariantList goals READ goals NOTIFY goalsChanged)
    Q_PROPERTY(int hiddenCount READ hiddenCount NOTIFY goalsChanged)
public:
    // Installed by start-up for the lists QML makes; before it, and after a null one, the lists
    // answer none (no types, nothing hidden, no account) and show nothing.
    static void setAppSources(std::shared_ptr<BuiltInPromptListSources> sources);

    // Made by QML: over the installed sources.
    explicit BuiltInPromptListModel(QObject *parent = nullptr);
    // Refuses null sources.
    BuiltInPromptListModel(std::shared_ptr<BuiltInPromptListSources> sources, QObject *parent = nullptr);
    ~BuiltInPromptListModel() override;

    const QString &meetingTypeId() const { return typeId_; }
    void setMeetingTypeId(const QString &id);
    bool showHidden() const { return showHidden_; }
    void setShowHidden(bool show);
    const QVariantList &goals() const { return goals_; }
    int hiddenCount() const { return hiddenCount_; }

    // The visibility button of prompt (goal, prompt) as drawn for `drawnForUid`.
    Q_INVOKABLE void togglePrompt(int goalIndex, int promptIndex, const QString &drawnForUid);
    Q_INVOKABLE void toggleShowHidden() { setShowHidden(!showHidden_); }

signals:
    void meetingTypeIdChanged();
    void showHiddenChanged();
    void goalsChanged();

private:
    void rebuild();

    std::shared_ptr<BuiltInPromptListSources> sources_;
    QString typeId_;
    MeetingType type_;
    bool showHidden_ = false;
    QVariantList goals_;
    int hiddenCount_ = 0;
    QMetaObject::Connection subscription_;
};
