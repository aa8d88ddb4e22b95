#pragma once

#include <QString>

// The live suggestion judge's instruction text for a built-in session type id: the rules for
// grading each candidate on five yes-or-no criteria, ending with the response format (keys
// actionable, valuable, timely, non_repetitive, contextual under "evaluations"[…]."criteria") and
// the type's "Remember:" line. An id that is not built in (compared exactly) logs a warning and
// gets the business meeting text.
QString getJudgePrompt(const QString &sessionType);
