/*
 * Runs one WebSocket connection from handshake to end on top of QWebSocket, with peer certificate
 * checks and a size bound on incoming messages. Callers may send as soon as open() has been
 * called: frames wait in a bounded queue and go out, in order, once the connection is up. Failures
 * pass through reportError, which folds repeated signals of one refusal into a single error, and
 * the end passes through finish(), which announces it once. An error is therefore reported before
 * finish(), since nothing is reported afterwards. An ended object stays ended; a new connection
 * needs a new object.
 */
#include "features/speech/cloud/secure_web_socket.h"

#include "runtime/async_event.h"
#include "runtime/clock.h"

#include <QNetworkRequest>
#include <QRegularExpression>
#include <QSslConfiguration>
#include <QWebSocket>

namespace {

// One list for the whole process. open() copies it into the socket's configuration, so a later
// change affects only connections opened after it.
QList<QSslCertificate> &extraRoots() {
    static QList<QSslCertificate> roots;
    return roots;
}

// Qt reports a refused upgrade as "...Unhandled http status code: 401 (Unauthorized)."
std::optional<int> refusedStatus(const QString &text) {
    static const QRegularExpression pattern(QStringLiteral("status code: (\\d+)"),
                                            QRegularExpression::CaseInsensitiveOption);
    const auto match = pattern.match(text);
    if (!match.hasMatch()) return std::nullopt;
    bool ok = false;
    const int status = match.captured(1).toInt(&ok);
    // A number too long for int reads as no status, and the raw error text is then reported
    // instead.
    return ok ? std::optional<int>(status) : std::nullopt;
}

}  // namespace

SecureWebSocket::SecureWebSocket(QObject *parent) : QObject(parent) {}

SecureWebSocket::~SecureWebSocket() {
    if (socket_) {
        // Signals are cut first so that abort() cannot run the handlers below on an object already
        // being destroyed.
        socket_->disconnect(this);
        socket_->abort();
    }
}

void SecureWebSocket::setExtraCaCertificates(QList<QSslCertificate> certificates) {
    extraRoots() = std::move(certificates);
}

QList<QSslCertificate> SecureWebSocket::extraCaCertificates() { return extraRoots(); }

void SecureWebSocket::open(const QUrl &url, const Headers &headers,
                           std::optional<std::chrono::milliseconds> connectLimit) {
    Q_ASSERT(!socket_);
    socket_ = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
    socket_->setMaxAllowedIncomingMessageSize(2 * kMaxIncomingMessageBytes);
    socket_->setMaxAllowedIncomingFrameSize(2 * kMaxIncomingMessageBytes);
    QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
    // The extra roots are added to the default ones, so servers trusted by default keep working.
    if (!extraRoots().isEmpty()) {
        auto roots = ssl.caCertificates();
        roots.append(extraRoots());
        ssl.setCaCertificates(roots);
    }
    ssl.setPeerVerifyMode(QSslSocket::VerifyPeer);
    socket_->setSslConfiguration(ssl);

    connect(socket_, &QWebSocket::connected, this, [this] {
        if (connectTimer_) connectTimer_->stop();
        // Set before the queue is flushed: from here on queue() refuses frames, as nothing would
        // flush them again. The waiting frames go out before opened(), so whatever its handlers
        // send comes after them.
        wasOpen_ = true;
        const auto pending = std::exchange(pending_, {});
        pendingBytes_ = 0;
        for (const auto &frame : pending) {
            if (frame.binary) socket_->sendBinaryMessage(frame.data);
            else socket_->sendTextMessage(QString::fromUtf8(frame.data));
        }
        emit opened();
    });
    // QtWebSockets ends a socket over its own bound silently (close code 1009, no error signal), so
    // the bound is kept here, frame by frame, and reported; Qt's larger bound is only a backstop.
    connect(socket_, &QWebSocket::textFrameReceived, this, [this](const QString &frame, bool last) {
        // Counted in UTF-8 bytes as on the wire, not in QString units: "é" counts 2, not 1.
        countIncoming(frame.toUtf8().size(), last);
    });
    connect(socket_, &QWebSocket::binaryFrameReceived, this, [this](const QByteArray &frame, bool last) {
        countIncoming(frame.size(), last);
    });
    connect(socket_, &QWebSocket::textMessageReceived, this, [this](const QString &text) {
        // The last frame is counted before its message is delivered, so an oversized message is
        // already flagged here and dropped.
        if (!tooLarge_) emit textReceived(text);
    });
    connect(socket_, &QWebSocket::binaryMessageReceived, this, [this](const QByteArray &bytes) {
        if (!tooLarge_) emit binaryReceived(bytes);
    });
    connect(socket_, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error), this, [this](QAbstractSocket::SocketError) {
        reportError(socket_->errorString());
        // A connection that was never established may end with an error alone, so the end is
        // announced here too; if disconnected follows, finish() ignores it.
        if (socket_->state() == QAbstractSocket::UnconnectedState) finish();
    });
    connect(socket_, &QWebSocket::sslErrors, this, [this](const QList<QSslError> &errors) {
        QStringList texts;
        for (const auto &e : errors) texts << e.errorString();
        reportError(QStringLiteral("TLS handshake failed: ") + texts.join(QStringLiteral("; ")));
        // Set after the report, because reportError stays silent once this flag is up.
        refusalReported_ = true;  // the socket error that follows is the same failure
    });
    connect(socket_, &QWebSocket::disconnected, this, [this] { finish(); });

    if (connectLimit) {
        connectTimer_ = Clock::instance().createTimer(this);
        connectTimer_->setSingleShot(true);
        connect(connectTimer_, &ClockTimer::timeout, this, [this] {
            // The limit covers only the time until the connection is up; a socket that opened or
            // ended meanwhile is left alone.
            if (!socket_ || wasOpen_ || finished_) return;
            reportError(QStringLiteral("WebSocket connect timed out"));
            socket_->abort();
            finish();
        });
        connectTimer_->start(*connectLimit);
    }

    QNetworkRequest request(url);
    for (const auto &[name, value] : headers) request.setRawHeader(name, value);
    socket_->open(request);
}

bool SecureWebSocket::isOpen() const {
    return socket_ && !finished_ && socket_->state() == QAbstractSocket::ConnectedState;
}

bool SecureWebSocket::queue(bool binary, QByteArray data) {
    // False means the frame was dropped: before open(), after the end, or once an opened
    // connection is closing.
    if (!socket_ || finished_ || wasOpen_) return false;
    // A frame that fills the queue exactly to the limit still fits. A refused frame leaves the
    // earlier ones queued.
    if (pendingBytes_ + data.size() > kMaxPendingBytes) return false;
    pendingBytes_ += data.size();
    pending_.append({binary, std::move(data)});
    return true;
}

bool SecureWebSocket::sendText(const QString &text) {
    // True means queued or handed to the socket, not delivered; queued frames are lost if the
    // connection fails.
    if (!isOpen()) return queue(false, text.toUtf8());
    socket_->sendTextMessage(text);
    return true;
}

bool SecureWebSocket::sendBinary(const QByteArray &bytes) {
    if (!isOpen()) return queue(true, bytes);
    socket_->sendBinaryMessage(bytes);
    return true;
}

void SecureWebSocket::countIncoming(qsizetype bytes, bool lastFrame) {
    if (tooLarge_) return;
    messageBytes_ += quint64(bytes);
    // The sum runs over the frames of one message: with a 16 MiB bound, two 9 MiB frames fail at
    // the second, while two separate 9 MiB messages pass. Exactly 16 MiB is accepted.
    if (messageBytes_ > kMaxIncomingMessageBytes) {
        tooLarge_ = true;
        // Ended from the event loop, not from inside QtWebSockets' frame reader.
        QMetaObject::invokeMethod(this, [this] {
            // The connection may have ended by itself before this queued call runs.
            if (!socket_ || finished_) return;
            reportError(QStringLiteral("incoming message exceeds 16 MiB"));
            socket_->abort();
            finish();
        }, Qt::QueuedConnection);
    }
    if (lastFrame) messageBytes_ = 0;
}

void SecureWebSocket::reportError(const QString &text) {
    if (finished_ || refusalReported_) return;
    if (const auto status = refusedStatus(text)) {
        // Qt signals a refused upgrade two or three times; it is one error.
        refusalReported_ = true;
        emit errorOccurred(QStringLiteral("WebSocket upgrade refused: HTTP status code: %1").arg(*status));
        return;
    }
    emit errorOccurred(text);
}

void SecureWebSocket::finish() {
    if (finished_) return;
    // Set before the signal, so a handler that leads back here cannot announce the end twice.
    finished_ = true;
    pending_.clear();
    pendingBytes_ = 0;
    if (connectTimer_) connectTimer_->stop();
    emit finished();
}

QCoro::Task<void> SecureWebSocket::close(int code) {
    if (!socket_ || finished_) co_return;
    QPointer<SecureWebSocket> self(this);
    auto ended = std::make_shared<AsyncEvent>();
    connect(this, &SecureWebSocket::finished, this, [ended] { ended->set(); });
    // The destructor emits no finished(), so destruction must release a waiting caller itself. The
    // event is shared with the coroutine and outlives this object.
    connect(this, &QObject::destroyed, [ended] { ended->set(); });
    if (socket_->state() == QAbstractSocket::ConnectedState) {
        socket_->close(QWebSocketProtocol::CloseCode(code));
        // A peer that never answers the close frame does not hold the caller.
        Clock::instance().singleShot(std::chrono::seconds(5), this, [this] {
            if (finished_) return;
            socket_->abort();
            finish();
        });
    } else {
        // Without an open connection there is no closing handshake to wait for. A second close()
        // during the handshake also lands here and cuts it short.
        socket_->abort();
        finish();
    }
    co_await *ended;
}
