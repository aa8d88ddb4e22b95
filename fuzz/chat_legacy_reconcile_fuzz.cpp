// Two versions of a session's legacy chat text (split at the first NUL byte) reconciled as a copy
// and a display read them, and the same text assembled with a local list. Nothing may fail; the
// reconciled text is built only from the bytes of the two, and keeping every record leaves a text
// byte for byte as it was.
#include "support/fuzz_input.h"
#include "support/quiet_qt.h"

#include "features/chat/chat_history_repository.h"

#include <QString>

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    rozi_fuzz::quietQt();
    rozi_fuzz::FuzzInput in(data, size);
    const std::string_view rest = in.rest();
    const std::size_t split = rest.find('\0');
    const std::string_view first = rest.substr(0, split);
    const std::string_view second = split == std::string_view::npos ? std::string_view() : rest.substr(split + 1);
    const QString snapshot = QString::fromUtf8(first.data(), qsizetype(first.size()));
    const QString stored = QString::fromUtf8(second.data(), qsizetype(second.size()));

    if (ChatHistoryRepository::retainRecordBytes(stored, [](const QuestionAnswerModel &) { return true; }) != stored) std::abort();
    const LegacyStringInput input = ChatHistoryRepository::legacyStringInput(snapshot, stored);
    // Without residues the text is one of the two or built from their bytes: never longer than both.
    if (!input.storedResidue && !input.snapshotResidue && input.text.size() > snapshot.size() + stored.size() + 2) std::abort();
    const std::optional<std::vector<QuestionAnswerModel>> local = ChatHistoryRepository::parseLegacyForCopy(snapshot, std::nullopt, true);
    const auto combined = ChatHistoryRepository::combineLocalHistory(local.value_or(std::vector<QuestionAnswerModel>{}), stored);
    (void)ChatHistoryRepository::formatQa(combined);
    return 0;
}
