#pragma once

#include "features/attachments/attachment_failure_reason.h"

#include <QList>
#include <QString>

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <string>
#include <variant>

// One piece of extracted text and where in the document it came from ("p. 3", "part 2").
struct ExtractedPassage {
    QString text;
    QString locator;
    bool operator==(const ExtractedPassage &) const = default;
};

inline constexpr qint64 kMaxBatchCodeUnits = 65536;

// The next passages of a unit; at most kMaxBatchCodeUnits of passage text (locators not counted).
class PassageBatch {
public:
    // Throws std::invalid_argument "Extraction batch exceeds 64 K code units" when too large.
    explicit PassageBatch(QList<ExtractedPassage> passages);
    const QList<ExtractedPassage> &passages() const { return passages_; }

private:
    QList<ExtractedPassage> passages_;
};

// The unit is an image in the scratch directory: the caller recognises its text and files it
// under `locator`.
struct OcrRequest {
    QString path;
    QString locator;
};

// The unit has nothing more.
struct UnitEnd {};

using UnitBatch = std::variant<PassageBatch, OcrRequest, UnitEnd>;

struct ExtractionOpenResult {
    qint64 count = 0;
    QString noun;
};

// The one failure of extraction: fatal ends the document, otherwise only the unit is given up.
class ExtractionException : public std::runtime_error {
public:
    ExtractionException(AttachmentFailureReason reason, bool fatal);
    AttachmentFailureReason reason() const { return reason_; }
    bool fatal() const { return fatal_; }

private:
    AttachmentFailureReason reason_;
    bool fatal_;
};

// The work stopped because its cancel token was set.
class ExtractionCancelled : public std::runtime_error {
public:
    ExtractionCancelled() : std::runtime_error("extraction cancelled") {}
};

// A one-shot cancel latch. Set from the worker's reader thread, tested by the engine thread.
class CancelToken {
public:
    void cancel() {
        cancelled_.store(true, std::memory_order_release);
        if (volatile int *flag = abortFlag_.load(std::memory_order_acquire)) *flag = 1;
    }
    bool isCancelled() const { return cancelled_.load(std::memory_order_acquire); }
    void check() const {
        if (isCancelled()) throw ExtractionCancelled();
    }
    // A native library's abort flag that follows the token (set at once when already cancelled);
    // nullptr unlinks it. The flag must outlive the link.
    void linkAbortFlag(int *flag) {
        abortFlag_.store(flag, std::memory_order_release);
        if (flag && isCancelled()) *static_cast<volatile int *>(flag) = 1;
    }

private:
    std::atomic<bool> cancelled_{false};
    std::atomic<volatile int *> abortFlag_{nullptr};
};

[[noreturn]] inline void throwExtraction(AttachmentFailureReason reason, bool fatal = true) {
    throw ExtractionException(reason, fatal);
}

// The common fatal failure of a reader that met bytes it cannot decode.
[[noreturn]] inline void throwDecodeFailed() { throwExtraction(AttachmentFailureReason::decodeFailed); }

// Runs every step, also after one failed (a close must release everything it holds); the last
// failure is rethrown once all have run.
inline void runEvery(std::initializer_list<std::function<void()>> steps) {
    std::exception_ptr failure;
    for (const auto &step : steps) {
        try {
            step();
        } catch (...) {
            failure = std::current_exception();
        }
    }
    if (failure) std::rethrow_exception(failure);
}

