/*
 * Keeps two replaceable callbacks for the process, one for vocabulary terms and one for the
 * meeting language.
 */
#include "features/speech/cloud/stt_user_context.h"


namespace stt_user_context {
namespace {
VocabularySource &vocabulary() {
    // Created on first use, so a setter works even if it is called during static initialisation.
    static VocabularySource source;
    return source;
}
MeetingLanguageSource &meetingLanguage() {
    static MeetingLanguageSource source;
    return source;
}
}  // namespace

void setVocabularySource(VocabularySource source) { vocabulary() = std::move(source); }

std::optional<QStringList> vocabularyTerms() {
    // The source is asked on each call and nothing is cached; an empty std::function must not be
    // called, as it would throw.
    if (vocabulary()) return vocabulary()();
    return std::nullopt;
}

void setMeetingLanguageSource(MeetingLanguageSource source) { meetingLanguage() = std::move(source); }
const MeetingLanguageSource &meetingLanguageSource() { return meetingLanguage(); }

}  // namespace stt_user_context
