#pragma once

#include <QList>
#include <QString>
#include <QVariantMap>

// One quick prompt of a goal.
struct Prompt {
    QString shortPrompt;
    QString friendlyPrompt;
    QString longPrompt;
};

// A goal of a session type and its quick prompts.
struct Goal {
    QString goal;
    QList<Prompt> prompts;
};

// A built-in session type. Immutable; a translated type is a new value with the same id, icon and
// goals. The empty type has every text "" and no goals.
struct MeetingType {
    QString meetingType;  // the type id, e.g. "business_meetings"
    QString meetingTypeName;
    QString meetingTypeDescription;
    QString meetingTypeIcon;  // icon key
    QList<Goal> goals;

    bool isEmpty() const { return meetingType.isEmpty(); }
    // The fields QML reads: "id", "name", "description", "icon".
    QVariantMap toVariant() const;
    friend bool operator==(const MeetingType &a, const MeetingType &b) {
        return a.meetingType == b.meetingType && a.meetingTypeName == b.meetingTypeName &&
               a.meetingTypeDescription == b.meetingTypeDescription && a.meetingTypeIcon == b.meetingTypeIcon;
    }
};

// The thirteen built-in session types in English, in their fixed order. Their quick prompt
// libraries are not carried here (goals are empty).
const QList<MeetingType> &importedPrompts();
