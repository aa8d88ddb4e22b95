// The calendar store's layer: the library the host loads on the first device calendar call, so that
// the store's client libraries are not loaded at every start.
#include "calendar_store/eds_calendar_store.h"

#include <QtGlobal>

#include <type_traits>

extern "C" Q_DECL_EXPORT calendar_store::CalendarStore *rozi_calendar_store_create() {
    return new calendar_store::EdsCalendarStore();
}

static_assert(std::is_same_v<decltype(rozi_calendar_store_create), calendar_store::CreateStore>);
