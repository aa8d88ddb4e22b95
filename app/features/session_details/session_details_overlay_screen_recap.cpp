// The overlay's recap status: the stored summary with its status and update button, and the texts
// of the processing and shared-session banners.
#include "features/session_details/session_details_overlay_screen.h"

#include "core/session/session_helpers.h"
#include "features/history/ports.h"
#include "features/session_details/session_map_readers.h"
#include "l10n/localization_manager.h"

namespace {

using Json = nlohmann::ordered_json;

}  // namespace

// A stored recap is returned as it is, even when empty. Without one the result is a localized
// placeholder, so callers can't take non-empty text as proof of a recap.
QString SessionDetailsOverlayScreen::getSummary() const {
    if (const SessionRecord &session = shownRecord(); session.hasRecap) return session.recap;
    const AppLocalizations t = LocalizationManager::currentOrEnglish();
    return inputs_.isActive ? t.noSummaryYetClickUpdate() : t.noSummaryAvailable();
}

// The status is read back from the text of getSummary, not from hasRecap. The placeholder check
// works only while both methods use the same localization entry.
session_details::SummaryStatus SessionDetailsOverlayScreen::getSummaryStatus() const {
    using session_details::SummaryStatus;
    const AppLocalizations t = LocalizationManager::currentOrEnglish();
    const QString summary = getSummary();
    if (summary.isEmpty() || summary.contains(t.noSummaryAvailable())) return SummaryStatus::Empty;
    if (summary.contains(t.unableToGenerateSummary())) return SummaryStatus::NeedsUpdate;
    return SummaryStatus::Complete;
}

// An active session keeps the button even when its recap counts as Complete.
bool SessionDetailsOverlayScreen::shouldShowUpdateSummaryButton() const {
    return getSummaryStatus() != session_details::SummaryStatus::Complete || inputs_.isActive;
}

std::optional<QString> SessionDetailsOverlayScreen::thisSessionProcessingStep() const {
    const QString key = currentSessionProcessingKey();
    // No step is also the answer without a key or sources; processingBannerText then falls back to
    // its general text.
    if (key.isEmpty() || !sources_) return std::nullopt;
    return sources_->processingStep(key);
}

std::optional<QString> SessionDetailsOverlayScreen::processingBannerText() const {
    // No value means no banner, unlike a running session whose step is unknown.
    if (!isThisSessionProcessingInBackground()) return std::nullopt;
    return thisSessionProcessingStep().value_or(LocalizationManager::currentOrEnglish().processingEllipsis());
}

std::optional<QString> SessionDetailsOverlayScreen::sharedOwnerName() const {
    return shownRecord().sharedOwnerName;
}

std::optional<QString> SessionDetailsOverlayScreen::sharedInfoBannerText() const {
    if (!isSharedNotOwned()) return std::nullopt;
    const AppLocalizations t = LocalizationManager::currentOrEnglish();
    const auto owner = sharedOwnerName();
    // Only an absent owner name leads here; an empty one would still take the form below.
    if (!owner) return QStringLiteral("Shared • ") + t.viewOnly();
    // With owner "Ann" this gives the sharedBy text, then " Ann • ", then the viewOnly text.
    return t.sharedBy() + u' ' + *owner + QStringLiteral(" • ") + t.viewOnly();
}
