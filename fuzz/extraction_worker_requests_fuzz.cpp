// What the extraction worker reads from the App on its stdin: length-prefixed frames, each a JSON
// request, read and answered by the worker's own loop (the system's document sessions) over
// pipes. Each line of the input is one request; it goes out as one frame, as the App sends it,
// and the next waits for its reply ("cancel" has none). Every other request gets exactly one
// reply, an object; the worker reads on to the end of the input and ends cleanly.
//
// The worker opens whatever file the App names and deletes the scratch directory it is given at
// close, so the requests' paths are moved inside this target's temporary directory first: an
// absolute scratch path becomes a new empty directory there (relative ones, which the worker
// refuses, stay), a document path the file of the same name among a few small documents there.
#include "support/quiet_qt.h"

#include "features/attachments/extraction/extraction_worker_io.h"

#include "framing/frame_buffer.h"
#include "json/json_parse_text.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <thread>

#include <unistd.h>

using json = nlohmann::json;

namespace {

// A text page and a small blank one (which the worker hands back for text recognition).
QByteArray smallPdf() {
    const QByteArray text = "BT /F1 12 Tf 72 720 Td (Agenda for the review) Tj ET\n"
                            "BT /F1 10 Tf 72 700 Td (Budget and staffing are the two items) Tj ET\n";
    const QByteArray objects[] = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [5 0 R 7 0 R] /Count 2 >>",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
        "<< /Length " + QByteArray::number(text.size()) + " >>\nstream\n" + text + "\nendstream",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> "
        "/Contents 4 0 R >>",
        "<< /Length 0 >>\nstream\n\nendstream",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 72 72] /Resources << >> /Contents 6 0 R >>",
    };
    QByteArray out = "%PDF-1.4\n";
    QList<qsizetype> offsets;
    for (int i = 0; i < 7; ++i) {
        offsets.append(out.size());
        out += QByteArray::number(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const qsizetype xref = out.size();
    out += "xref\n0 8\n0000000000 65535 f \n";
    for (qsizetype at : offsets) out += QByteArray::number(at).rightJustified(10, '0') + " 00000 n \n";
    out += "trailer\n<< /Size 8 /Root 1 0 R >>\nstartxref\n" + QByteArray::number(xref) + "\n%%EOF\n";
    return out;
}

struct Folder {
    QTemporaryDir root;
    std::string docs = root.filePath(QStringLiteral("docs")).toStdString();
    QString runs = root.filePath(QStringLiteral("runs"));

    Folder() {
        QDir().mkpath(QString::fromStdString(docs));
        const std::pair<const char *, QByteArray> files[] = {
            {"notes.txt", "first line\nsecond line\n"},
            {"notes.md", "# Minutes\n\nAgreed on the budget.\n\n## Actions\n\n- Ana drafts the plan\n"},
            {"table.csv", "Name,Qty\nAnn,3\nBo,5\n"},
            {"pages.pdf", smallPdf()},
            {"empty.txt", QByteArray()},
        };
        for (const auto &[name, bytes] : files) {
            QFile file(QString::fromStdString(docs + "/" + name));
            if (file.open(QIODevice::WriteOnly)) file.write(bytes);
        }
    }
};

Folder &folder() {
    static Folder f;
    return f;
}

// The request as it goes out: unchanged, or with its paths moved inside the temporary directory.
std::string confined(const std::string &line, json &message, int &scratches) {
    bool changed = false;
    if (auto path = message.find("path"); path != message.end() && path->is_string()) {
        std::string name = path->get<std::string>();
        name = name.substr(name.rfind('/') + 1);
        name.erase(std::remove(name.begin(), name.end(), '\0'), name.end());
        if (name.empty() || name == "." || name == "..") name = "missing";
        *path = folder().docs + "/" + name;
        changed = true;
    }
    if (auto scratch = message.find("scratch"); scratch != message.end() && scratch->is_string() &&
                                                QDir::isAbsolutePath(QString::fromStdString(scratch->get<std::string>()))) {
        const QString dir = folder().runs + QStringLiteral("/s") + QString::number(++scratches);
        QDir().mkpath(dir);
        *scratch = dir.toStdString();
        changed = true;
    }
    return changed ? message.dump(-1, ' ', false, json::error_handler_t::replace) : line;
}

void writeAll(int fd, const std::string &bytes) {
    size_t at = 0;
    while (at < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + at, bytes.size() - at);
        if (n < 0) {
            if (errno == EINTR) continue;
            __builtin_trap();
        }
        at += size_t(n);
    }
}

struct Replies {
    explicit Replies(int fd) : fd(fd) {}
    int fd;
    rozi::framing::FrameBuffer buffer;
    size_t count = 0;

    // Reads until at least one more reply has arrived (false at the end of the stream).
    bool next() {
        const size_t before = count;
        while (count == before) {
            uint8_t chunk[4096];
            const ssize_t n = ::read(fd, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            for (const std::string &frame : rozi::framing::takeFrames(buffer, chunk, size_t(n))) check(frame);
        }
        return true;
    }

    void check(const std::string &frame) {
        const json reply = json::parse(frame, nullptr, false);
        if (!reply.is_object()) __builtin_trap();
        if (count == 0 && reply != json{{"op", "ready"}}) __builtin_trap();
        // A page handed back for recognition lies in the document's scratch directory.
        if (reply.value("kind", json()) == "ocr") {
            const json path = reply.value("path", json());
            if (!path.is_string() || path.get<std::string>().rfind(folder().runs.toStdString() + "/s", 0) != 0)
                __builtin_trap();
        }
        ++count;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    rozi_fuzz::quietQt();
    static const SessionFactory factory = &documentSessionFactory;
    Folder &f = folder();
    int in[2];
    int out[2];
    if (::pipe(in) != 0) return 0;
    if (::pipe(out) != 0) {
        ::close(in[0]);
        ::close(in[1]);
        return 0;
    }
    int code = -1;
    std::thread worker([&] { code = runExtractionWorker(factory, in[0], out[1]); });
    Replies replies(out[0]);
    if (!replies.next()) __builtin_trap();  // "ready"
    size_t expected = 1;
    int scratches = 0;
    const std::string_view input(reinterpret_cast<const char *>(data), size);
    size_t at = 0;
    while (at < input.size()) {
        const size_t end = std::min(input.find('\n', at), input.size());
        const std::string line(input.substr(at, end - at));
        at = end + 1;
        if (line.empty()) continue;  // a zero-length frame would end the stream
        // Read as the worker reads it: a request nested past the bound is refused there unopened,
        // so it goes out unchanged (writing it out again here would recurse once per level).
        json message = JsonVariant::parseText<json>(line).value_or(json(json::value_t::discarded));
        std::string request = line;
        bool answered = true;
        if (message.is_object()) {
            request = confined(line, message, scratches);
            const auto op = message.find("op");
            answered = !(op != message.end() && op->is_string() && op->get<std::string>() == "cancel");
        }
        writeAll(in[1], rozi::framing::encodeFrame(request));
        if (answered) {
            ++expected;
            if (!replies.next()) __builtin_trap();
        }
    }
    ::close(in[1]);
    worker.join();
    ::close(in[0]);
    ::close(out[1]);
    while (replies.next()) {
    }
    ::close(out[0]);
    if (code != 0 || replies.count != expected || !replies.buffer.bytes.empty()) __builtin_trap();
    QDir(f.runs).removeRecursively();
    return 0;
}
