#pragma once

// What the cloud clients read of the signed-in user: the custom vocabulary (its terms while it is
// switched on) and the meeting language. The App installs its sources at start-up; tests their own.
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

namespace stt_user_context {

using VocabularySource = std::function<std::optional<QStringList>()>;
using MeetingLanguageSource = std::function<QCoro::Task<QString>()>;

// None means no vocabulary.
void setVocabularySource(VocabularySource source);
// The vocabulary terms in their stored order; none when there is no vocabulary or it is off.
std::optional<QStringList> vocabularyTerms();

// None means no user repository is available.
void setMeetingLanguageSource(MeetingLanguageSource source);
const MeetingLanguageSource &meetingLanguageSource();

}  // namespace stt_user_context
