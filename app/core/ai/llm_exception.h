#pragma once

#include <QMap>
#include <QString>

#include <exception>
#include <optional>
#include <stdexcept>

class AppLocalizations;

// Details of a failed native model load, reported by the local engine.
struct NativeLoadFailure {
    QString reason;
    QString exceptionType;
};

// The one error type of language-model work: a short English message, whether the same request
// may succeed when sent again, a snake_case code and the failure it wraps.
class LLMException : public std::runtime_error {
public:
    explicit LLMException(const QString &message, bool retryable = false, std::optional<QString> code = std::nullopt,
                          std::exception_ptr originalError = {});

    const QString &message() const { return message_; }
    bool retryable() const { return retryable_; }
    const std::optional<QString> &code() const { return code_; }
    std::exception_ptr originalError() const { return originalError_; }
    const std::optional<NativeLoadFailure> &nativeLoadFailure() const { return nativeLoadFailure_; }
    void setNativeLoadFailure(NativeLoadFailure failure) { nativeLoadFailure_ = std::move(failure); }
    // Whether this is (or was copied from) an AIProcessingDisabledException.
    bool isProcessingDisabled() const { return processingDisabled_; }
    // "AIProcessingDisabledException: " + message for that subclass, else the message.
    QString textForm() const;

    // The wrapped failure as an `E`, when it is one.
    template <typename E>
    std::optional<E> originalAs() const {
        if (!originalError_) return std::nullopt;
        try {
            std::rethrow_exception(originalError_);
        } catch (const E &e) {
            return e;
        } catch (...) {
        }
        return std::nullopt;
    }
    // Whether the wrapped failure is the platform's time-out error.
    bool originalIsTimeout() const;

    // An error of the local engine with the catalogue's fixed message for `code`.
    static LLMException local(const QString &code, std::exception_ptr originalError = {});
    // Any failure as an LLMException: an LLMException stays as it is; proxy outcomes, time-outs and
    // everything else are wrapped with a message and a retry flag read from the failure. Never throws.
    static LLMException fromError(std::exception_ptr error);
    // Rethrows an LLMException (subclasses kept whole), else throws fromError(error).
    [[noreturn]] static void rethrowAsLlm(std::exception_ptr error);
    static QString localCatalogMessage(const QString &code);

protected:
    bool processingDisabled_ = false;

private:
    QString message_;
    bool retryable_ = false;
    std::optional<QString> code_;
    std::exception_ptr originalError_;
    std::optional<NativeLoadFailure> nativeLoadFailure_;
};

// Ends work that the AI processing choice no longer allows.
class AIProcessingDisabledException : public LLMException {
public:
    AIProcessingDisabledException();
};

// Folds error codes into the kinds that screens use to choose a user text.
class LlmErrorMessageResolver {
public:
    static QString kindFor(const std::exception_ptr &error);
    static QString kindFor(const std::exception &error);
    static QString kindForCode(const std::optional<QString> &code);
    static bool isCancellation(const std::exception_ptr &error) { return kindFor(error) == QLatin1String("cancelled"); }
    static bool isCancellationKind(const QString &kind) { return kind == QLatin1String("cancelled"); }
    static bool isContextTooLong(const std::exception_ptr &error);
    static bool isPccKind(const QString &kind);
    static QString copyKindFor(const QString &kind);
    static QString descriptionTextForKind(const QMap<QString, QString> &texts, const std::optional<QString> &kind,
                                          const QString &fallback);
    static QMap<QString, QString> pccDescriptions(const AppLocalizations &localizations);
};
