#pragma once

#include <QString>

// The style rule appended to a response-language instruction when the output language is German:
// "\n\nGerman style: …" for "de", any "de-…" code ("_" read as "-"), "german" and "deutsch"
// (trimmed, any case); the empty text for every other language code or name.
QString germanLlmOutputStylePromptForLanguage(const QString &language);
