// What the language model answers about topics, as the App reads it: the first byte chooses the
// reader, the rest is the model's text.
// - even: a topic drafted from a session ({"name", "context"}, one code fence allowed).
// - odd: the recap's "suggested_topic" value (JSON text through the bounded parse) mapped to one
//   of three candidates.
#include "support/fuzz_input.h"
#include "support/quiet_qt.h"

#include "features/topics/session_topic_draft.h"
#include "features/topics/topic_suggestion.h"
#include "runtime/json_variant.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    rozi_fuzz::quietQt();
    rozi_fuzz::FuzzInput in(data, size);
    const uint8_t reader = in.byte() % 2;
    const std::string rest(in.rest());
    if (reader == 0) {
        const std::optional<SessionTopicDraft> draft = session_topic_draft::parseAnswer(QString::fromUtf8(rest.data(), qsizetype(rest.size())));
        if (draft && (draft->name.trimmed().isEmpty() || draft->context.trimmed().isEmpty() ||
                      draft->context.size() > SessionTopicDraft::kMaxContextLength || draft->draftUnavailable))
            std::abort();
        return 0;
    }
    static const nlohmann::ordered_json candidates = nlohmann::ordered_json::array(
        {{{"handle", "T1"}, {"key", "c1"}, {"name", "A"}, {"description", nullptr}},
         {{"handle", "T2"}, {"key", "local_2"}, {"name", "B"}, {"description", "b"}},
         {{"handle", "T3"}, {"key", "c3"}, {"name", "C"}, {"description", nullptr}}});
    const auto answer = JsonVariant::parseText(rest).value_or(nlohmann::ordered_json());
    const std::optional<QString> key = topic_suggestion::resolve(answer, candidates);
    if (key && *key != QLatin1String("c1") && *key != QLatin1String("local_2") && *key != QLatin1String("c3")) std::abort();
    return 0;
}
