#pragma once

// What the company context service's files share: the place in the serial queue of local writes
// and the order contexts are listed in.
#include "features/attachments/company_context_service.h"
#include "runtime/async_event.h"

#include <QList>

#include <algorithm>
#include <memory>

// One place in the serial queue of local writes: the next write starts when it goes.
struct CompanyContextService::Turn {
    std::shared_ptr<AsyncEvent> done;
    ~Turn() { done->set(); }
};

namespace company_context_internal {

inline void sortByName(QList<CompanyContext> &contexts) {
    std::stable_sort(contexts.begin(), contexts.end(), [](const CompanyContext &a, const CompanyContext &b) { return a.name < b.name; });
}

}  // namespace company_context_internal
