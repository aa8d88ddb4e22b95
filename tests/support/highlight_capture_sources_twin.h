/*
 * Answers a highlight capture's questions from a test's functions, with fixed fallbacks and no App
 * object behind them. The Script converts to a shared twin holding its own copy, so the capture
 * can outlive the Script it was made from. Plain queries call their function directly, while the
 * asynchronous operations are coroutines that first copy the function into their own frame. An
 * unset analysis is the one fallback that fails; the others return a neutral value or do nothing.
 */
#pragma once

// A highlight capture's sources, scripted with the old member names: each answer a test sets runs
// its function; one it leaves unset answers as a missing neighbour did (no session, nobody signed
// in, no analysis, the usual failure text, sync off, no upload, nothing logged or sent). The script
// converts to the sources.
#include "features/highlights/highlight_capture.h"

#include <functional>
#include <memory>
#include <stdexcept>

struct HighlightCaptureSourcesTwin final : HighlightCaptureSources {
    struct Script {
        std::function<bool()> isSessionActive;
        std::function<std::optional<Json>()> currentSession;
        std::function<QString()> liveTranscript;
        std::function<QString()> signedInUid;
        std::function<QCoro::Task<HighlightAnalysis>(QString quote, QString transcript, std::optional<QString> sessionFirestoreId,
                                                     QString sessionId)>
            analyse;
        // Receives the exception as a pointer, so a test's function can rethrow it to examine its
        // type.
        std::function<bool(const std::exception_ptr &)> isCancellation;
        std::function<QString(const std::exception_ptr &)> failureDescription;
        std::function<bool()> isCloudSyncEnabled;
        std::function<QCoro::Task<bool>(QString uid, std::optional<qint64> localId, std::optional<QString> firestoreId)> mayUpload;
        std::function<void(bool hasTopic, bool cloudSyncEnabled)> logHighlightSaved;
        std::function<QCoro::Task<void>(Json highlightRow)> createHighlightEvent;
        operator std::shared_ptr<HighlightCaptureSources>() const { return std::make_shared<HighlightCaptureSourcesTwin>(*this); }
    };
    explicit HighlightCaptureSourcesTwin(Script script) : s(std::move(script)) {}

    // The check on the left guards the call: invoking an empty std::function would throw
    // std::bad_function_call instead of answering false.
    bool isSessionActive() const override { return s.isSessionActive && s.isSessionActive(); }
    std::optional<Json> currentSession() const override { return s.currentSession ? s.currentSession() : std::nullopt; }
    QString liveTranscript() const override { return s.liveTranscript ? s.liveTranscript() : QString(); }
    QString signedInUid() const override { return s.signedInUid ? s.signedInUid() : QString(); }
    QCoro::Task<HighlightAnalysis> analyse(QString quote, QString transcript, std::optional<QString> sessionFirestoreId,
                                           QString sessionId) override {
        // Because this is a coroutine, the exception is stored in the task and reaches the caller
        // at its co_await, not at the call itself.
        if (!s.analyse) throw std::runtime_error("Highlight analysis is not available");
        const auto analyse = s.analyse;  // kept alive across the wait
        co_return co_await analyse(std::move(quote), std::move(transcript), std::move(sessionFirestoreId), std::move(sessionId));
    }
    // Unset, no error counts as a cancellation, so a test of the cancelled path has to set this
    // function.
    bool isCancellation(const std::exception_ptr &error) const override { return s.isCancellation && s.isCancellation(error); }
    QString failureDescription(const std::exception_ptr &error) const override {
        return s.failureDescription ? s.failureDescription(error) : highlight_capture::defaultFailureDescription();
    }
    bool isCloudSyncEnabled() const override { return s.isCloudSyncEnabled && s.isCloudSyncEnabled(); }
    QCoro::Task<bool> mayUpload(QString uid, std::optional<qint64> localId, std::optional<QString> firestoreId) override {
        if (!s.mayUpload) co_return false;
        // A coroutine lambda reads its captures through the closure object, so this copy must stay
        // in the frame until the await ends, even if the script's function is replaced meanwhile.
        const auto mayUpload = s.mayUpload;
        co_return co_await mayUpload(std::move(uid), localId, std::move(firestoreId));
    }
    void logHighlightSaved(bool hasTopic, bool cloudSyncEnabled) override {
        if (s.logHighlightSaved) s.logHighlightSaved(hasTopic, cloudSyncEnabled);
    }
    QCoro::Task<void> createHighlightEvent(Json highlightRow) override {
        // Finishes at once, so a caller awaiting the event creation continues as after a success.
        if (!s.createHighlightEvent) co_return;
        const auto create = s.createHighlightEvent;
        co_await create(std::move(highlightRow));
    }

    Script s;
};
