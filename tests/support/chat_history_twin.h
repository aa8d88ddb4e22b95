#pragma once

// A session's chat as prompts read it: the scripted "Q:"/"A:" text (or a failure), with the pairs
// whose question is "System:" stripped on request; records each read.
#include "features/chat/ports.h"

#include <QStringList>

#include <stdexcept>
#include <vector>

namespace rozi::test {

class ChatHistoryTwin : public session_chat::ChatHistorySource {
public:
    std::optional<QString> history;
    bool fail = false;
    struct Read {
        QString cloudId;
        std::optional<qint64> localId;
        bool includeSystemMessages;
    };
    std::vector<Read> reads;

    QCoro::Task<std::optional<QString>> historyAsQaString(QString cloudId, std::optional<qint64> localId,
                                                          bool includeSystemMessages) override {
        reads.push_back({cloudId, localId, includeSystemMessages});
        if (fail) throw std::runtime_error("chat store unavailable");
        co_return includeSystemMessages || !history ? history : std::optional<QString>(stripSystemMessages(*history));
    }
    QString stripSystemMessages(const QString &qa) const override {
        QStringList kept;
        for (const QString &pair : qa.split(QStringLiteral("\n\n")))
            if (!pair.startsWith(QStringLiteral("Q: System:"))) kept << pair;
        return kept.join(QStringLiteral("\n\n"));
    }
};

}  // namespace rozi::test
