/*
 * Prompt context with no stores behind it: a test fills the public fields, the prompt code reads
 * them through the port, and the test then inspects the last reference request.
 */
#pragma once

// The user context, company context, session notes and reference documents of a post-session
// prompt as scripted texts; records what the reference documents were asked for.
#include "features/attachments/ports.h"

#include <stdexcept>

namespace rozi::test {

class SessionPromptContextTwin : public attachments::SessionPromptContextSource {
public:
    QString userContext;
    bool failUserContext = false;
    CompanyPrompt company;
    QString notes;
    QString references;
    struct ReferenceAsk {
        QString lookupId;
        std::optional<QString> referenceContextId;
        std::optional<QString> topicParentId;
        QString purpose;
        int budget = 0;
    };
    // Empty until the first request, so a test can also tell that none was made.
    std::optional<ReferenceAsk> lastReferenceAsk;

    QString userContextBlock(const std::optional<nlohmann::ordered_json> &) override {
        // Thrown from the call itself, as this is no coroutine.
        if (failUserContext) throw std::runtime_error("context store unavailable");
        return userContext;
    }
    QCoro::Task<CompanyPrompt> companyPromptForSession(QString, QString, int) override { co_return company; }
    QCoro::Task<QString> sessionNotesBlock(std::optional<QString>, QString, std::optional<qint64>) override { co_return notes; }
    QCoro::Task<QString> referenceDocumentsPrompt(QString lookupId, std::optional<QString> referenceContextId,
                                                  std::optional<QString> topicParentId, QString purpose, QString, int budget) override {
        // Each request overwrites the previous one. The unnamed fifth argument is not recorded.
        lastReferenceAsk = ReferenceAsk{lookupId, referenceContextId, topicParentId, purpose, budget};
        co_return references;
    }
};

}  // namespace rozi::test
