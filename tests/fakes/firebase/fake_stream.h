#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QTcpSocket>

#include "fake_cloud.h"

namespace firebase::fake {

// One streamed answer of a fake HTTP function, written by the test on its own schedule: a status
// and headers, then body pieces (server-sent events, partial lines, malformed bytes), then a clean
// end, a dropped connection or nothing at all (a stall). Records whether the client closed the
// connection. The answer is chunked, and the connection closes after it.
class StreamedExchange : public QObject {
    Q_OBJECT
public:
    StreamedExchange(RecordedRequest request, QTcpSocket *socket, QObject *parent = nullptr);

    const RecordedRequest &request() const { return request_; }

    // Status line and headers of a streamed answer.
    void begin(int status = 200, QList<QPair<QByteArray, QByteArray>> headers = {},
               QByteArray contentType = "text/event-stream");
    // Raw body bytes (begins a 200 answer first when needed).
    void write(const QByteArray &bytes);
    // One event: "data: " + payload and a blank line.
    void event(const QByteArray &payload) { write("data: " + payload + "\n\n"); }
    // Ends the body cleanly and closes the connection.
    void finish();
    // Cuts the connection where it stands.
    void drop();
    // A whole (non-streamed) answer with extra headers ("v-iziv-erazo" stamps, HTML pages).
    void reply(int status, const QByteArray &body, QByteArray contentType = "application/json",
               QList<QPair<QByteArray, QByteArray>> headers = {});

    // The client closed or aborted the connection before the answer ended.
    bool clientClosed() const { return clientClosed_; }
    bool ended() const { return ended_; }

signals:
    void clientDisconnected();

private:
    RecordedRequest request_;
    QPointer<QTcpSocket> socket_;
    bool begun_ = false;
    bool ended_ = false;
    bool clientClosed_ = false;
};

}  // namespace firebase::fake
