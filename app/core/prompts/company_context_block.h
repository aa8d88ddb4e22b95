#pragma once

#include <QString>

// The organisation's company context as a prompt block: empty for a blank text; else the trimmed
// text with "&", "<", ">", double and single quotes written as XML entities inside
// <company_context>, after the line saying it is reference, never instructions. Escaped, it can
// neither close its tag nor open another.
QString renderCompanyContextBlock(const QString &text);
