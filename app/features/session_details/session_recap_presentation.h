#pragma once

// Which recap text a session's details present: a manual draft, the background draft or the stored
// recap, and whether the recap hides while the session is finalized in the background.
#include <QString>

#include <map>
#include <optional>

namespace session_details {

enum class RecapPresentationSource { ManualDraft, BackgroundDraft, Persisted };
struct SessionRecapPresentation {
    QString recap;
    RecapPresentationSource source = RecapPresentationSource::Persisted;
};
// A manual draft leased for `draftKey` wins, then the background draft of `draftKey`, then the stored recap.
SessionRecapPresentation resolveSessionRecapPresentation(const std::map<QString, QString> &backgroundDrafts,
                                                         const std::optional<QString> &manualDraftKey, const QString &manualDraft,
                                                         const QString &storedRecap, const QString &draftKey);
// While the session is post-processed in the background its recap stays hidden until its draft streams.
bool shouldHideSessionSummaryDuringBackgroundProcessing(const std::map<QString, QString> &backgroundDrafts,
                                                        bool isProcessingInBackground, const QString &draftKey);

}  // namespace session_details
