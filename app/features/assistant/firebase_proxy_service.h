#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "runtime/async_event.h"
#include "runtime/clock.h"
#include "core/config/data_protection_region.h"
#include "features/assistant/proxy_sse_decoder.h"

#include <firebase/http_stream.h>

namespace firebase {
class FirebaseApp;
}  // namespace firebase
class ClockTimer;

// What the proxy client needs of the signed-in account and the cloud layer. Start-up wires it to
// the authentication client, the regional database and the user repository; tests script it.
struct ProxyEnvironment {
    std::function<firebase::FirebaseApp *()> app;
    std::function<std::optional<QString>()> signedInUid;
    std::function<QCoro::Task<QString>()> idToken;
    // The regional database's region when it is initialised for exactly this uid, else nullopt.
    std::function<std::optional<DataProtectionRegion>(const QString &uid)> storageRegionForUid;
    // The account's stored data protection region, nullopt when none is stored; may throw.
    std::function<std::optional<DataProtectionRegion>(const QString &uid)> storedDataProtectionRegion;
    // The user's meeting and interface languages (request metadata); may throw.
    std::function<QString()> meetingLanguage;
    std::function<QString()> interfaceLanguage;
};

// The owner's hold on a scoped proxy call: the time it still allows, whether it still wants the
// answer, and an event that withdraws the call. A call with any of them set is scoped.
struct ProxyCallScope {
    std::function<Clock::Duration()> remainingBudget;
    std::function<bool()> isCurrent;
    std::shared_ptr<AsyncEvent> invalidated;
    bool any() const { return remainingBudget || isCurrent || invalidated; }
};

// A prepared gateway call: the AI region used for routing and the proxy body.
struct PortkeyRequest {
    DataProtectionRegion region = DataProtectionRegion::Eu;
    nlohmann::ordered_json payload;
};

// A streamed gateway answer, pulled one chunk object at a time. next() gives each decoded
// `data:` object in arrival order and nullopt after "[DONE]"; a broken or unfinished stream
// throws ProxyStreamIncomplete, and so does one that stays silent for the whole-call limit. An
// error before the first chunk throws ProxyUnreachable, ProxyServedError or an LLMException.
// cancel() withdraws the exchange (the connection closes; a pending next() throws the
// "cancelled" LLMException).
class ProxyChunkStream : public QObject {
    Q_OBJECT
public:
    ProxyChunkStream(nlohmann::ordered_json payload, DataProtectionRegion region, QObject *parent = nullptr);
    ~ProxyChunkStream() override;

    QCoro::Task<std::optional<nlohmann::json>> next();
    // The next chunk when it is decoded already (nothing to wait for), else nullopt, in which case
    // next() goes on; never ends or fails the stream itself. Saves a wait per chunk.
    std::optional<nlohmann::json> nextReady();
    void cancel();
    bool sawVisibleContent() const { return sawVisible_; }

private:
    QCoro::Task<void> open();
    void armStallTimer();

    nlohmann::ordered_json payload_;
    DataProtectionRegion region_;
    std::unique_ptr<firebase::HttpFunctionStream> http_;
    QPointer<firebase::HttpFunctionStream> attempt_;  // the exchange under way, for cancel()
    std::unique_ptr<ClockTimer> stallTimer_;
    ProxySseDecoder sse_;
    std::optional<ProxySseDecoder::Status> heldStatus_;  // an ending nextReady() read, for next()
    bool endOfInput_ = false;
    bool opened_ = false;
    bool finished_ = false;
    bool cancelled_ = false;
    bool stalled_ = false;
    bool sawVisible_ = false;
};

// The client side of the cloud proxy functions: endpoints per data region with one regional
// fallback, the signed-in user's token, region metadata, time limits, and the three transport
// outcomes (ProxyUnreachable, ProxyServedError, ProxyStreamIncomplete).
class FirebaseProxyServiceBase {
public:
    // The whole-call limit; also the longest silence a streamed answer may keep.
    static constexpr std::chrono::seconds kCallLimit{480};
    static constexpr const char *kFallbackRegionHeader = "d-azor-odovaduv-ovur";
    static constexpr const char *kFallbackReasonHeader = "r-adaz-uzudarav-ududuv";

    static void setEnvironment(ProxyEnvironment environment);
    static const ProxyEnvironment &environment();

    // {"data_region", "gdpr_mode", "ccpa_mode"} of `region` (the storage region when omitted),
    // set over a copy of `metadata` when given.
    static nlohmann::ordered_json buildRegionMetadata(const std::optional<nlohmann::ordered_json> &metadata,
                                                      std::optional<DataProtectionRegion> region = std::nullopt);
    static DataProtectionRegion resolveCurrentRegion();
    static DataProtectionRegion resolvePortkeyAiRegion(std::optional<QString> uid = std::nullopt);
    static QStringList cloudRunUrlsForFunction(const QString &functionName, DataProtectionRegion region);
    static PortkeyRequest buildPortkeyRequest(const nlohmann::ordered_json &body, const nlohmann::ordered_json &headers);
    static QString parseErrorResponse(int status, const QByteArray &text);
    // The "prompt_too_large" LLMException when the body names that code, else nullptr.
    static std::exception_ptr parsePromptTooLargeError(const QByteArray &text);
    [[noreturn]] static void throwNonStreamHttpError(int status, const QByteArray &text);
    [[noreturn]] static void throwStreamHttpError(int status, const QByteArray &text);

    // POSTs `body` to the endpoints in order, moving on when one cannot be reached or (for a
    // stamped function) answers 5xx without the stamp; answers the first other response, headers
    // in. `checkCurrent` runs before each attempt; `onStarted` gets each exchange as it starts,
    // so its owner can abort it.
    // `encodeBody`, when given, makes the body anew for each attempt; `checkCurrent` (throws when
    // the call is no longer wanted) runs after a zero delay before each attempt and after a failed one.
    static QCoro::Task<std::unique_ptr<firebase::HttpFunctionStream>> sendWithRegionalFallback(
        QStringList urls, QList<std::pair<QByteArray, QByteArray>> headers, QByteArray body, bool stampsResponses,
        std::function<void(firebase::HttpFunctionStream *)> onStarted = {}, std::function<QByteArray()> encodeBody = {},
        std::function<void()> checkCurrent = {});

    // A plain call of an HTTP function: the decoded JSON answer, within the whole-call limit.
    static QCoro::Task<nlohmann::json> callFunction(QString functionName, nlohmann::ordered_json data,
                                                    std::optional<DataProtectionRegion> regionOverride = std::nullopt);
    // A scoped call, always to the gateway proxy: abandoned ("Reference request expired") as soon
    // as its owner no longer wants it, its budget or the whole-call limit is spent, or it is
    // withdrawn; the exchange is aborted at once then. Each attempt carries the budget left.
    static QCoro::Task<nlohmann::json> callScopedFunction(nlohmann::ordered_json data, ProxyCallScope scope,
                                                          DataProtectionRegion region);
    // The body text of a scoped call: for the reference intents the proxy headers carry the
    // remaining milliseconds (one key, replaced), otherwise the body unchanged.
    static QByteArray encodeReferenceBudget(const nlohmann::ordered_json &proxyBody, Clock::Duration remaining);
    // A whole gateway answer; {"error": "Invalid response format"} when it is not an object.
    static QCoro::Task<nlohmann::json> proxyPortkey(nlohmann::ordered_json body, nlohmann::ordered_json headers,
                                                    ProxyCallScope scope = {});
    // Sends an e-mail through the mail proxy (storage region, one endpoint); the answer object, or
    // {"error": "Invalid response format"}.
    static QCoro::Task<nlohmann::json> proxyMailer(nlohmann::ordered_json emailBody);
    // A streamed gateway answer (see ProxyChunkStream); nothing is sent until the first next().
    static std::shared_ptr<ProxyChunkStream> proxyPortkeyStream(const nlohmann::ordered_json &body,
                                                                const nlohmann::ordered_json &headers);

    // Whether a chunk carries visible text: choices[0].delta.content, non-blank.
    static bool hasVisibleProtocolContent(const nlohmann::json &chunk);
};

// The proxy calls as the App makes them: a socket failure becomes one user-facing network error.
class FirebaseProxyService {
public:
    static constexpr const char *kNetworkErrorText = "Network error - please check your connection";
    static QCoro::Task<nlohmann::json> proxyPortkey(nlohmann::ordered_json body, nlohmann::ordered_json headers,
                                                    ProxyCallScope scope = {});
    static QCoro::Task<nlohmann::json> proxyMailer(nlohmann::ordered_json emailBody);
    // Rethrows a socket-level failure of `error` as the network error, anything else unchanged.
    [[noreturn]] static void rethrowMappingNetworkErrors(std::exception_ptr error);
};
