#pragma once

#include <QList>
#include <QString>
#include <QVariantMap>

// One quick prompt of a goal.
struct Prompt {
    QString shortPrompt;
    QString friendlyPrompt;
    QString longPrompt;

    friend bool operator==(const Prompt &, const Prompt &) = default;
};

// A goal of a session type and its quick prompts.
struct Goal {
    QString goal;
    QList<Prompt> prompts;

    friend bool operator==(const Goal &, const Goal &) = default;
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

// The built-in session types with their goals, in their fixed order: empty until start-up's
// `PromptLibrary::importPrompts` has parsed the built-in library, then the thirteen types for the
// life of the process (sign-outs do not touch it).
const QList<MeetingType> &importedPrompts();
// Replaces the list (start-up's import; tests that build screens without start-up).
void setImportedPrompts(QList<MeetingType> types);
