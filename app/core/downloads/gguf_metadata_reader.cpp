/*
 * Reads the header and key-value metadata at the front of a GGUF model file without loading its
 * tensors. The parsers walk the pairs with a Cursor over an in-memory prefix, take the keys they
 * want and pass other values to skipValue, which must consume exactly that value's bytes or the
 * next key would be read from the wrong place. Malformed or cut-off data raises ParseError, which
 * the parsers turn into nullopt. The coroutine readers load the prefix on a background thread,
 * while validateGgufFile runs synchronously and looks only at the magic and the size.
 */
#include "gguf_metadata_reader.h"

#include "runtime/logger.h"
#include "model_file_diagnostics.h"
#include "runtime/async_event.h"
#include "runtime/clock.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QRegularExpression>
#include <QThreadPool>

#include "core/files/background_worker.h"

#include <chrono>
#include <limits>
#include <map>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

using namespace std::chrono_literals;

namespace {

// 1 MiB. Metadata beyond this point is not seen: reading past the prefix raises ParseError just as
// a truncated file does.
constexpr qint64 kPrefixBytes = 1 << 20;
constexpr uint64_t kMaxPairs = 4096;
// Bounds the recursion in skipValue. The outermost array has depth 0, so eight nested levels are
// accepted and a ninth is refused.
constexpr int kMaxDepth = 8;
constexpr int kMaxLabel = 64;

// A type of its own, so the parsers swallow only malformed input; other exceptions, such as a
// failed allocation, still reach their caller.
struct ParseError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A bounds-checked little-endian reader over the prefix.
class Cursor {
public:
    // Keeps a pointer into the array, not a copy, so the bytes must outlive the cursor and stay
    // unchanged.
    explicit Cursor(const QByteArray &bytes) : data_(bytes.constData()), size_(uint64_t(bytes.size())) {}

    void requireBytes(uint64_t n) const {
        // Compares by subtraction because offset_ + n could wrap for a huge n read from the file.
        // offset_ never exceeds size_, so the difference cannot wrap: with size 24 and offset 20,
        // a request for 8 fails since only 4 remain.
        if (n > size_ - offset_)
            throw ParseError("GGUF read out of bounds: need " + std::to_string(n) + " at " + std::to_string(offset_) +
                             " of " + std::to_string(size_));
    }
    template <typename T>
    T take() {
        requireBytes(sizeof(T));
        T value;
        // memcpy also copes with values at unaligned offsets, which are common after strings of
        // arbitrary length.
        std::memcpy(&value, data_ + offset_, sizeof(T));  // the file is little-endian, as this machine
        offset_ += sizeof(T);
        return value;
    }
    void skipBytes(uint64_t n) {
        requireBytes(n);
        offset_ += n;
    }
    QString takeString() {
        const auto length = take<uint64_t>();
        if (length > size_) throw ParseError("GGUF string length " + std::to_string(length) + " exceeds buffer");
        // Must come before the view is built: it guarantees that the bytes exist and that the
        // length fits qsizetype.
        requireBytes(length);
        const QByteArrayView bytes(data_ + offset_, qsizetype(length));
        // Checked explicitly because fromUtf8 would silently put replacement characters in place
        // of bad bytes.
        if (!bytes.isValidUtf8()) throw ParseError("GGUF string is not valid UTF-8");
        QString text = QString::fromUtf8(bytes);
        offset_ += length;
        return text;
    }
    uint64_t remainingBytes() const { return size_ - offset_; }

private:
    const char *data_;
    uint64_t size_;
    uint64_t offset_ = 0;
};

// The byte width of a scalar type code. Zero means there is no fixed width: strings (8), arrays
// (9) and unknown codes, which skipValue tells apart.
int fixedSize(uint32_t type) {
    switch (type) {
    case 0: case 1: case 7: return 1;
    case 2: case 3: return 2;
    case 4: case 5: case 6: return 4;
    case 10: case 11: case 12: return 8;
    default: return 0;
    }
}

void skipValue(Cursor &cursor, uint32_t type, int depth) {
    if (const int size = fixedSize(type)) {
        cursor.skipBytes(uint64_t(size));
        return;
    }
    if (type == 8) {
        cursor.takeString();
        return;
    }
    if (type != 9) throw ParseError("Unknown GGUF value type: " + std::to_string(type));
    if (depth >= kMaxDepth) throw ParseError("GGUF array nesting exceeds max depth");
    const auto elementType = cursor.take<uint32_t>();
    const auto count = cursor.take<uint64_t>();
    if (const int size = fixedSize(elementType)) {
        // Divides instead of multiplying, since count * size could overflow and pass the check.
        // With 100 bytes left and 8-byte elements, at most 12 are accepted.
        if (count > cursor.remainingBytes() / uint64_t(size))
            throw ParseError("GGUF array of " + std::to_string(count) + " x " + std::to_string(size) +
                             "B exceeds remaining " + std::to_string(cursor.remainingBytes()));
        cursor.skipBytes(count * uint64_t(size));
        return;
    }
    if (elementType != 8 && elementType != 9) throw ParseError("Unknown GGUF value type: " + std::to_string(elementType));
    // A huge count cannot keep this loop running: a string takes at least 8 bytes and a nested
    // array at least 12, so the cursor soon runs out and throws.
    for (uint64_t i = 0; i < count; ++i) skipValue(cursor, elementType, depth + 1);
}

// The number is an index into the name table: 15 gives "Q4_K_M". The gaps at 5 and 6, and numbers
// from 19 up, give nullopt.
std::optional<QString> fileTypeName(uint32_t value) {
    static const char *const kNames[] = {"F32",    "F16",    "Q4_0",   "Q4_1",   "Q4_1_SOME_F16", nullptr, nullptr,
                                         "Q8_0",   "Q5_0",   "Q5_1",   "Q2_K",   "Q3_K_S",        "Q3_K_M", "Q3_K_L",
                                         "Q4_K_S", "Q4_K_M", "Q5_K_S", "Q5_K_M", "Q6_K"};
    if (value >= std::size(kNames) || !kNames[value]) return std::nullopt;
    return QString::fromLatin1(kNames[value]);
}

// Parses on a worker; the result comes back to the main loop.
struct ReadJob {
    // Shared by the worker's callback and the waiting coroutine. The other two fields are
    // meaningful only once this is set.
    AsyncEvent done;
    std::optional<GgufMetadata> result;
    QString failure;
};

// Reads a GGUF version 3 header up to its metadata: the number of key-value pairs that follow,
// at most kMaxPairs; nullopt for another magic or version.
std::optional<uint64_t> metadataPairs(Cursor &cursor) {
    // The bytes "GGUF" read as a little-endian number.
    if (cursor.take<uint32_t>() != 0x46554747u) return std::nullopt;
    if (cursor.take<uint32_t>() != 3) return std::nullopt;
    // The value is unused, but reading it moves the cursor to the pair count. The four header
    // fields take 4 + 4 + 8 + 8 = 24 bytes, the minimum prefix size the parsers demand.
    cursor.take<uint64_t>();  // tensor count
    return std::min(cursor.take<uint64_t>(), kMaxPairs);
}

}  // namespace

ModelValidationResult validateGgufFile(const QString &path, std::optional<int64_t> expectedMinSize) {
    try {
        const QFileInfo info(path);
        if (!info.exists()) return ModelValidationResult::invalid(QStringLiteral("File does not exist."));
        const qint64 length = info.size();
        if (length < 4) return ModelValidationResult::invalid(QStringLiteral("File too small to be a GGUF model."));
        QFile file(path);
        // Throws into the handler below, so a file that cannot be opened is logged and reported
        // like other unexpected failures.
        if (!file.open(QIODevice::ReadOnly)) throw std::runtime_error("open failed");
        const QByteArray magic = file.read(4);
        if (magic.size() < 4) return ModelValidationResult::invalid(QStringLiteral("Could not read GGUF header."));
        if (magic != "GGUF")
            return ModelValidationResult::invalid(QStringLiteral("Invalid GGUF magic. File is not a valid GGUF model."));
        // Comes after the magic check, so a file of another kind is reported as such and not as a
        // short download. A size equal to the minimum passes.
        if (expectedMinSize && length < *expectedMinSize) {
            logger().w(QStringLiteral("[ModelDownloadManager] GGUF below expected minimum: %1 < %2 bytes (likely truncated download)")
                           .arg(length)
                           .arg(*expectedMinSize));
            return ModelValidationResult::invalid(
                QStringLiteral("File size %1 bytes is below expected minimum %2 bytes.").arg(length).arg(*expectedMinSize));
        }
        return ModelValidationResult::valid();
    } catch (...) {
        logger().e(QStringLiteral("Error validating GGUF file: ") +
                   modelOperationFailure(ModelFileOperation::verify, std::current_exception()));
        return ModelValidationResult::invalid(QStringLiteral("Could not validate model file."));
    }
}

std::optional<GgufMetadata> parseGgufMetadata(const QByteArray &prefix) {
    if (prefix.size() < 24) return std::nullopt;
    try {
        Cursor cursor(prefix);
        const std::optional<uint64_t> header = metadataPairs(cursor);
        if (!header) return std::nullopt;
        const uint64_t pairs = *header;
        GgufMetadata metadata;
        // Stops once both fields are known, which usually avoids walking large arrays later in the
        // metadata.
        for (uint64_t i = 0; i < pairs && (!metadata.quantization || !metadata.sizeLabel); ++i) {
            const QString key = cursor.takeString();
            const auto type = cursor.take<uint32_t>();
            // The type is tested along with the key. A known key with an unexpected type goes to
            // skipValue, which keeps the cursor aligned.
            if (key == QLatin1String("general.file_type") && type == 4) {
                // The number is consumed even when it has no name; quantization then stays empty
                // and the search goes on.
                if (auto name = fileTypeName(cursor.take<uint32_t>())) metadata.quantization = name;
            } else if (key == QLatin1String("general.size_label") && type == 8) {
                metadata.sizeLabel = cursor.takeString().left(kMaxLabel);
            } else {
                skipValue(cursor, type, 0);
            }
        }
        return metadata;
    } catch (const ParseError &) {
        // A parse error discards the whole result, including a field already found.
        return std::nullopt;
    }
}

std::optional<qint64> parseGgufEmbeddingLength(const QByteArray &prefix) {
    if (prefix.size() < 24) return std::nullopt;
    try {
        Cursor cursor(prefix);
        const std::optional<uint64_t> header = metadataPairs(cursor);
        if (!header) return std::nullopt;
        const uint64_t pairs = *header;
        std::optional<QString> architecture;
        std::map<QString, qint64> lengths;  // by architecture, the keys seen before it
        for (uint64_t i = 0; i < pairs; ++i) {
            const QString key = cursor.takeString();
            const auto type = cursor.take<uint32_t>();
            if (key == QLatin1String("general.architecture") && type == 8) {
                architecture = cursor.takeString();
            } else if (key.endsWith(QLatin1String(".embedding_length")) && (type == 4 || type == 10)) {
                // Read before the range check below, so the cursor advances even if the value is
                // dropped for not fitting qint64 or because 64 lengths are already held. The map
                // key is the part before the suffix: "llama.embedding_length" is stored under
                // "llama".
                const uint64_t value = type == 4 ? cursor.take<uint32_t>() : cursor.take<uint64_t>();
                if (value <= uint64_t(std::numeric_limits<qint64>::max()) && lengths.size() < 64)
                    lengths[key.chopped(int(sizeof(".embedding_length") - 1))] = qint64(value);
            } else {
                skipValue(cursor, type, 0);
            }
            // Checked after each pair because the architecture and its length may come in either
            // order. A length belonging to another architecture is never returned.
            if (architecture) {
                if (const auto it = lengths.find(*architecture); it != lengths.end()) return it->second;
            }
        }
        return std::nullopt;
    } catch (const ParseError &) {
        return std::nullopt;
    }
}

QCoro::Task<std::optional<qint64>> readGgufEmbeddingLength(QString path) {
    // The path is captured by value because the lambda runs on another thread. Unlike
    // readGgufMetadata, there is no time limit here.
    return runInBackground<std::optional<qint64>>([path]() -> std::optional<qint64> {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
        return parseGgufEmbeddingLength(file.read(kPrefixBytes));
    });
}

QCoro::Task<std::optional<GgufMetadata>> readGgufMetadata(QString path) {
    auto job = std::make_shared<ReadJob>();
    QPointer<QCoreApplication> app(QCoreApplication::instance());
    QThreadPool::globalInstance()->start([job, path, app] {
        std::optional<GgufMetadata> result;
        QString failure;
        try {
            QFile file(path);
            if (file.exists() && file.open(QIODevice::ReadOnly) && file.size() >= 24)
                result = parseGgufMetadata(file.read(kPrefixBytes));
        } catch (...) {
            // Kept as text, because an exception must not escape a pool thread.
            failure = modelOperationFailure(ModelFileOperation::verify, std::current_exception());
        }
        // With the application object gone there is no event loop to deliver to, so the result is
        // dropped.
        if (!app) return;
        // Queued to the application's thread so the job is filled there and not on the worker. The
        // event is set last, so whoever it wakes finds both fields in place.
        QMetaObject::invokeMethod(app, [job, result, failure] {
            job->result = result;
            job->failure = failure;
            job->done.set();
        }, Qt::QueuedConnection);
    });
    // At most 5 seconds: a file that cannot be read in time simply has no metadata.
    auto wake = std::make_shared<AsyncEvent>();
    // Completion and the timer both set the same event, and the first one resumes the coroutine.
    // Both lambdas share ownership of it, so the later one may fire after the coroutine has ended.
    job->done.onSet([wake] { wake->set(); });
    Clock::instance().singleShot(5s, app, [wake] { wake->set(); });
    co_await *wake;
    // Still unset means the timer won. The worker is not cancelled; its own reference keeps the
    // job alive for the late result.
    if (!job->done.isSet()) co_return std::nullopt;
    // Only an exception during the read is logged. A missing, short or unparsable file leaves
    // failure empty and quietly yields nullopt.
    if (!job->failure.isEmpty()) {
        logger().w(QStringLiteral("[GgufMetadata] read failed for ") + QFileInfo(path).fileName() + QStringLiteral(": ") +
                   job->failure);
        co_return std::nullopt;
    }
    co_return job->result;
}

std::optional<QString> quantizationBitDepthLabel(const QString &quantization) {
    if (quantization.isEmpty()) return std::nullopt;
    // F counts only at the start, Q anywhere: "F16" gives "16-bit", while "Q4_1_SOME_F16" gives
    // "4-bit" from its first match. Names with neither, such as "BF16", give nullopt.
    static const QRegularExpression pattern(QStringLiteral("(?:^F|Q)(\\d+)"));
    const auto match = pattern.match(quantization);
    if (!match.hasMatch()) return std::nullopt;
    return match.captured(1) + QStringLiteral("-bit");
}
