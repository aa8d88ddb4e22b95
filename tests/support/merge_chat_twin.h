#pragma once

// The chat of merge sources as the merge copies it: scripted exchanges per session key (cloud id,
// else local id), or a refusal for the keys listed in `unreadable`; records each read.
#include "features/chat/ports.h"

#include <QStringList>

#include <map>

namespace rozi::test {

class MergeChatTwin : public session_chat::MergeChatCopySource {
public:
    std::map<QString, std::vector<session_chat::CopiedExchange>> chats;
    QStringList unreadable;
    QStringList reads;

    QCoro::Task<std::vector<session_chat::CopiedExchange>> loadCopyHistoryOrThrow(nlohmann::ordered_json session) override {
        const QString key = keyOf(session);
        reads << key;
        if (unreadable.contains(key)) throw ChatHistoryUnavailableException(key, QStringLiteral("scripted: the chat cannot be read"));
        const auto it = chats.find(key);
        co_return it == chats.end() ? std::vector<session_chat::CopiedExchange>{} : it->second;
    }

    // `count` exchanges, each with a question and an answer, one second apart.
    static std::vector<session_chat::CopiedExchange> exchanges(int count, qint64 startMs = 1'700'000'000'000) {
        std::vector<session_chat::CopiedExchange> out;
        for (int i = 0; i < count; ++i)
            out.push_back({QStringLiteral("Question %1").arg(i), QStringLiteral("Answer %1").arg(i), startMs + i * 1000, false});
        return out;
    }

private:
    static QString keyOf(const nlohmann::ordered_json &session) {
        const auto cloud = session.find("firestore_id");
        if (cloud != session.end() && cloud->is_string() && !cloud->get<std::string>().empty())
            return QString::fromStdString(cloud->get<std::string>());
        const auto id = session.find("id");
        if (id != session.end() && id->is_number_integer()) return QString::number(id->get<qint64>());
        return {};
    }
};

}  // namespace rozi::test
