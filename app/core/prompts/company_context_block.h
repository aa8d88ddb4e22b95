#pragma once

#include <QString>

// The organisation's company context as a prompt block: empty for a blank text; else the text with
// "&", "<", ">", double and single quotes written as HTML entities inside <company_context>, after
// the line saying it is reference, never instructions.
QString renderCompanyContextBlock(const QString &text);
