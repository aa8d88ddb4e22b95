/*
 * Carries a failure as one exception object that can be read two ways: as Qt text with its details
 * through the accessors, or as plain bytes through the standard what(). Both texts are set from
 * the same message at construction and no member function changes them later, so they stay in
 * agreement. Failures built from a code alone go through a table lookup first and then through the
 * same constructor.
 */
#pragma once

#include <QString>

#include <exception>
#include <optional>
#include <stdexcept>
#include <string>

// The one error type of language-model work: a message, whether a retry may help, an optional
// snake_case code and the optional error that caused it. Local AI failures are made with local(),
// which takes the message from the fixed catalogue of local codes and is never retryable.
class LLMException : public std::exception {
public:
    // The initializers run in the order the members are declared, not the order written here.
    // what_ must stay declared after message_, because it is converted from the member; the
    // parameter has already been moved from by then.
    explicit LLMException(QString message, bool retryable = false, std::optional<QString> code = std::nullopt,
                          std::exception_ptr originalError = nullptr)
        : message_(std::move(message)),
          retryable_(retryable),
          code_(std::move(code)),
          originalError_(std::move(originalError)),
          what_(message_.toStdString()) {}

    // The code is stored as given even when the catalogue lacks it: local("abc") yields the
    // unmapped text, while code() still returns "abc".
    static LLMException local(const QString &code, std::exception_ptr originalError = nullptr) {
        return LLMException(localCatalogMessage(code), false, code, std::move(originalError));
    }

    // The fixed English message of a local code; codes without an entry get the unmapped text.
    static QString localCatalogMessage(const QString &code) {
        // Both columns are read as Latin-1, so a UTF-8 character outside ASCII would come out
        // garbled in the message.
        static const struct {
            const char *code;
            const char *message;
        } kCatalog[] = {
            {"local_model_missing", "Local AI model is missing"},
            {"local_helper_protocol_failure", "Local AI helper protocol failure"},
            {"local_helper_version_mismatch", "Local AI helper version mismatch"},
            {"local_helper_terminated", "Local AI helper terminated"},
            {"local_helper_recovering", "Local AI helper is recovering"},
            {"local_helper_launch_failed", "Local AI helper could not be launched"},
            {"local_worker_temporarily_unavailable", "Local AI worker is temporarily unavailable"},
            {"local_admission_overloaded", "Local AI is busy with other requests"},
            {"local_admission_coalesced", "Local AI background request was superseded"},
            {"local_model_load_timeout", "Local AI model load timed out"},
            {"local_pre_decode_stalled", "Local AI stalled before decoding"},
            {"local_decode_stalled", "Local AI decoding stalled"},
            {"local_generation_cancelled", "Local AI generation was cancelled"},
            {"local_initialization_cancelled", "Local AI initialization was cancelled"},
            {"local_native_invalid_input", "Local AI rejected the generation input"},
            {"local_native_execution_failed", "Local AI native execution failed"},
            {"local_native_load_failed", "Local AI model could not be loaded"},
            {"local_capacity_evidence_unavailable", "Local AI memory availability could not be measured"},
            {"local_capacity_geometry_unknown", "Local AI model memory requirements could not be determined"},
            {"local_capacity_insufficient", "Local AI capacity is insufficient"},
            {"context_too_long", "Local AI context capacity was exhausted"},
        };
        // The match is exact and case-sensitive, and the first hit wins, so a second entry with
        // the same code would never be reached.
        for (const auto &entry : kCatalog)
            if (code == QLatin1String(entry.code)) return QString::fromLatin1(entry.message);
        return QStringLiteral("Local AI request failed (unmapped code)");
    }

    const QString &message() const { return message_; }
    bool retryable() const { return retryable_; }
    const std::optional<QString> &code() const { return code_; }
    // Null when no cause was given; test it before std::rethrow_exception, which requires a
    // non-null pointer.
    const std::exception_ptr &originalError() const { return originalError_; }
    // Returns UTF-8 text owned by this object, so the pointer must not outlive the exception.
    // Converting in the constructor leaves nothing here that could allocate or throw.
    const char *what() const noexcept override { return what_.c_str(); }

private:
    QString message_;
    bool retryable_;
    std::optional<QString> code_;
    std::exception_ptr originalError_;
    std::string what_;
};
