#pragma once

#include <QList>
#include <QString>

#include <stdexcept>

// What the built-in library is translated in: the type list (names and descriptions of all
// built-in types) or the goals and quick prompts of one type.
enum class TranslationRequestKind { List, Type };

// The translated name and description of one built-in session type.
struct MeetingTypeTranslation {
    QString meetingType;  // the built-in type id
    QString meetingTypeName;
    QString meetingTypeDescription;
    bool operator==(const MeetingTypeTranslation &) const = default;
};

// The translated title of the goal at `goalIndex` (from 0) of a type's goals.
struct GoalTranslation {
    int goalIndex = 0;
    QString goalText;
    bool operator==(const GoalTranslation &) const = default;
};

// The translated chip label and chat text of the quick prompt `promptIndex` of goal `goalIndex`.
struct PromptTranslation {
    int goalIndex = 0;
    int promptIndex = 0;
    QString shortPrompt;
    QString friendlyPrompt;
    bool operator==(const PromptTranslation &) const = default;
};

// The goals and quick prompts of one type, translated.
struct TypeTranslation {
    QList<GoalTranslation> goals;
    QList<PromptTranslation> prompts;
    bool operator==(const TypeTranslation &) const = default;
};

// Why an answer of the model (or a cached copy) is not a translation; what() is the description
// "TranslationError: " + message.
class TranslationError : public std::runtime_error {
public:
    explicit TranslationError(QString message)
        : std::runtime_error(("TranslationError: " + message).toStdString()), message_(std::move(message)) { }
    const QString &message() const { return message_; }

private:
    QString message_;
};
