/*
 * Chooses the recap text to present by precedence and tells when to hide it; both functions work
 * only from their arguments and look drafts up by the same key.
 */
#include "features/session_details/session_recap_presentation.h"

namespace session_details {

SessionRecapPresentation resolveSessionRecapPresentation(const std::map<QString, QString> &backgroundDrafts,
                                                         const std::optional<QString> &manualDraftKey, const QString &manualDraft,
                                                         const QString &storedRecap, const QString &draftKey) {
    if (manualDraftKey && *manualDraftKey == draftKey) return {manualDraft, RecapPresentationSource::ManualDraft};
    if (!draftKey.isEmpty()) {
        // A found draft wins even when its text is empty; the stored recap then stays masked.
        const auto it = backgroundDrafts.find(draftKey);
        if (it != backgroundDrafts.end()) return {it->second, RecapPresentationSource::BackgroundDraft};
    }
    return {storedRecap, RecapPresentationSource::Persisted};
}

bool shouldHideSessionSummaryDuringBackgroundProcessing(const std::map<QString, QString> &backgroundDrafts,
                                                        bool isProcessingInBackground, const QString &draftKey) {
    if (!isProcessingInBackground) return false;
    // Without a key no draft can be looked up, so the recap hides for as long as processing runs.
    if (draftKey.isEmpty()) return true;
    return backgroundDrafts.count(draftKey) == 0;
}

}  // namespace session_details
