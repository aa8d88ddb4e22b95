#pragma once

#include <QString>

// The live coach's instruction text for a built-in session type id: the type's own text, the shared
// repetition and output rules (not for group brainstorms, negotiations and sales calls, which carry
// their own), the closing line and, always last, the voice block. Every result holds the answer
// line "Return ONLY JSON: {"suggestions": [{"message": "<your feedback>"}]}" exactly once. An id
// that is not built in (compared exactly) logs a warning and gets the business meeting text.
QString getAnalyzerPrompt(const QString &sessionType);
