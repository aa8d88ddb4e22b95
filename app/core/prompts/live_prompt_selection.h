#pragma once

#include <QString>

// The built-in session type whose live coach or judge text serves `sessionType`: the id itself when
// it is one of the thirteen built-in ids (exact, case-sensitive), else "business_meetings" after
// the warning "Unknown session type: <id>, using business_meetings prompt".
QString livePromptSessionType(const QString &sessionType);
