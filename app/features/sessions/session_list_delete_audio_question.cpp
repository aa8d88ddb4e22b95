/*
 * Puts one question to the prompt view and turns its text answer into an optional bool, with
 * everything the view needs passed as named arguments.
 */
#include "features/sessions/session_list_delete_audio_question.h"

#include "l10n/app_localizations.h"
#include "l10n/localization_manager.h"

#include <QVariantMap>

namespace session_list_delete_audio_question {

QCoro::Task<std::optional<bool>> ask(periphery::ModalPrompts *prompts) {
    if (!prompts || !prompts->hasView()) co_return std::nullopt;
    const LocalizationManager *manager = LocalizationManager::current();
    // Without a running localization manager the question is asked in English.
    const AppLocalizations texts = manager ? manager->localizations() : lookupAppLocalizations(LocaleId{QStringLiteral("en"), {}});
    const QVariantMap arguments{{QStringLiteral("title"), texts.deleteAudioFileTitle()},
                                {QStringLiteral("message"), texts.deleteAudioFileQuestion()},
                                {QStringLiteral("keep"), texts.keepAudio()},
                                {QStringLiteral("delete"), texts.deleteAudio()}};
    const QString answer = co_await prompts->show(QString::fromLatin1(kPromptKind), arguments);
    // The view has to answer with exactly this word for a deletion; any other text counts as
    // keeping the audio.
    co_return answer == QLatin1String("delete");
}

}  // namespace session_list_delete_audio_question
