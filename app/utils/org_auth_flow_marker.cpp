/*
 * Removes organisation sign-in markers from the preference store and throws if any removal was
 * refused.
 */
#include "utils/org_auth_flow_marker.h"

#include "runtime/preferences_store.h"

#include <stdexcept>

namespace {

void removeAll(std::initializer_list<const char *> keys) {
    auto &store = PreferencesStore::instance();
    bool refused = false;
    // remove() stands left of the || so that it still runs after an earlier refusal; swapped, the
    // remaining keys would be skipped.
    for (const char *key : keys) refused = !store.remove(QString::fromLatin1(key)) || refused;
    if (refused) throw std::runtime_error("The preference store refused to remove an organisation sign-in marker");
}

}  // namespace

void OrgAuthFlowMarker::clear() {
    removeAll({kUidKey, kStartedAtKey, kRegionKey, kResumeRouteKey, kPendingSignupKey, kSignInStartingKey});
}

void OrgAuthFlowMarker::clearSignInStarting() { removeAll({kSignInStartingKey}); }
