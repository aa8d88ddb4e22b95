#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

#include "features/topics/ports.h"

// The five fields the topic settings tab edits, as typed; their stored form is a JSON object with
// the keys "name", "description", "context", "color", "iconName" in this order.
struct TopicSettingsSnapshot {
    QString name;
    QString description;
    QString context;
    QString color;
    QString iconName;

    QString serialize() const;
    // Missing, null or non-text keys read as ""; text that is not a JSON object reads as all "".
    static TopicSettingsSnapshot deserialize(const QString &serialized);
    bool operator==(const TopicSettingsSnapshot &) const = default;
};

// What one save of the settings tab changes against the last loaded or saved topic.
struct TopicSettingsUpdatePayload {
    Topic topic;  // the baseline with every change applied
    std::optional<QString> name;
    std::optional<QString> description;
    std::optional<QString> color;
    std::optional<QString> iconName;
    std::optional<QString> topicContext;
    std::optional<QDateTime> topicContextUpdatedAt;
    bool clearTopicContext = false;

    bool hasChanges() const { return name || description || color || iconName || topicContext || clearTopicContext; }

    // `now` stamps a context change.
    static TopicSettingsUpdatePayload build(const Topic &baseline, const QString &color, const QString &description,
                                            const QString &iconName, const QString &name, const QString &context,
                                            const QDateTime &now);
    // Six upper-case hex digits, or none (empty, or not exactly six hex digits once "#" and other
    // characters are removed).
    static std::optional<QString> normalizeColor(const std::optional<QString> &text);
};

// A colour as six upper-case hex digits, alpha dropped ("FDE68A").
QString topicColorToHex(QRgb color);

// A failed save of the settings tab; its text is "TopicSettingsSaveException: " and the message.
class TopicSettingsSaveException : public std::runtime_error {
public:
    explicit TopicSettingsSaveException(const QString &message)
        : std::runtime_error(("TopicSettingsSaveException: " + message).toStdString()) {}
};
