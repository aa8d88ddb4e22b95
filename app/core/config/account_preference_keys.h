#pragma once

#include <QString>

#include <optional>

class PreferencesStore;

// The preferences that belong to the signed-in account and go at sign-out: a fixed list of keys
// and every team publication disclosure (keys by their prefix).
namespace account_preference_keys {

// Removes them from `store`, the listed keys first and in their order; stops at the first removal
// the store refuses and answers its key (what went before stays removed).
std::optional<QString> removeFrom(PreferencesStore &store);

}  // namespace account_preference_keys
