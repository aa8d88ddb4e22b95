/*
 * Hands out an initialised service for the routing key of the moment, either the kept one, one
 * that is still being initialised for another caller, or a new one. The key is resolved afresh on
 * every call, so a change of user or region leads to a different service. Calls interleave at the
 * awaits and nothing here locks, so they belong on one thread.
 */
#include "features/assistant/vertex_provider_sessions.h"

#include "core/config/data_protection_region.h"
#include "features/assistant/firebase_proxy_service.h"
#include "features/assistant/vertex_ai_service.h"
#include "runtime/async_event.h"
#include "runtime/logger.h"

VertexRoutingKey VertexProviderSessions::resolveRoutingKey() {
    VertexRoutingKey key;
    try {
        const ProxyEnvironment &env = FirebaseProxyServiceBase::environment();
        if (env.signedInUid) key.uid = env.signedInUid();
    } catch (...) {
        logger().w(QStringLiteral("[LLMService] Vertex uid resolution failed; routing Vertex to EU"));
        key.uid.reset();
    }
    // Asked even when the uid lookup failed, then with no uid; the two failures are handled apart.
    try {
        key.isEu = FirebaseProxyServiceBase::resolvePortkeyAiRegion(key.uid) == DataProtectionRegion::Eu;
    } catch (...) {
        logger().w(QStringLiteral("[LLMService] AI inference region resolution failed; routing Vertex to EU"));
        key.isEu = true;
    }
    key.location = VertexAIService::getLocationForRegion(key.isEu);
    return key;
}

QCoro::Task<std::shared_ptr<VertexAIService>> VertexProviderSessions::ensure() {
    const VertexRoutingKey key = resolveRoutingKey();
    latestKey_ = key;
    // A copy: co_return of a non-const lvalue moves from it, which would drop the cached service.
    if (service_ && serviceKey_ == key) co_return std::shared_ptr<VertexAIService>(service_);
    for (const auto &pending : initializations_) {
        if (pending->key != key) continue;
        // Copied because the vector entry is erased before the waiters wake.
        auto shared = pending;
        co_await *shared->done;
        if (shared->error) std::rethrow_exception(shared->error);
        co_return std::shared_ptr<VertexAIService>(shared->service);  // a copy for each waiter
    }
    auto init = std::make_shared<Initialization>();
    init->key = key;
    init->done = std::make_shared<AsyncEvent>();
    initializations_.push_back(init);
    const ProxyEnvironment &env = FirebaseProxyServiceBase::environment();
    auto service = std::make_shared<VertexAIService>(env.app ? env.app() : nullptr);
    try {
        co_await service->initialize(key.location);
        init->service = service;
    } catch (...) {
        init->error = std::current_exception();
    }
    // Erased on failure too, so the next call starts a new initialisation instead of joining a
    // failed one.
    std::erase(initializations_, init);
    if (!init->error && latestKey_ == key) {
        service_ = service;
        serviceKey_ = key;
    }
    // Waiters read the service and error on resuming, so both are stored first.
    init->done->set();
    if (init->error) std::rethrow_exception(init->error);
    co_return service;
}
