#pragma once

#include <qcoro/qcorotask.h>

// A service that holds state of the signed-in account. Sign-out calls resetUserData() on every
// registered service that implements it; afterwards the service is ready for the next account.
class UserDataResettable {
public:
    virtual ~UserDataResettable() = default;
    virtual QCoro::Task<void> resetUserData() = 0;
};
