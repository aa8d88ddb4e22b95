#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include <array>
#include <chrono>

// startup placeholder: the meeting tools' stored sign-ins (one keychain item per tool). Standing in
// until the meeting import is built, it offers only what sign-out calls.
class MeetingImportCredentialStore {
public:
    static constexpr std::array<const char *, 2> kKeys{"meeting_import_credential_granola", "meeting_import_credential_krisp"};
    static constexpr std::chrono::seconds kDeleteLimit{2};
    static constexpr std::chrono::seconds kTotalLimit{4};

    // Deletes both items, one after the other, each given kDeleteLimit; a failed or late deletion is
    // the warning "Meeting import credentials: delete_failed" and the next still runs. The whole is
    // given kTotalLimit (then the warning "Meeting import credentials: delete_timeout"; the deletions
    // run on). Never fails.
    static QCoro::Task<void> deleteAllForSignOut();
};
