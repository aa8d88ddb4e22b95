#pragma once

// A session's recap, notes and to-dos as a screen shows them. Recap and notes are model output
// over the user's files: they become rich text with all HTML of the Markdown discarded
// (raw HTML stays visible as text, never read), no image (nothing is loaded) and no link target
// (nothing is followed).

#include <QString>
#include <QVariantList>

#include <nlohmann/json.hpp>

// Markdown as rich text; empty for blank text.
QString sessionRecapRichText(const QString &markdown);

// The stored to-dos (a list, or its JSON text, read with the nesting bound) as rows
// {text, dueDate (empty when none), completed}; items without text are left out, anything else
// gives none.
QVariantList sessionRecapTodoRows(const nlohmann::ordered_json &todos);
