#pragma once

#include <QString>

#include <exception>
#include <memory>
#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

class AsyncEvent;
class VertexAIService;

// Which Vertex AI provider serves a request: the user, whether the user's AI region is the EU,
// and the location chosen for it.
struct VertexRoutingKey {
    std::optional<QString> uid;
    bool isEu = true;
    QString location;
    bool operator==(const VertexRoutingKey &) const = default;
};

// The Vertex AI provider of one gateway: a service for the latest routing key, made once per key.
// Callers asking for a key whose service is still initialising share that initialisation; a
// service finished for a key that is no longer the latest is handed to its callers but not kept.
// The owner keeps the object alive while a call runs.
class VertexProviderSessions {
public:
    // The key of the moment: the proxy's signed-in user and whether the user's AI region is the
    // EU, each the EU's route when it cannot be resolved.
    static VertexRoutingKey resolveRoutingKey();

    // The service for the key of the moment; throws what its initialisation threw.
    QCoro::Task<std::shared_ptr<VertexAIService>> ensure();

private:
    struct Initialization {
        VertexRoutingKey key;
        std::shared_ptr<AsyncEvent> done;
        std::shared_ptr<VertexAIService> service;
        std::exception_ptr error;
    };

    std::shared_ptr<VertexAIService> service_;
    std::optional<VertexRoutingKey> serviceKey_;
    std::optional<VertexRoutingKey> latestKey_;
    std::vector<std::shared_ptr<Initialization>> initializations_;
};
