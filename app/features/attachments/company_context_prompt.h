#pragma once

#include "features/attachments/context_retrieval_service.h"
#include "features/attachments/ports.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

struct CompanyContextMaterial;

namespace attachments {

// What the company context of a prompt is read from: the visible company context ids, their whole
// material for a budget (none when there is none), and the retrieval service that ranks their
// passages (null while there is none).
class CompanyPromptSources {
public:
    virtual ~CompanyPromptSources() = default;
    virtual QStringList contextIds() const = 0;
    virtual QCoro::Task<std::optional<CompanyContextMaterial>> material(QString instructions, qint64 budget) = 0;
    virtual ContextRetrievalService *retrieval() const = 0;
};

// The organisation's company context for a prompt within `budget` tokens: the contexts' texts
// when they fit, their files whole when they all fit, and otherwise the company passages that best
// answer `query` in what is left. With a `sessionType` (live suggestions) the passages are found
// by meaning only, at the session type's threshold. Empty when no company context is visible or
// it stopped being visible meanwhile. `sources` is required (std::invalid_argument otherwise).
QCoro::Task<SessionPromptContextSource::CompanyPrompt> companyContextForPrompt(std::shared_ptr<CompanyPromptSources> sources, QString purpose, QString query,
                                                                               RetrievalQueryMode mode, std::optional<QString> sessionType,
                                                                               qint64 budget);

}  // namespace attachments
