// A session's legacy chat text (blocks of "Q: " and "A: " lines) read by the strict parser, with and
// without bare answer markers, and by the lenient parser. Neither may fail; the strict parser reads
// back no more blocks than the text has boundaries, and every time steps by whole seconds.
#include "support/fuzz_input.h"
#include "support/quiet_qt.h"

#include "features/chat/chat_history_repository.h"

#include <QString>

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    rozi_fuzz::quietQt();
    rozi_fuzz::FuzzInput in(data, size);
    const bool allowBare = in.byte() & 1;
    const std::string_view rest = in.rest();
    const QString text = QString::fromUtf8(rest.data(), qsizetype(rest.size()));
    const std::optional<QString> date = QStringLiteral("2024-01-01T00:00:00.000Z");
    const qsizetype blocks = text.count(QStringLiteral("\n\nQ: ")) + 1;
    if (const auto strict = ChatHistoryRepository::parseLegacyForCopy(text, date, allowBare)) {
        if (qsizetype(strict->size()) > blocks) std::abort();
        for (const QuestionAnswerModel &qa : *strict)
            if (!qa.timestamp || (*qa.timestamp - 1'704'067'200'000) % 1000 != 0) std::abort();
    }
    const auto lenient = ChatHistoryRepository::convertLegacyConversations(text, date);
    if (qsizetype(lenient.size()) > blocks) std::abort();
    return 0;
}
