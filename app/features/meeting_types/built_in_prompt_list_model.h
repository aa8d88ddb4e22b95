#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <functional>

#include <qcoro/qcorotask.h>

#include "core/models/meeting_type.h"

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
    struct Environment {
        std::function<MeetingType(QString id)> meetingType;
        std::function<QStringList(QString typeId)> hiddenPromptsFor;
        std::function<QString(QString typeId, QString shortPrompt)> stablePromptId;
        std::function<QString()> currentUserId;
        std::function<QCoro::Task<void>(QString typeId, QString stableId, bool hidden)> setPromptHidden;
        // Calls `changed` whenever the visibility record changes; the connection is the subscription.
        std::function<QMetaObject::Connection(QObject *context, std::function<void()> changed)> watchVisibility;
        // A success toast with one action.
        std::function<void(QString title, QString actionLabel, std::function<void()> onAction)> successToast;
    };
    // Installed by start-up; an empty environment shows nothing.
    static void setAppEnvironment(Environment environment);

    explicit BuiltInPromptListModel(QObject *parent = nullptr);
    BuiltInPromptListModel(Environment environment, QObject *parent = nullptr);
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

    Environment env_;
    QString typeId_;
    MeetingType type_;
    bool showHidden_ = false;
    QVariantList goals_;
    int hiddenCount_ = 0;
    QMetaObject::Connection subscription_;
};
