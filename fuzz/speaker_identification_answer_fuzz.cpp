// What the model answers to the speaker naming's two requests: the app-user labels (only labels of
// the transcript, each once, or the envelope error) and the identification's bindings (objects of
// exactly "id" and "name", or a failure reason, never both), then the inference they become and
// the names substituted into a transcript. Answers come through the proxy's line bound of 8 MiB.
#include "support/fuzz_input.h"
#include "support/quiet_qt.h"

#include "features/meeting_ai/speaker_identification_service.h"

#include <QString>

#include <algorithm>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    rozi_fuzz::quietQt();
    rozi_fuzz::FuzzInput in(data, size);
    const SpeakerLabelSet labels{1, 2, qint64(in.byte() % 5) + 1};
    const std::string_view rest = in.rest();
    const QString text = QString::fromUtf8(rest.data(), qsizetype(rest.size()));

    try {
        const std::vector<qint64> appUser = SpeakerIdentificationService::readAppUserLabels(text, labels);
        for (std::size_t i = 0; i < appUser.size(); ++i) {
            if (!labels.count(appUser[i])) __builtin_trap();
            if (std::count(appUser.begin(), appUser.end(), appUser[i]) != 1) __builtin_trap();
        }
    } catch (const SpeakerAnswerFormatError &) {
    }

    const SpeakerIdentificationService::ReadBindings read = SpeakerIdentificationService::readIdentificationAnswer(text);
    if (read.failure && !read.bindings.empty()) __builtin_trap();
    if (!read.bindings.is_array()) __builtin_trap();
    for (const auto &binding : read.bindings)
        if (!binding.is_object() || binding.size() != 2 || !binding.contains("id") || !binding.contains("name")) __builtin_trap();
    if (!read.failure) {
        const SpeakerMapUpdate update = SpeakerMapUpdate::inference(std::nullopt, read.bindings, labels);
        const bool valid = update.validateInferenceForCurrentLabels(labels) == SpeakerMapInferenceValidation::Valid;
        const SessionSpeakerMap map = SessionSpeakerMap().apply(update);
        if (!valid && !map.isEmpty()) __builtin_trap();
        (void)SpeakerIdentificationService::substitute(QStringLiteral("Speaker 1:\nhi\n\n  speaker 2 :\nyo\n\nSpeaker 3：ok"), map);
    }
    return 0;
}
