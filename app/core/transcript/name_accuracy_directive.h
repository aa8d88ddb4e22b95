#pragma once

// Prompt texts about participants' names: the name-accuracy paragraph appended to recap, notes,
// chat and live-suggestion prompts, and the substitution of known names for numbered speaker
// labels at line starts.
#include <QHash>
#include <QList>
#include <QString>

#include <optional>

enum class NameDirectiveContext { Summary, Minutes, Chat, Feedback };

QString buildNameAccuracyDirective(NameDirectiveContext context, const std::optional<QString> &transcript = std::nullopt,
                                   bool identityResolutionAttempted = false);

// A numbered speaker label at a line start: indentation (spaces, tabs), "speaker" in any ASCII
// case, optional spaces or tabs, an ASCII number and ":" or "：". Lines start after LF, CR, U+2028
// and U+2029.
struct NumberedSpeakerLabel {
    qsizetype start = 0;
    qsizetype end = 0;
    QString indentation;
    QString number;
    QString colon;
};
QList<NumberedSpeakerLabel> findNumberedSpeakerLabels(const QString &text);

struct SpeakerLabelSubstitution {
    bool replaced = false;
    QString text;
};

// Replaces "Speaker N:" at line starts by the name for N (indentation and colon kept).
SpeakerLabelSubstitution substituteNumberedSpeakerLabels(const QString &text, const QHash<qint64, QString> &namesByNumber);
