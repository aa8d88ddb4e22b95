/*
 * Cleans a transcript with a language model in one of two ways: turns with speaker ids go out as
 * JSON batches whose answers are matched back to the turns, and other transcripts go as flat text,
 * whole or in segments. cleanSessionTranscript surrounds the work with a local generation burst
 * and a telemetry record, and cleanJob chooses the way. One shared Job carries the cancel checks
 * and the counters through the steps. Cancelling stops further requests and previews but need not
 * throw, so a cancelled job can return partial text that its caller has to discard. After waits, a
 * QPointer tells whether the service still exists.
 */
#include "features/transcripts/transcript_cleaner_service.h"

#include "crash_reports/crash_report_client.h"
#include "l10n/language_tables.h"
#include "features/local_ai/ports.h"
#include "runtime/logger.h"
#include "core/config/settings.h"
#include "core/prompts/prompt_library_defaults.h"
#include "core/transcript/name_accuracy_directive.h"
#include "core/transcript/stored_transcript_segments.h"
#include "core/transcript/transcript_cleanup_batches.h"
#include "core/transcript/transcript_cleanup_preview_decoder.h"
#include "core/transcript/transcript_cleanup_prompts.h"
#include "core/transcript/transcript_display.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QSet>

#include <stdexcept>

namespace {

using Json = nlohmann::ordered_json;

const QString kIntent = QStringLiteral("transcript_cleanup");

// The model's answers could not be matched to the transcript.
class TranscriptCleanupFormatError : public std::runtime_error {
public:
    TranscriptCleanupFormatError() : std::runtime_error("Transcript cleanup responses did not match the requested turns") {}
};

// The service went away under a running job.
LLMException serviceClosed() { return LLMException(QStringLiteral("Transcript cleanup closed"), false, QStringLiteral("cancelled")); }

// A missing key, a null and a value that isn't a string all give none, so callers needn't tell
// them apart.
std::optional<QString> textOf(const Json &session, const char *key) {
    const auto it = session.find(key);
    if (it == session.end() || !it->is_string()) return std::nullopt;
    return QString::fromStdString(it->get<std::string>());
}

// Takes a whole number or a string that parses as one: 12 and "12" both give 12, while "a12" gives
// none and the flat way then reads no session context.
std::optional<qint64> localIdOf(const Json &session) {
    const auto it = session.find("id");
    if (it == session.end()) return std::nullopt;
    if (it->is_number_integer()) return it->get<qint64>();
    if (it->is_string()) {
        bool ok = false;
        const qint64 v = QString::fromStdString(it->get<std::string>()).toLongLong(&ok);
        if (ok) return v;
    }
    return std::nullopt;
}

QString dumpJson(const Json &value) { return QString::fromStdString(value.dump(-1, ' ', false, Json::error_handler_t::replace)); }

void endBurst(const std::function<void(bool)> &end, bool disposeIfIdle) {
    if (!end) return;
    // An error from ending a burst is dropped, so it can't replace the job's own result or error.
    try {
        end(disposeIfIdle);
    } catch (...) {
    }
}

QString joinNonEmpty(const QString &a, const QString &b) {
    if (a.isEmpty()) return b;
    if (b.isEmpty()) return a;
    return a + QStringLiteral("\n\n") + b;
}

// What the flat way adds to its prompts from the stored session; left empty, the cleanup still
// works.
struct SessionContext {
    std::optional<QString> recap;
    std::optional<QString> meetingMinutes;
    QHash<qint64, QString> confirmedSpeakerLabels;
};

}  // namespace

std::function<void(const QString &, const TranscriptCleanupTelemetry::Attributes &)> TranscriptCleanupTelemetry::sink;

void TranscriptCleanupTelemetry::recordJobFinished(const Attributes &attributes) {
    const QString message = QStringLiteral("Transcript cleanup finished");
    try {
        // A set sink takes the record instead of the crash report client, not in addition to it.
        if (sink) {
            sink(message, attributes);
            return;
        }
        std::map<QString, CrashLogAttribute> out;
        for (const auto &[key, value] : attributes) {
            if (std::holds_alternative<qint64>(value)) out[key] = std::get<qint64>(value);
            else out[key] = std::get<QString>(value);
        }
        CrashReportClient::instance().log(CrashLogLevel::Info, message, std::move(out));
    } catch (...) {
        // Telemetry never changes the job's outcome.
    }
}

// The state of one job, shared by the coroutines and the streaming callbacks, each of which holds
// a reference. The counters end up in the telemetry record.
struct TranscriptCleanerService::Job {
    std::function<bool()> isAbandoned;
    std::shared_ptr<AsyncEvent> withdrawn;
    bool cancelledSeen = false;
    std::optional<QString> path;
    int batches = 0;
    int retriedBatches = 0;
    int rejectedBatches = 0;
    int salvagedBatches = 0;

    // Sticky once true; an error of the caller's check counts as "still wanted".
    bool cancelled() {
        if (cancelledSeen) return true;
        // Either source is enough: the withdrawn event, or the caller's check, which is asked only
        // while the event is unset. Because the result is kept, a check that later turns false
        // can't revive a job that has already skipped work.
        bool abandoned = withdrawn && withdrawn->isSet();
        if (!abandoned && isAbandoned) {
            try {
                abandoned = isAbandoned();
            } catch (...) {
                abandoned = false;
            }
        }
        cancelledSeen = abandoned;
        return abandoned;
    }
};

TranscriptCleanerService::TranscriptCleanerService(std::shared_ptr<assistant::ModelRequests> models, std::shared_ptr<Sources> sources,
                                                   QObject *parent)
    : QObject(parent), models_(std::move(models)), sources_(std::move(sources)) {
    if (!models_) throw std::invalid_argument("TranscriptCleanerService needs its model requests");
    if (!sources_) throw std::invalid_argument("TranscriptCleanerService needs its sources");
}

TranscriptCleanerService::~TranscriptCleanerService() = default;

// Only silences publish; a job that is running goes on until its own checks or its caller end it.
void TranscriptCleanerService::onClose() { closed_ = true; }

void TranscriptCleanerService::publish(const QString &text) {
    if (!closed_) emit transcriptUpdate(text);
}

void TranscriptCleanerService::setProgress(double value) {
    if (progress_ == value) return;
    progress_ = value;
    emit progressChanged();
}

void TranscriptCleanerService::setParts(int current, int total) {
    if (currentPart_ == current && totalParts_ == total) return;
    currentPart_ = current;
    totalParts_ = total;
    emit partsChanged();
}

void TranscriptCleanerService::emitFlatText(const QString &piece) {
    // When accumulating, listeners get the whole text so far: the pieces "Good" and " day" are
    // published as "Good" and then "Good day". Otherwise they get the bare piece.
    if (accumulatesFlatText_) {
        flatText_ += piece;
        publish(flatText_);
    } else {
        publish(piece);
    }
}

QCoro::Task<TranscriptCleanupResult> TranscriptCleanerService::cleanSessionTranscript(SessionMap session,
                                                                                      std::function<bool()> isAbandoned,
                                                                                      std::optional<QString> translationLanguage,
                                                                                      std::shared_ptr<AsyncEvent> withdrawn) {
    QPointer<TranscriptCleanerService> self(this);
    const auto endBurstFn = models_->beginLocalGenerationBurst();
    QElapsedTimer stopwatch;
    stopwatch.start();
    const QString provider = sources_->providerName();
    auto job = std::make_shared<Job>();
    job->isAbandoned = std::move(isAbandoned);
    job->withdrawn = std::move(withdrawn);

    // The error is held so that the burst is ended and the telemetry sent on failure as well; it
    // is thrown again after both.
    std::exception_ptr failure;
    TranscriptCleanupResult result;
    try {
        QCoro::Task<TranscriptCleanupResult> cleaning = cleanJob(job, std::move(session), std::move(translationLanguage));
        result = co_await std::move(cleaning);
    } catch (...) {
        failure = std::current_exception();
    }
    // Taken once, so that the burst and the reported outcome agree.
    const bool cancelled = job->cancelled();
    endBurst(endBurstFn, !cancelled);

    QString outcome;
    // Cancelling outranks the rest: a job that returned normally or failed after being cancelled
    // is reported as cancelled, not as succeeded or failed.
    if (cancelled || (failure && LlmErrorMessageResolver::isCancellation(failure))) outcome = QStringLiteral("cancelled");
    else if (!failure) outcome = QStringLiteral("succeeded");
    else outcome = QStringLiteral("failed");
    TranscriptCleanupTelemetry::Attributes attributes{
        {QStringLiteral("feature"), QStringLiteral("transcript_cleanup")},
        {QStringLiteral("transcript_cleanup.provider"), provider},
        {QStringLiteral("transcript_cleanup.outcome"), outcome},
        {QStringLiteral("transcript_cleanup.elapsed_ms"), qint64(stopwatch.elapsed())},
        {QStringLiteral("transcript_cleanup.batches"), qint64(job->batches)},
        {QStringLiteral("transcript_cleanup.retried_batches"), qint64(job->retriedBatches)},
        {QStringLiteral("transcript_cleanup.rejected_batches"), qint64(job->rejectedBatches)},
        {QStringLiteral("transcript_cleanup.salvaged_batches"), qint64(job->salvagedBatches)},
    };
    // Unset when the job ended before cleanJob had chosen a way.
    if (job->path) attributes[QStringLiteral("transcript_cleanup.path")] = *job->path;
    if (outcome == QLatin1String("failed"))
        attributes[QStringLiteral("transcript_cleanup.error_kind")] = LlmErrorMessageResolver::kindFor(failure);
    TranscriptCleanupTelemetry::recordJobFinished(attributes);

    if (failure) std::rethrow_exception(failure);
    // Checked after the telemetry, which needs nothing from the service; a result isn't handed out
    // once the service is gone.
    if (!self) throw serviceClosed();
    co_return result;
}

QCoro::Task<TranscriptCleanupResult> TranscriptCleanerService::cleanJob(std::shared_ptr<Job> job, SessionMap session,
                                                                        std::optional<QString> translationLanguage) {
    if (job->cancelled()) co_return TranscriptCleanupResult{};
    setParts(0, 0);
    job->batches = 0;
    std::optional<TranscriptTurnList> turns;
    // The segments may be stored as JSON text or as an array already decoded; the array is dumped
    // back to text so that one decoder handles both.
    if (const auto segments = textOf(session, "transcript_segments")) {
        turns = decodeStoredTranscriptSegments(*segments);
    } else if (const auto it = session.find("transcript_segments"); it != session.end() && it->is_array()) {
        turns = decodeStoredTranscriptSegments(dumpJson(*it));  // a decoded list in memory
    }
    bool anySpeaker = false;
    if (turns)
        for (const auto &t : *turns) anySpeaker = anySpeaker || t.speakerId >= 0;
    if (turns && anySpeaker) {
        QCoro::Task<TranscriptCleanupResult> structured = cleanStructured(job, std::move(session), std::move(*turns), translationLanguage);
        co_return co_await std::move(structured);
    }

    QPointer<TranscriptCleanerService> self(this);
    job->path = QStringLiteral("flat");
    // This flag and the text belong to the service, not to the job, so text left by an earlier job
    // has to be cleared before the first piece arrives.
    accumulatesFlatText_ = true;
    flatText_.clear();
    std::exception_ptr failure;
    QString cleaned;
    try {
        const QString transcript = textOf(session, "transcript").value_or(QString());
        const auto firestoreId = textOf(session, "firestore_id");
        const auto localId = localIdOf(session);
        QCoro::Task<QString> flat = cleanFlat(job, transcript, firestoreId, localId, translationLanguage);
        cleaned = co_await std::move(flat);
    } catch (...) {
        failure = std::current_exception();
    }
    // Comes before any member is touched, since the service may have been destroyed during the
    // wait.
    if (!self) throw serviceClosed();
    const bool cancelled = job->cancelled();
    // A cancelled job leaves the flag alone, because a job started after the cancel may be using
    // it by now.
    if (!cancelled) accumulatesFlatText_ = false;
    if (failure) std::rethrow_exception(failure);
    // Replaces the preview put together from streamed pieces with exactly the text that is
    // returned.
    if (!cancelled) publish(cleaned);
    co_return TranscriptCleanupResult{cleaned, std::nullopt};
}

QCoro::Task<TranscriptCleanupResult> TranscriptCleanerService::cleanStructured(std::shared_ptr<Job> job, SessionMap session,
                                                                               TranscriptTurnList turns,
                                                                               std::optional<QString> translationLanguage) {
    QPointer<TranscriptCleanerService> self(this);
    job->path = QStringLiteral("structured");
    setProgress(0.0);
    const auto speakerMapValue = session.contains("speaker_map") ? session["speaker_map"] : Json();
    // A missing or undecodable map gives no labels rather than an error. The labels are used for
    // the previews, not in the requests.
    const TranscriptSpeakerLabels speakers = tryDecodeCleanupSpeakerMap(speakerMapValue).value_or(CleanupSpeakerMap{}).labels;

    const int outputTokens = models_->maxOutputTokens();
    QCoro::Task<std::shared_ptr<assistant::ModelGateway>> creating = models_->openGateway();
    std::shared_ptr<assistant::ModelGateway> llm = co_await std::move(creating);
    if (!self) throw serviceClosed();
    const double charsPerToken = transcriptCleanupCharsPerToken(projectCleanedTranscript(turns));
    // Turns the output limit into characters with a margin of 1.3, since the answer must hold the
    // whole batch. With 4000 tokens at 4 characters each, 16000 / 1.3 gives 12307, unless
    // kTranscriptCleanupMaxPartChars is smaller.
    const int budget = int(std::min<double>(std::floor(double(outputTokens) * charsPerToken / 1.3), kTranscriptCleanupMaxPartChars));
    const QList<TranscriptCleanupBatch> batches = buildTranscriptCleanupBatches(turns, budget);
    job->batches = int(batches.size());

    // Starts as the original turns, so the turns of a rejected batch keep their old text.
    TranscriptTurnList working = turns;

    Json terminology = Json::object();
    if (const auto it = session.find("recap"); it != session.end() && !it->is_null()) terminology["recap"] = *it;
    if (const auto it = session.find("meeting_minutes"); it != session.end() && !it->is_null()) terminology["notes"] = *it;
    if (const auto vocabulary = sources_->vocabulary(); vocabulary && vocabulary->enabled)
        terminology["vocabulary"] = vocabulary->forPostProcessing.toStdString();
    // Shared by all batches. The context is dumped as JSON, which escapes quotes and line breaks
    // inside the notes.
    QString instructions = structuredCleanupInstructions() + QStringLiteral("\nTerminology context: ") + dumpJson(terminology) + u'\n';
    if (translationLanguage)
        instructions += QStringLiteral("Translate each text into ") + language_tables::englishName(*translationLanguage) + QStringLiteral(".\n");

    for (int b = 0; b < batches.size(); ++b) {
        if (job->cancelled()) break;
        const TranscriptCleanupBatch &batch = batches[b];
        setParts(b + 1, int(batches.size()));
        const QList<int> &indices = batch.turnIndices();
        // A turn's id is its index in `turns`; the preview decoder gets the ids of this batch
        // only.
        QSet<qint64> batchIds;
        for (int index : indices) batchIds.insert(index);
        std::optional<TranscriptTurnList> cleanedBatch;
        // At most two requests per batch, the second with a note that the first was rejected. An
        // error thrown by the stream isn't retried and ends the job.
        for (int attempt = 0; attempt < 2 && !cleanedBatch; ++attempt) {
            if (attempt == 1) {
                if (job->cancelled()) break;
                ++job->retriedBatches;
            }
            const QString prompt = instructions + (attempt == 1 ? structuredCleanupRejectionNote() : QString()) + u'\n' +
                                   dumpJson(batch.request());
            Request request;
            request.maxTokens = outputTokens;
            request.stream = true;
            request.messages.push_back(Message{QStringLiteral("user"), prompt});

            auto buffer = std::make_shared<QString>();
            auto decoder = std::make_shared<TranscriptCleanupPreviewDecoder>();
            auto consumed = std::make_shared<qsizetype>(0);
            // The preview starts with the turns before this batch, cleaned where their batch was
            // accepted. A batch from turn 5 on gets turns 0 to 4. This needs a batch that isn't
            // empty and indices in rising order.
            const QString before = buildResolvedTranscriptTurnText(working.mid(0, indices.first()), speakers);
            std::function<void()> onPartial = [self, job, buffer, decoder, consumed, before, batchIds, turns, speakers] {
                if (!self || job->cancelled()) return;
                const QString &text = *buffer;
                // A shorter buffer means that the answer was started again: with 120 characters
                // consumed and 10 in the buffer, a new decoder reads from 0. Otherwise only the
                // new characters are decoded.
                if (text.size() < *consumed) {
                    *decoder = TranscriptCleanupPreviewDecoder();
                    *consumed = 0;
                }
                decoder->addChunk(QStringView(text).sliced(*consumed));
                *consumed = text.size();
                const QString preview = joinNonEmpty(before, decoder->project(batchIds, turns, speakers));
                // An empty preview isn't published, so the text already shown stays until there is
                // something to replace it.
                if (!preview.isEmpty()) self->publish(preview);
            };
            QCoro::Task<void> sending = llm->stream(buffer, onPartial, kIntent, std::move(request), job->withdrawn, true);
            co_await std::move(sending);
            if (!self) throw serviceClosed();
            // Strict matching comes first and salvage is tried only when that fails. A salvaged
            // batch counts as cleaned and ends the loop, so the second request is made only when
            // both give nothing.
            cleanedBatch = batch.tryAlign(*buffer);
            if (!cleanedBatch) {
                cleanedBatch = batch.salvage(*buffer);
                if (cleanedBatch) ++job->salvagedBatches;
            }
        }
        if (!cleanedBatch) {
            ++job->rejectedBatches;
        } else {
            // The answer's turns follow the order of the indices: for indices 5 and 6, its first
            // turn replaces turn 5. The shorter of the two lists sets the end.
            for (int k = 0; k < indices.size() && k < cleanedBatch->size(); ++k) working[indices[k]] = (*cleanedBatch)[k];
        }
        if (!job->cancelled()) {
            setProgress(double(b + 1) / double(batches.size()));
            // Replaces the streamed preview with the settled text up to this batch's last turn;
            // after a rejected batch the original turns appear there.
            publish(buildResolvedTranscriptTurnText(working.mid(0, indices.last() + 1), speakers));
        }
    }

    // Fails only when no batch was accepted: 3 rejected of 3 throws, while 2 of 3 keeps the
    // original text of those two. No batches at all is not a failure.
    if (!job->cancelled() && !batches.isEmpty() && job->rejectedBatches == batches.size()) throw TranscriptCleanupFormatError();
    const QString cleaned = projectCleanedTranscript(working);
    if (!job->cancelled()) {
        bool allBlank = true, anyText = false;
        for (const auto &t : working) allBlank = allBlank && t.text.trimmed().isEmpty();
        for (const auto &t : turns) anyText = anyText || !t.text.trimmed().isEmpty();
        // Answers can match the turns and still be blank throughout. That is refused when the
        // source had text, so that an empty result isn't saved over it; a source that was blank
        // itself passes.
        if (allBlank && anyText) throw TranscriptCleanupFormatError();
        setProgress(1.0);
        publish(buildResolvedTranscriptTurnText(working, speakers));
    }
    co_return TranscriptCleanupResult{cleaned, working};
}

// Cleans a transcript as plain text, in one request if the answer fits the output limit and
// otherwise segment by segment, each answer joined to the text so far.
QCoro::Task<QString> TranscriptCleanerService::cleanFlat(std::shared_ptr<Job> job, QString transcript,
                                                         std::optional<QString> firestoreId, std::optional<qint64> sessionId,
                                                         std::optional<QString> translationLanguage) {
    if (transcript.isEmpty()) throw std::runtime_error("Transcript is empty");
    QPointer<TranscriptCleanerService> self(this);
    // A second burst inside the one of cleanSessionTranscript. The returns below end it
    // themselves, and a new early return has to do the same.
    const auto endBurstFn = models_->beginLocalGenerationBurst();
    if (job->cancelled()) {
        endBurst(endBurstFn, false);
        co_return QString();
    }
    std::exception_ptr failure;
    QString cleaned;
    try {
        setProgress(0.0);
        setParts(0, 0);
        bool labelled = hasTranscriptSpeakerLabels(transcript);
        const int outputTokens = models_->maxOutputTokens();
        QCoro::Task<std::shared_ptr<assistant::ModelGateway>> creating = models_->openGateway();
        std::shared_ptr<assistant::ModelGateway> llm = co_await std::move(creating);
        if (!self) throw serviceClosed();

        SessionContext context;
        // The stored context is read only with a local id; a cloud id alone doesn't lead to a
        // read.
        if (sessionId) {
            try {
                QCoro::Task<std::optional<SessionMap>> reading = sources_->fullSessionData(sessionId, firestoreId);
                const std::optional<SessionMap> full = co_await std::move(reading);
                if (full && full->is_object()) {
                    context.recap = textOf(*full, "recap");
                    context.meetingMinutes = textOf(*full, "meeting_minutes");
                    const Json mapValue = full->contains("speaker_map") ? (*full)["speaker_map"] : Json();
                    if (const auto map = tryDecodeCleanupSpeakerMap(mapValue)) context.confirmedSpeakerLabels = confirmedCleanupSpeakerLabels(*map);
                }
            } catch (const std::exception &e) {
                logger().w(QStringLiteral("Could not fetch session context for transcript cleanup: ") + QString::fromUtf8(e.what()));
                // The context is only an aid, so a failed read goes on without it. The reset also
                // drops fields that were filled before the error.
                context = SessionContext{};
            }
            // Stands outside the inner try, so that its catch can't take a closed service for a
            // failed read.
            if (!self) throw serviceClosed();
        }
        QString text = transcript;
        bool labelsReplaced = false;
        if (!context.confirmedSpeakerLabels.isEmpty()) {
            // Puts the confirmed names in place of numbered labels before anything is measured or
            // split, because the names change the text's length. `labelled` can only turn true
            // here, not back to false.
            const SpeakerLabelSubstitution substitution = substituteNumberedSpeakerLabels(text, context.confirmedSpeakerLabels);
            labelsReplaced = substitution.replaced;
            text = substitution.text;
            labelled = labelled || hasTranscriptSpeakerLabels(text);
        }
        const double charsPerToken = transcriptCleanupCharsPerToken(text);
        if (job->cancelled()) {
            endBurst(endBurstFn, false);
            co_return QString();
        }

        // Uses the service and this coroutine's locals directly, so it may be called only after a
        // check of `self` and while this coroutine is alive.
        const auto promptFor = [this, &text, &context, labelled, labelsReplaced, &translationLanguage](const QString &segment, int index,
                                                                                                     int count) {
            FlatCleanupPromptInput input;
            input.basePrompt = sources_->basePrompt();
            input.fullText = text;
            input.segment = segment;
            input.index = index;
            input.count = count;
            input.labelled = labelled;
            input.labelsReplaced = labelsReplaced;
            input.recap = context.recap;
            input.notes = context.meetingMinutes;
            // Asked again for each prompt, so a vocabulary changed during a long job applies from
            // the next segment.
            const auto vocabulary = sources_->vocabulary();
            if (!vocabulary) {
                logger().w(QStringLiteral(
                    "Could not add custom vocabulary to transcript cleanup: Service not registered: CustomVocabularyController"));
            } else if (vocabulary->enabled && vocabulary->termCount > 0 && !vocabulary->forPostProcessing.isEmpty()) {
                input.vocabulary = vocabulary->forPostProcessing;
                logger().i(QStringLiteral("Added ") + QString::number(vocabulary->termCount) +
                           QStringLiteral(" vocabulary terms to transcript cleanup prompt"));
            }
            if (translationLanguage) input.translationLanguage = language_tables::englishName(*translationLanguage);
            return buildFlatCleanupPrompt(input, [](const QString &warning) { logger().w(warning); });
        };

        // Splits when the text is over the part limit or its expected answer is over the output
        // limit. 10000 characters at 4 per token are 2500 tokens, 3250 with the margin: too many
        // for a limit of 3000, fine for 4096.
        const bool segmented = text.size() > kTranscriptCleanupMaxPartChars ||
                               double(text.size()) / charsPerToken * 1.3 > double(outputTokens);
        if (!segmented) {
            setParts(1, 1);
            job->batches = 1;
            const QString prompt = promptFor(text, 0, 1);
            QCoro::Task<QString> processing = processSegment(job, llm, prompt, outputTokens, QString(), false);
            cleaned = co_await std::move(processing);
            if (!self) throw serviceClosed();
            if (!job->cancelled()) setProgress(1.0);
        } else {
            const QStringList names(context.confirmedSpeakerLabels.values());
            const QStringList segments = segmentCleanupTranscript(text, outputTokens, labelled, names, charsPerToken);
            job->batches = int(segments.size());
            for (int i = 0; i < segments.size(); ++i) {
                // Stopping here keeps the segments cleaned so far in `cleaned`, which is returned
                // although it is incomplete; callers check for the cancel.
                if (job->cancelled()) break;
                setParts(i + 1, int(segments.size()));
                // True once some text exists, not simply from the second segment on: after an
                // empty first answer the next one is still treated as the beginning.
                const bool joining = !cleaned.isEmpty();
                const QString separator = joining ? separatorBeforeNextCleanupSegment(cleaned) : QString();
                const QString prompt = promptFor(segments[i], i, int(segments.size()));
                QCoro::Task<QString> processing = processSegment(job, llm, prompt, outputTokens, separator, joining);
                QString answer = co_await std::move(processing);
                if (!self) throw serviceClosed();
                if (joining) {
                    // The separator already provides the gap, so the answer's own leading
                    // whitespace is dropped: "\n Two." is appended as separator and "Two.".
                    qsizetype k = 0;
                    while (k < answer.size() && answer[k].isSpace()) ++k;
                    answer = answer.sliced(k);
                }
                // An empty answer adds no separator either, so the following segment joins the
                // same text without a double gap.
                if (!answer.isEmpty()) cleaned += separator + answer;
                if (!job->cancelled()) setProgress(double(i + 1) / double(segments.size()));
            }
        }
    } catch (...) {
        failure = std::current_exception();
    }
    const bool cancelled = job->cancelled();
    if (failure) {
        if (LlmErrorMessageResolver::isCancellation(failure)) logger().i(QStringLiteral("Transcript cleaning cancelled by lifecycle cleanup"));
        else logger().e(QStringLiteral("Error cleaning transcript"), LogError::fromException(failure));
    }
    // Ended before the error is thrown on, and with false for a cancelled job, as in
    // cleanSessionTranscript.
    endBurst(endBurstFn, !cancelled);
    if (failure) std::rethrow_exception(failure);
    co_return cleaned;
}

// Sends one prompt and returns the answer as received. The prefix and the trimming shape only the
// preview, which is why cleanFlat applies the same separator and trimming to the returned text.
QCoro::Task<QString> TranscriptCleanerService::processSegment(std::shared_ptr<Job> job, std::shared_ptr<assistant::ModelGateway> llm,
                                                              QString prompt, int outputTokens, QString streamPrefix, bool trimLeadingWhitespace) {
    QPointer<TranscriptCleanerService> self(this);
    Request request;
    request.maxTokens = outputTokens;
    request.stream = true;
    request.messages.push_back(Message{QStringLiteral("user"), prompt});
    auto buffer = std::make_shared<QString>();
    struct Forwarding {
        qsizetype forwarded = 0;
        bool started = false;
    };
    auto state = std::make_shared<Forwarding>();
    // Without trimming, forwarding starts with the first character; with it, `started` waits for
    // the first character that isn't whitespace.
    state->started = !trimLeadingWhitespace;
    std::function<void()> forward = [self, job, buffer, state, streamPrefix] {
        if (!self || job->cancelled()) return;
        const QString &all = *buffer;
        if (all.size() < state->forwarded) state->forwarded = all.size();  // the answer was restarted
        if (state->started) {
            // Passes on only what is new: with 10 characters forwarded and 14 in the buffer, the
            // last 4 go out.
            if (all.size() > state->forwarded) self->emitFlatText(all.sliced(state->forwarded));
            state->forwarded = all.size();
            return;
        }
        qsizetype k = 0;
        while (k < all.size() && all[k].isSpace()) ++k;
        // Only whitespace so far, so nothing is sent; the prefix would otherwise appear before
        // there is any text to follow it.
        if (k == all.size()) return;
        // The prefix goes out once, together with the first visible text.
        self->emitFlatText(streamPrefix + all.sliced(k));
        state->started = true;
        state->forwarded = all.size();
    };
    std::exception_ptr failure;
    try {
        QCoro::Task<void> sending = llm->stream(buffer, forward, kIntent, std::move(request), job->withdrawn, false);
        co_await std::move(sending);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        if (LlmErrorMessageResolver::isCancellation(failure))
            logger().i(QStringLiteral("Transcript cleaning segment cancelled by lifecycle cleanup"));
        else logger().e(QStringLiteral("Error processing segment"), LogError::fromException(failure));
        std::rethrow_exception(failure);
    }
    if (!self) throw serviceClosed();
    // Sends whatever arrived after the last callback; if all of it has been forwarded, this
    // publishes nothing.
    forward();
    const QString answer = *buffer;
    co_return answer;
}
