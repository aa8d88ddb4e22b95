#pragma once

#include <QHash>
#include <QString>

// The glyph of a custom type's icon key (CustomSessionType::iconKeys), drawn with the Lucide glyph
// of the key's name ("_" for "-"; "wand_sparkles" is the font's "wand-2"); the sparkles glyph for
// a key outside the table, the empty key included.
QString iconForCustomSessionType(const QString &iconKey);
// The glyph of a session-type picker entry: the customise glyph for "picker:customize", the plus
// glyph for "custom:create", the custom type's glyph for other "custom:" values, else the glyph the
// built-in table holds under `iconKey` (the users glyph when it holds none).
QString iconForSessionType(const QString &pickerValue, const QString &iconKey, const QHash<QString, QString> &meetingTypeIcons);
