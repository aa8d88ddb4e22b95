#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

// The icons of custom session types: 24 keys, each drawn with the Lucide glyph of its name ("_" for
// "-"; "wand_sparkles" is the font's "wand-2"). The key order is the order of the dialog's choices
// and of the list the interpreter is given.
namespace custom_session_type_icons {

struct IconEntry {
    const char *key;
    char16_t glyph;
};

// The 24 keys in table order.
const QStringList &keys();
bool isKnownKey(const QString &key);
char16_t glyphFor(const QString &key);

}  // namespace custom_session_type_icons

// The glyph of a custom type's icon key; the sparkles glyph for a key outside the table.
QString iconForCustomSessionType(const QString &iconKey);
// The glyph of a session-type picker entry: the customise glyph for "picker:customize", the plus
// glyph for "custom:create", the custom type's glyph for other "custom:" values, else the glyph the
// built-in table holds under `iconKey` (the users glyph when it holds none).
QString iconForSessionType(const QString &pickerValue, const QString &iconKey, const QHash<QString, QString> &meetingTypeIcons);
