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

#include "utils/data_protection_region.h"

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

// A prepared gateway call: the AI region used for routing and the proxy body.
struct PortkeyRequest {
    DataProtectionRegion region = DataProtectionRegion::Eu;
    nlohmann::ordered_json payload;
};

// Splits a server-sent event body into its `data: ` objects as the bytes arrive. Lines end at LF,
// CR or CRLF; other lines, undecodable payloads (a warning) and non-objects are skipped; "[DONE]"
// ends the body; a line that is not UTF-8 is malformed. Memory is bounded by the longest line.
class ProxySseDecoder {
public:
    enum class Status { NeedMore, Chunk, Done, Malformed };
    void append(const QByteArray &bytes) { pending_.append(bytes); }
    // Bytes held: the current unfinished line and lines not yet read.
    qsizetype heldBytes() const { return pending_.size() - start_; }
    // The input has ended: a last line without its line break still counts.
    void endOfInput();
    Status next(nlohmann::json *chunk);

private:
    QByteArray pending_;
    qsizetype start_ = 0;     // first byte not yet read as a line
    qsizetype scanFrom_ = 0;  // where the search for the next line break goes on
    bool ended_ = false;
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
    static QCoro::Task<std::unique_ptr<firebase::HttpFunctionStream>> sendWithRegionalFallback(
        QStringList urls, QList<std::pair<QByteArray, QByteArray>> headers, QByteArray body, bool stampsResponses,
        std::function<void(firebase::HttpFunctionStream *)> onStarted = {});

    // A plain call of an HTTP function: the decoded JSON answer, within the whole-call limit.
    static QCoro::Task<nlohmann::json> callFunction(QString functionName, nlohmann::ordered_json data,
                                                    std::optional<DataProtectionRegion> regionOverride = std::nullopt);
    // A whole gateway answer; {"error": "Invalid response format"} when it is not an object.
    static QCoro::Task<nlohmann::json> proxyPortkey(nlohmann::ordered_json body, nlohmann::ordered_json headers);
    // A streamed gateway answer (see ProxyChunkStream); nothing is sent until the first next().
    static std::shared_ptr<ProxyChunkStream> proxyPortkeyStream(const nlohmann::ordered_json &body,
                                                                const nlohmann::ordered_json &headers);

    // Whether a chunk carries visible text: choices[0].delta.content, non-blank.
    static bool hasVisibleProtocolContent(const nlohmann::json &chunk);
};
