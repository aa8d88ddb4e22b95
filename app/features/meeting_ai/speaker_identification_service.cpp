/*
 * Asks a language model who stands behind the numbered speaker labels of a transcript, stores the
 * resulting map and puts the names into transcripts for later generations. identifySpeakers()
 * finds the session's row and joins a run under way for the same key or starts identify(), which
 * builds the prompt, sends one or two requests, reads the answer and commits the map. Commits of
 * one key queue up, and attempt numbers tell whether a result is stale. The FailOpen methods for
 * generations wrap this and fall back to the original transcript. An account change during a run
 * surfaces as SpeakerIdentificationAccountChanged.
 */
#include "features/meeting_ai/speaker_identification_service.h"

#include "core/models/calendar_session_context.h"
#include "core/models/custom_session_type_snapshot.h"
#include "core/prompts/prompt_library.h"
#include "core/prompts/prompt_library_defaults_speaker_identification.h"
#include "core/session/session_context_helpers.h"
#include "core/text/json_handler.h"
#include "core/text/model_output_sanitizer.h"
#include "core/transcript/name_accuracy_directive.h"
#include "features/assistant/ports.h"
#include "features/local_ai/ports.h"
#include "runtime/async_event.h"
#include "runtime/clock.h"
#include "runtime/logger.h"
#include "runtime/shared_task.h"
#include "runtime/task_helpers.h"
#include "ui/controls/rich_note_conversion.h"

#include <QPointer>
#include <QVariant>

#include <algorithm>

namespace {

using Json = nlohmann::ordered_json;
namespace prompts = speaker_identification_prompts;

// Read in both directions, by speakerIdentificationOutcomeText() and by fromJson(). If a text
// changes here, results written with the old text are no longer recognised and keep the default
// outcome.
constexpr std::pair<SpeakerIdentificationOutcome, const char *> kOutcomeText[] = {
    {SpeakerIdentificationOutcome::success, "success"},
    {SpeakerIdentificationOutcome::skipped, "skipped"},
    {SpeakerIdentificationOutcome::invalid, "invalid"},
    {SpeakerIdentificationOutcome::unavailable, "unavailable"},
};

// Decides the shape of the requests, whether the app-user question is asked and whether source
// evidence counts. The choice "pcc" is not among them, so it gets the single request that "local"
// gets.
bool isCloudChoice(const QString &choice) { return choice == QLatin1String("portkey") || choice == QLatin1String("vertex"); }

// Gives none for a missing record, a missing key or a value that is not a string. An empty string
// counts as present, so a caller's fallback to another key is not taken for it.
std::optional<QString> textField(const std::optional<Json> &record, const char *key) {
    if (!record || !record->is_object()) return std::nullopt;
    const auto it = record->find(key);
    if (it == record->end() || !it->is_string()) return std::nullopt;
    return QString::fromStdString(it->get<std::string>());
}

// The whole trimmed text must be a number in range: " 42 " gives 42, while "a42" or a value too
// large for qint64 gives none.
std::optional<qint64> integerText(const QString &text) {
    bool ok = false;
    const qint64 value = text.trimmed().toLongLong(&ok);
    return ok ? std::optional<qint64>(value) : std::nullopt;
}

// Why a step failed, as the telemetry line names it.
QString failureReason(const std::exception_ptr &error) {
    // An exception_ptr does not show its type, so the error is thrown again and sorted by the
    // handlers. A type without a handler of its own ends as request_failed.
    try {
        std::rethrow_exception(error);
    } catch (const TimeoutError &) {
        return QStringLiteral("timeout");
    } catch (const SpeakerAnswerFormatError &) {
        return QStringLiteral("invalid_json");
    } catch (const SpeakerMapFormatError &) {
        return QStringLiteral("invalid_json");
    } catch (const nlohmann::json::exception &) {
        return QStringLiteral("invalid_json");
    } catch (const LLMException &e) {
        if (e.code() == QStringLiteral("prompt_too_large")) return QStringLiteral("prompt_too_large");
        return QStringLiteral("request_failed");
    } catch (...) {
        return QStringLiteral("request_failed");
    }
}

// Filled step by step by identify(), so counts still at zero may just mean that the run ended
// early. The outcome has no default value and must be set before the line is logged.
struct Telemetry {
    SpeakerIdentificationOutcome outcome;
    qint64 startMs = 0;
    QString source;
    int labels = 0;
    int candidates = 0;
    int bindings = 0;
    int basisKinds = 0;
    QString reason;
};

// Carries counts and fixed words, with no names and no transcript text. A negative clock
// difference is shown as 0.
QString telemetryLine(const Telemetry &t) {
    QString line = QStringLiteral("Speaker identification completed outcome=%1 durationMs=%2 source=%3 labels=%4 candidates=%5 "
                                  "bindings=%6 basisKinds=%7")
                       .arg(speakerIdentificationOutcomeText(t.outcome))
                       .arg(std::max<qint64>(0, Clock::instance().monotonicMs() - t.startMs))
                       .arg(t.source)
                       .arg(t.labels)
                       .arg(t.candidates)
                       .arg(t.bindings)
                       .arg(t.basisKinds);
    if (!t.reason.isEmpty()) line += QStringLiteral(" reason=") + t.reason;
    return line.trimmed();
}

void logTelemetry(const Telemetry &t, bool warning) {
    if (warning) logger().w(telemetryLine(t));
    else logger().i(telemetryLine(t));
}

// A gateway whose provider is "local" may take as long as it needs; any other is held to
// kCloudRequestLimit. The opened gateway decides this, not the aiChoice() setting. The shared
// pointer is taken by value, so the gateway lives in this coroutine until the answer is there.
QCoro::Task<QString> send(std::shared_ptr<assistant::ModelGateway> llm, QString intent, Request request) {
    QCoro::Task<QString> sending = llm->send(std::move(intent), std::move(request));
    if (llm->provider() == QLatin1String("local")) co_return co_await std::move(sending);
    QCoro::Task<QString> bounded = withTimeout(std::move(sending), SpeakerIdentificationService::kCloudRequestLimit);
    co_return co_await std::move(bounded);
}

}  // namespace

QString speakerIdentificationOutcomeText(SpeakerIdentificationOutcome outcome) {
    for (const auto &[value, text] : kOutcomeText)
        if (value == outcome) return QString::fromLatin1(text);
    // Reached by a value that has no row in the table.
    return QStringLiteral("skipped");
}

Json SpeakerIdentificationResult::toJson() const {
    Json out = Json::object();
    out["speakerMap"] = speakerMap.toFirestoreMap();
    out["outcome"] = speakerIdentificationOutcomeText(outcome).toStdString();
    // The key is left out for a run without an account, so fromJson() reads it back as none and
    // not as an empty id.
    if (accountUid) out["accountUid"] = accountUid->toStdString();
    return out;
}

// Takes what it can read and does not reject the rest: a value that is no object gives a default
// result, an undecodable map becomes the empty map, and an unknown outcome text leaves the default
// outcome.
SpeakerIdentificationResult SpeakerIdentificationResult::fromJson(const Json &value) {
    SpeakerIdentificationResult out;
    if (!value.is_object()) return out;
    if (const auto it = value.find("speakerMap"); it != value.end())
        out.speakerMap = SessionSpeakerMap::tryDecode(*it).value_or(SessionSpeakerMap::empty());
    if (const auto it = value.find("outcome"); it != value.end() && it->is_string()) {
        const QString text = QString::fromStdString(it->get<std::string>());
        for (const auto &[outcome, name] : kOutcomeText)
            if (text == QLatin1String(name)) out.outcome = outcome;
    }
    if (const auto it = value.find("accountUid"); it != value.end() && it->is_string())
        out.accountUid = QString::fromStdString(it->get<std::string>());
    return out;
}

SpeakerIdentificationService::SpeakerIdentificationService(std::shared_ptr<assistant::ModelRequests> models, Environment environment,
                                                           QObject *parent)
    : QObject(parent), models_(std::move(models)), env_(std::move(environment)) {
    // Both are used later without a null check, so they are required here. env_.sources may be
    // null; buildPrompt() then leaves out the calendar, topic and question parts.
    if (!models_) throw std::invalid_argument("SpeakerIdentificationService: models must not be null");
    if (!env_.neighbours) throw std::invalid_argument("SpeakerIdentificationService: neighbours must not be null");
}

SpeakerIdentificationService::~SpeakerIdentificationService() = default;

std::optional<QString> SpeakerIdentificationService::uid() const {
    std::optional<QString> current = env_.neighbours->currentUid();
    // An empty id means the same as no id, so that checkAccount() does not take a step between the
    // two for a change of account.
    if (current && current->isEmpty()) return std::nullopt;
    return current;
}

// Compares the account of this moment with the one a run began with. A run begun without an
// account passes only while there still is none. It is repeated after waits because a sign-in or
// sign-out can happen while the coroutine is suspended.
void SpeakerIdentificationService::checkAccount(const std::optional<QString> &expected) const {
    if (uid() != expected) throw SpeakerIdentificationAccountChanged();
}

QString SpeakerIdentificationService::source() const {
    const QString choice = env_.neighbours->aiChoice();
    if (choice == QLatin1String("local")) return QStringLiteral("local");
    if (choice == QLatin1String("pcc")) return QStringLiteral("pcc");
    if (isCloudChoice(choice)) return QStringLiteral("cloud");
    return QStringLiteral("disabled");
}

// The cloud id wins when it is not blank: "abc" gives "firestore:abc", otherwise local id 7 gives
// "session:7". The prefixes keep a cloud id "7" apart from local id 7. speakerCorrectionSaved()
// builds the same texts by hand, so both places must change together.
QString SpeakerIdentificationService::sessionKey(const QString &localOrGivenId, const std::optional<QString> &firestoreId) {
    if (firestoreId && !firestoreId->trimmed().isEmpty()) return QStringLiteral("firestore:") + *firestoreId;
    return QStringLiteral("session:") + localOrGivenId;
}

// Structured turns come first; the plain transcript is searched when they are blank or yield no
// label set. A transcript that mentions labels 1, 2 and 1 again gives {1, 2}, and a number too
// large for qint64 is dropped.
SpeakerLabelSet SpeakerIdentificationService::labelsOf(const QString &transcript, const std::optional<QString> &structuredTurns) {
    if (structuredTurns && !structuredTurns->trimmed().isEmpty()) {
        if (auto labels = SessionSpeakerMap::tryExtractLabelNumbers(Json(structuredTurns->toStdString()))) return *labels;
    }
    SpeakerLabelSet labels;
    for (const NumberedSpeakerLabel &label : findNumberedSpeakerLabels(transcript)) {
        bool ok = false;
        const qint64 n = label.number.toLongLong(&ok);
        if (ok) labels.insert(n);
    }
    return labels;
}

// Replaces just the labels that resolve to a non-empty name. With label 1 named "Ana" and label 2
// unnamed, label 2 stays as it is. With no names at all the transcript comes back unchanged, which
// transcriptForGenerationFailOpen() notices by comparing the texts.
QString SpeakerIdentificationService::substitute(const QString &transcript, const SessionSpeakerMap &map) {
    QHash<qint64, QString> names;
    for (const auto &[label, entry] : map.activeEntries()) {
        Q_UNUSED(entry);
        if (auto name = map.resolveLabelNumber(label); name && !name->isEmpty()) names.insert(label, *name);
    }
    if (names.isEmpty()) return transcript;
    return substituteNumberedSpeakerLabels(transcript, names).text;
}

// ---- requests and answers

Request SpeakerIdentificationService::requestForPrompt(const QString &prompt) {
    // The form for choices that are not cloud: the instructions are the system message and the
    // prompt is the one user message, with no place for a pin.
    Request request;
    request.maxTokens = kIdentificationTokens;
    request.stream = false;
    request.messages = {{QStringLiteral("system"), prompts::instructions()}, {QStringLiteral("user"), prompt}};
    return request;
}

// The instructions come after the context here, in a user message of their own, with the pin below
// them. The system text and the prompt are the same two opening messages that
// appUserQuestionRequest() sends; the last message is what differs.
Request SpeakerIdentificationService::cloudRequestForPrompt(const QString &prompt, const std::optional<QString> &pin) {
    Request request;
    request.maxTokens = kIdentificationTokens;
    request.stream = false;
    QString task = QStringLiteral("Task:\n") + prompts::instructions();
    if (pin) task += QLatin1Char('\n') + *pin;
    request.messages = {{QStringLiteral("system"), prompts::cloudSystemText()},
                        {QStringLiteral("user"), prompt},
                        {QStringLiteral("user"), task}};
    return request;
}

// Asks which labels belong to the app user and nothing else. The answer goes through
// readAppUserLabels() and becomes the pin of the identification request.
Request SpeakerIdentificationService::appUserQuestionRequest(const QString &prompt, const QString &appUserName) {
    Request request;
    request.maxTokens = kAppUserQuestionTokens;
    request.stream = false;
    request.messages = {{QStringLiteral("system"), prompts::cloudSystemText()},
                        {QStringLiteral("user"), prompt},
                        {QStringLiteral("user"), prompts::buildSpeakerAppUserQuestion(appUserName)}};
    return request;
}

// With labels {1, 2, 3}, the answer [2, 2, 9] gives {2}: the repeat is dropped and so is 9, which
// the transcript does not have. A value that is not an integer, such as "2" or 2.0, fails the
// whole answer. identify() catches that error and goes on without a pin.
std::vector<qint64> SpeakerIdentificationService::readAppUserLabels(const QString &answer, const SpeakerLabelSet &labels) {
    const std::optional<Json> object = JsonHandler::extractJsonObject(answer);
    const auto fail = [] { return SpeakerAnswerFormatError("Invalid app-user label envelope"); };
    if (!object || !object->is_object()) throw fail();
    const auto it = object->find("app_user_labels");
    if (it == object->end() || !it->is_array()) throw fail();
    std::vector<qint64> out;
    for (const Json &value : *it) {
        if (!value.is_number_integer()) throw fail();
        const qint64 label = value.get<qint64>();
        if (labels.count(label) && std::find(out.begin(), out.end(), label) == out.end()) out.push_back(label);
    }
    return out;
}

// Reports a bad answer through failure and the caller then keeps the stored map. An answer without
// a JSON object is treated as an empty object, so it ends as invalid_envelope. The values of id
// and name are passed on unchecked; the validation of SpeakerMapUpdate follows in identify().
SpeakerIdentificationService::ReadBindings SpeakerIdentificationService::readIdentificationAnswer(const QString &answer) {
    ReadBindings out;
    const Json object = JsonHandler::extractJsonObject(answer).value_or(Json::object());
    const auto speakers = object.is_object() ? object.find("speakers") : object.end();
    if (!object.is_object() || speakers == object.end() || !speakers->is_array()) {
        out.failure = QStringLiteral("invalid_envelope");
        return out;
    }
    std::set<std::string> kinds;
    for (const Json &element : *speakers) {
        if (!element.is_object() || !element.contains("id") || !element.contains("name")) {
            // One malformed element rejects the whole answer, so bindings collected before it are
            // thrown away and no partial map is committed.
            out.failure = QStringLiteral("invalid_binding");
            out.bindings = Json::array();
            return out;
        }
        Json binding = Json::object();
        binding["id"] = element["id"];
        binding["name"] = element["name"];
        out.bindings.push_back(std::move(binding));
        // The basis is counted for telemetry and not put into the binding. Bases "a", "a" and "b"
        // give basisKinds 2.
        if (const auto basis = element.find("basis"); basis != element.end() && basis->is_string()) kinds.insert(basis->get<std::string>());
    }
    out.basisKinds = int(kinds.size());
    return out;
}

// ---- the context prompt

QCoro::Task<SpeakerIdentificationService::BuiltPrompt> SpeakerIdentificationService::buildPrompt(
    std::optional<QString> firestoreId, std::optional<Json> session, QString sessionId, std::optional<QString> topicFirestoreId,
    std::optional<qint64> topicId, QString transcript) {
    QPointer<SpeakerIdentificationService> self(this);
    // The local shared pointer keeps the sources alive through the waits below, even if the
    // service is destroyed meanwhile.
    std::shared_ptr<SpeakerPromptSources> sources = env_.sources;

    // The custom type's snapshot supplies the name first. The type text read here is used when
    // there is no usable snapshot, and an unknown type leaves the name empty.
    std::optional<QString> sessionType = textField(session, "session_type");
    if (!sessionType) sessionType = textField(session, "sessionType");
    if (sessionType) sessionType = sessionType->trimmed();

    QString typeName;
    if (session && session->is_object()) {
        if (const auto it = session->find("custom_session_type_snapshot"); it != session->end()) {
            if (auto snapshot = CustomSessionTypeSnapshot::fromUnknown(*it); snapshot && !snapshot->name.trimmed().isEmpty())
                typeName = PromptSanitizer::sanitize(snapshot->name, 50);
        }
    }
    if (typeName.isEmpty() && sessionType) typeName = builtInSessionTypeName(*sessionType).value_or(QString());

    const std::optional<QString> calendarJson = session ? calendarContextJsonFromSession(&*session) : std::nullopt;
    const std::optional<CalendarSessionContext> calendar = calendarSessionContextFromJson(calendarJson);
    QString segment;
    if (sources) segment = sources->calendarPromptSegment(calendarJson);
    // Points into calendar, which stays unchanged in the coroutine frame, so the pointer still
    // holds after the waits below. The first attendee marked as self with a non-blank name is
    // taken.
    const CalendarAttendee *selfAttendee = nullptr;
    if (calendar) {
        for (const CalendarAttendee &attendee : calendar->attendees) {
            if (attendee.isSelf && attendee.displayName && !attendee.displayName->trimmed().isEmpty()) {
                selfAttendee = &attendee;
                break;
            }
        }
    }
    // This reads the wording of the calendar segment: a line starting with "Invitees (" that also
    // contains "app user". If calendarPromptSegment() words that line differently, the flag stays
    // false and the display name is used instead of the calendar name.
    bool invitesMarkAppUser = false;
    for (const QString &line : segment.split(QLatin1Char('\n')))
        if (line.startsWith(QLatin1String("Invitees (")) && line.contains(QLatin1String("app user"))) invitesMarkAppUser = true;
    const bool calendarMarksAppUser = !segment.isEmpty() && calendar && selfAttendee && invitesMarkAppUser;

    const QString userContext = SessionContextHelpers::renderUserContextBlock(SessionContextHelpers::sessionContextSnapshot(session));

    QString topic;
    if (sources) {
        // Topic context is an extra: a standard exception costs the topic and the prompt is built
        // without it. The check for a destroyed service stands after the handler, so it runs on
        // both ways out.
        try {
            QCoro::Task<QString> loading = sources->topicContext(firestoreId, sessionId, topicId, topicFirestoreId);
            topic = co_await std::move(loading);
        } catch (const std::exception &e) {
            logger().w(QStringLiteral("Speaker identification topic context unavailable type=") + LogError::typeNameOf(e));
        }
        if (!self) throw SpeakerIdentificationAccountChanged();
    }

    QString questions;
    if (sources) {
        try {
            // The chat is looked up by cloud id and by local id. A session id that is not a number
            // gives no local id.
            QCoro::Task<std::optional<QStringList>> loading = sources->completedUserQuestions(firestoreId, integerText(sessionId));
            const std::optional<QStringList> asked = co_await std::move(loading);
            if (asked) questions = asked->join(QLatin1Char('\n'));
        } catch (const std::exception &e) {
            logger().w(QStringLiteral("Speaker identification chat questions unavailable type=") + LogError::typeNameOf(e));
        }
        if (!self) throw SpeakerIdentificationAccountChanged();
    }

    QString notesBlock;
    if (session && session->is_object()) {
        if (const auto it = session->find("session_notes"); it != session->end() && !it->is_null()) {
            // Notes that are not a string are written out as JSON text, so the conversion below
            // gets one kind of input. Notes that convert to nothing add no user_notes tags.
            const QString raw = it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString::fromStdString(it->dump());
            const QString notes = richNoteToSanitizedPlainText(QVariant(raw));
            if (!notes.isEmpty()) notesBlock = QStringLiteral("<user_notes>\n") + notes + QStringLiteral("\n</user_notes>");
        }
    }

    const QString displayName = env_.neighbours->userDisplayName();
    // The calendar name is preferred when the segment marks the app user. A name containing '@' is
    // not used: if the calendar name has one and the display name is "Ana", the result is "Ana";
    // if both have one, it is empty.
    QString appUserName = calendarMarksAppUser ? *selfAttendee->displayName : QString();
    if (appUserName.isEmpty() || appUserName.contains(QLatin1Char('@')))
        appUserName = displayName.contains(QLatin1Char('@')) ? QString() : displayName.trimmed();

    const QString vocabulary = env_.neighbours->vocabularyPrompt();
    BuiltPrompt out;
    out.appUserName = appUserName;
    // The display name is left empty when the calendar segment already marks the app user, so the
    // prompt does not name that person in two ways.
    out.prompt = prompts::buildSpeakerIdentificationPrompt(segment, typeName, topic, transcript, questions,
                                                           userContext + QLatin1Char('\n') + notesBlock,
                                                           calendarMarksAppUser ? QString() : displayName, vocabulary);
    co_return out;
}

// ---- identification

QCoro::Task<SessionSpeakerMap> SpeakerIdentificationService::readMapFailOpen(QString sessionId, std::optional<QString> firestoreId,
                                                                             SessionSpeakerMap fallback) {
    // A failed read and a session without a map both give the fallback. No member is touched after
    // the wait, but the callers still have to check for themselves that the service exists.
    std::optional<SessionSpeakerMap> read;
    try {
        QCoro::Task<std::optional<SessionSpeakerMap>> reading = env_.neighbours->readMap(sessionId, firestoreId);
        read = co_await std::move(reading);
    } catch (const std::exception &e) {
        logger().w(QStringLiteral("Speaker identification canonical-map read failed type=") + LogError::typeNameOf(e));
        co_return fallback;
    }
    if (!read) co_return fallback;
    co_return *read;
}

QCoro::Task<SpeakerIdentificationResult> SpeakerIdentificationService::identifySpeakers(Identify request) {
    QPointer<SpeakerIdentificationService> self(this);
    const quint64 generation = generation_;
    const std::optional<QString> startedFor = uid();
    // Evidence has no use outside the cloud path. Dropping it here also makes the request
    // shareable again, because sharing depends on its absence.
    if (!isCloudChoice(env_.neighbours->aiChoice())) request.appUserSourceEvidence.reset();

    std::optional<LocalIdentity> identity;
    {
        QCoro::Task<std::optional<LocalIdentity>> resolving = env_.neighbours->resolveLocalIdentity(request.sessionId, request.firestoreId);
        identity = co_await std::move(resolving);
        // The row is the asking account's: after a sign-out or a switch meanwhile nothing of it is
        // named or written under whoever is signed in now.
        if (!self || generation_ != generation) throw SpeakerIdentificationAccountChanged();
        checkAccount(startedFor);
    }
    // The row's own cloud id goes before the one in the request, so callers that know the session
    // by different ids arrive at the same key and find each other's run.
    std::optional<QString> keyFirestoreId = identity && identity->firestoreId ? identity->firestoreId : request.firestoreId;
    const QString key = sessionKey(identity ? QString::number(identity->localId) : request.sessionId, keyFirestoreId);
    // A request with evidence neither joins a run nor is offered to others, since its evidence is
    // tied to one transcript and one attempt. Callers that do join get the result of the run
    // already started, with that run's transcript.
    const bool shared = !request.appUserSourceEvidence;

    std::shared_ptr<SharedTask<SpeakerIdentificationResult>> running;
    if (shared) {
        if (const auto it = inFlight_.find(key); it != inFlight_.end()) running = it->second;
    }
    if (!running) {
        // Numbers the runs of a key in the order they start. The commit step uses the number: once
        // run 2 has been committed, a late run 1 counts as stale.
        const int attempt = ++attempts_[key];
        running = std::make_shared<SharedTask<SpeakerIdentificationResult>>(identify(request, key, attempt, identity));
        if (shared && !running->isReady()) inFlight_[key] = running;
    }

    std::exception_ptr failure;
    std::optional<SpeakerIdentificationResult> result;
    try {
        QCoro::Task<SpeakerIdentificationResult> waiting = running->get();
        result = co_await std::move(waiting);
    } catch (...) {
        // Kept until the entry below has been removed, so a failed run does not stay listed for
        // later callers to join.
        failure = std::current_exception();
    }
    // After a reset the table belongs to new runs and is left alone. The comparison with running
    // matters because a correction may have cleared the entry and a newer run may have taken its
    // place.
    if (self && generation_ == generation) {
        if (const auto it = inFlight_.find(key); it != inFlight_.end() && it->second == running) inFlight_.erase(it);
    }
    if (failure) std::rethrow_exception(failure);
    co_return *result;
}

QCoro::Task<SpeakerIdentificationResult> SpeakerIdentificationService::identify(Identify request, QString key, int attempt,
                                                                                std::optional<LocalIdentity> identity) {
    QPointer<SpeakerIdentificationService> self(this);
    // Must be called after a wait and before this object is used again, because the service can be
    // destroyed while the coroutine is suspended. Its exception passes the handlers below, so it
    // does not turn into an unavailable result.
    const auto gone = [&self] {
        if (!self) throw SpeakerIdentificationAccountChanged();
    };
    Telemetry t;
    t.startMs = Clock::instance().monotonicMs();
    t.source = source();
    const std::optional<QString> accountUid = uid();
    const SpeakerLabelSet labels = labelsOf(request.transcript, request.structuredTurns);
    t.labels = int(labels.size());
    // The map is read and written under the row's own ids when there is a row.
    const QString mapSessionId = identity ? QString::number(identity->localId) : request.sessionId;
    const std::optional<QString> mapFirestoreId = identity && identity->firestoreId ? identity->firestoreId : request.firestoreId;

    std::optional<Json> session;
    // A flag carries the failure out of the handler, because co_await is not allowed inside a
    // catch block and the map still has to be read.
    bool loadFailed = false;
    try {
        QCoro::Task<std::optional<Json>> loading = env_.neighbours->loadSession(request.sessionId, request.firestoreId);
        session = co_await std::move(loading);
    } catch (...) {
        loadFailed = true;
    }
    gone();
    if (loadFailed) {
        QCoro::Task<SessionSpeakerMap> reading = readMapFailOpen(mapSessionId, mapFirestoreId, SessionSpeakerMap::empty());
        SessionSpeakerMap map = co_await std::move(reading);
        t.outcome = SpeakerIdentificationOutcome::unavailable;
        t.reason = QStringLiteral("session_load_failed");
        logTelemetry(t, true);
        co_return SpeakerIdentificationResult{std::move(map), SpeakerIdentificationOutcome::unavailable, accountUid};
    }

    // Read before the checks below, because the skipped and invalid results hand back the map as
    // it stands.
    QCoro::Task<SessionSpeakerMap> readingStored = readMapFailOpen(mapSessionId, mapFirestoreId, SessionSpeakerMap::empty());
    const SessionSpeakerMap stored = co_await std::move(readingStored);
    gone();

    const QString displayName = env_.neighbours->userDisplayName();
    {
        const std::optional<QString> calendarJson = session ? calendarContextJsonFromSession(&*session) : std::nullopt;
        // For telemetry: four attendees and a non-blank display name make five candidates.
        if (const auto calendar = calendarSessionContextFromJson(calendarJson)) t.candidates = int(calendar->attendees.size());
        if (!displayName.trimmed().isEmpty()) t.candidates += 1;
    }

    // Without a local row no model is asked and nothing is written; the caller gets the map
    // already stored.
    if (!identity) {
        t.outcome = SpeakerIdentificationOutcome::skipped;
        t.reason = QStringLiteral("cloud_only_native");
        logTelemetry(t, false);
        co_return SpeakerIdentificationResult{stored, SpeakerIdentificationOutcome::skipped, accountUid};
    }
    const bool aiEnabled = env_.neighbours->aiProcessingEnabled();
    if (!aiEnabled || labels.empty()) {
        t.outcome = SpeakerIdentificationOutcome::skipped;
        // When both reasons apply, the missing labels are the one reported.
        t.reason = labels.empty() ? QStringLiteral("insufficient_labels") : QStringLiteral("ai_disabled");
        logTelemetry(t, false);
        co_return SpeakerIdentificationResult{stored, SpeakerIdentificationOutcome::skipped, accountUid};
    }

    std::exception_ptr failure;
    std::optional<SpeakerIdentificationResult> outcome;
    try {
        checkAccount(accountUid);
        QCoro::Task<BuiltPrompt> building = buildPrompt(request.firestoreId, session, request.sessionId, request.topicFirestoreId,
                                                        request.topicId, request.transcript);
        const BuiltPrompt built = co_await std::move(building);
        gone();
        checkAccount(accountUid);
        // The choice is read again, since the setting may have changed while the prompt was being
        // built. From here on this one value decides the path.
        const bool cloud = isCloudChoice(env_.neighbours->aiChoice());

        // The pin from the audio sources' evidence, when it was judged on exactly this transcript
        // and this finalize attempt.
        const std::optional<AppUserSourceEvidence> &evidence = request.appUserSourceEvidence;
        std::vector<qint64> evidenceLabels;
        // With a single label the evidence is not considered and the model is asked the app-user
        // question instead.
        bool evidenceUsable = cloud && labels.size() >= 2 && evidence && !evidence->speakerIds.empty();
        if (evidenceUsable) {
            const std::optional<QString> basis =
                env_.neighbours->transcriptBasis(request.transcript, request.structuredTurns);
            evidenceUsable = evidence->sessionId == request.sessionId && request.sourceEvidenceAttemptId &&
                             evidence->attemptId == *request.sourceEvidenceAttemptId && basis && evidence->transcriptBasis == *basis;
            // Evidence counts speakers from 0 and labels count from 1, so id 0 means label 1. One
            // id without a label rejects all of the evidence: with labels {1, 2}, ids {0, 2} map
            // to 1 and 3, and 3 does not exist.
            for (qint64 id : evidence->speakerIds) {
                if (id < 0 || !labels.count(id + 1)) evidenceUsable = false;
                evidenceLabels.push_back(id + 1);
            }
        }

        const std::shared_ptr<assistant::ModelRequests> models = models_;
        QCoro::Task<std::shared_ptr<assistant::ModelGateway>> making = models->openGateway();
        std::shared_ptr<assistant::ModelGateway> llm = co_await std::move(making);
        gone();
        if (!llm) throw std::runtime_error("No language-model gateway");

        std::optional<QString> pin;
        // Usable evidence gives the pin without a request. Otherwise the cloud path puts a
        // question of its own to the model first, and the other choices go without a pin.
        if (cloud && evidenceUsable) {
            pin = prompts::buildSpeakerAppUserPin(evidenceLabels, built.appUserName);
        } else if (cloud) {
            std::optional<QString> questionFailure;
            // The question is optional: if it fails, the pin is missing and the identification
            // request is still sent.
            try {
                Request question = appUserQuestionRequest(built.prompt, built.appUserName);
                LlmPromptSizeGuard::ensureWithinLimit(question);
                checkAccount(accountUid);
                QCoro::Task<QString> asking = send(llm, QStringLiteral("speaker_app_user"), std::move(question));
                const QString answer = co_await std::move(asking);
                gone();
                pin = prompts::buildSpeakerAppUserPin(readAppUserLabels(answer, labels), built.appUserName);
            } catch (const SpeakerIdentificationAccountChanged &) {
                // Passed on before the catch-all below can take it for a failed question and let
                // the run continue.
                throw;
            } catch (...) {
                questionFailure = failureReason(std::current_exception());
            }
            gone();
            if (questionFailure)
                logger().w(QStringLiteral("Speaker app-user question unavailable reason=%1; continuing with speaker map").arg(*questionFailure));
        }

        Request identification = cloud ? cloudRequestForPrompt(built.prompt, pin) : requestForPrompt(built.prompt);
        LlmPromptSizeGuard::ensureWithinLimit(identification);
        logger().i(QStringLiteral("Generating speaker map for %1 speaker labels (%2 chars)...").arg(labels.size()).arg(built.prompt.size()));
        // The last check before the context leaves, since the account may have changed while the
        // gateway was opened or the question was answered.
        checkAccount(accountUid);
        QCoro::Task<QString> asking = send(llm, QStringLiteral("speaker_identification"), std::move(identification));
        const QString answer = co_await std::move(asking);
        gone();

        const ReadBindings read = readIdentificationAnswer(answer);
        if (read.failure) {
            t.outcome = SpeakerIdentificationOutcome::invalid;
            t.reason = *read.failure;
            logTelemetry(t, true);
            outcome = SpeakerIdentificationResult{stored, SpeakerIdentificationOutcome::invalid, accountUid};
        } else {
            // The transcript basis goes along with the update just when the evidence was really
            // used for the pin.
            const SpeakerMapUpdate update = SpeakerMapUpdate::inference(
                evidenceUsable ? std::optional<QString>(evidence->transcriptBasis) : std::nullopt, read.bindings, labels);
            t.basisKinds = read.basisKinds;
            // The answer was well formed, but its bindings do not fit the labels of this
            // transcript. The stored map stays untouched.
            if (update.validateInferenceForCurrentLabels(labels) != SpeakerMapInferenceValidation::Valid) {
                t.outcome = SpeakerIdentificationOutcome::invalid;
                t.bindings = int(read.bindings.size());
                t.reason = QStringLiteral("invalid_labels");
                logTelemetry(t, true);
                outcome = SpeakerIdentificationResult{stored, SpeakerIdentificationOutcome::invalid, accountUid};
            } else {
                // Commits of one session run one after another.
                auto mine = std::make_shared<AsyncEvent>();
                std::shared_ptr<AsyncEvent> previous;
                if (const auto it = commitChain_.find(key); it != commitChain_.end()) previous = it->second;
                // Takes the end of the queue before waiting, with no suspension between lookup and
                // replacement. So if B waits for A, a third commit C finds B's event here and
                // waits for B.
                commitChain_[key] = mine;
                const quint64 generation = generation_;
                std::exception_ptr commitFailure;
                try {
                    if (previous && !previous->isSet()) co_await *previous;
                    gone();
                    checkAccount(accountUid);
                    // Example: run 1 is under way when a correction raises both numbers to 2. Run
                    // 1 then finds 1 < 2, leaves the correction in place and returns the map as it
                    // is stored now. An equal number is not stale.
                    if (attempt < committed_[key]) {
                        QCoro::Task<SessionSpeakerMap> reading = readMapFailOpen(mapSessionId, mapFirestoreId, stored);
                        SessionSpeakerMap map = co_await std::move(reading);
                        gone();
                        t.outcome = SpeakerIdentificationOutcome::success;
                        t.bindings = int(read.bindings.size());
                        t.reason = QStringLiteral("stale_result");
                        logTelemetry(t, false);
                        outcome = SpeakerIdentificationResult{std::move(map), SpeakerIdentificationOutcome::success, accountUid};
                    } else {
                        QCoro::Task<SessionSpeakerMap> applying = env_.neighbours->applyUpdate(mapSessionId, mapFirestoreId, update);
                        SessionSpeakerMap map = co_await std::move(applying);
                        gone();
                        checkAccount(accountUid);
                        // A reset during the write has emptied committed_ and numbering starts
                        // again at 1. Entering an old number such as 5 would then make the new
                        // runs 1 to 4 look stale.
                        if (generation == generation_) committed_[key] = std::max(committed_[key], attempt);
                        t.outcome = SpeakerIdentificationOutcome::success;
                        t.bindings = update.inferenceLabelCount();
                        logTelemetry(t, false);
                        outcome = SpeakerIdentificationResult{std::move(map), SpeakerIdentificationOutcome::success, accountUid};
                    }
                } catch (...) {
                    // Held back so that the event below is set on failure too; otherwise the next
                    // commit in the queue would wait forever.
                    commitFailure = std::current_exception();
                }
                mine->set();
                if (self) {
                    // Removed just when no later commit has joined behind this one, since the
                    // entry is then that commit's event.
                    if (const auto it = commitChain_.find(key); it != commitChain_.end() && it->second == mine) commitChain_.erase(it);
                }
                if (commitFailure) std::rethrow_exception(commitFailure);
            }
        }
    } catch (const SpeakerIdentificationAccountChanged &) {
        throw;
    } catch (...) {
        // All failures other than an account change end up here and become an unavailable result,
        // not an exception for the caller.
        failure = std::current_exception();
    }
    if (failure) {
        gone();
        const bool cancelled = LlmErrorMessageResolver::isCancellation(failure);
        t.outcome = SpeakerIdentificationOutcome::unavailable;
        t.bindings = 0;
        t.reason = cancelled ? QStringLiteral("cancelled") : failureReason(failure);
        // A cancelled request is logged as information, the other failures as warnings.
        logTelemetry(t, !cancelled);
        // Read again because a correction may have been saved during the run; the map read at the
        // start is the fallback.
        QCoro::Task<SessionSpeakerMap> reading = readMapFailOpen(mapSessionId, mapFirestoreId, stored);
        SessionSpeakerMap map = co_await std::move(reading);
        co_return SpeakerIdentificationResult{std::move(map), SpeakerIdentificationOutcome::unavailable, accountUid};
    }
    // Set on each path that reaches this point: an invalid answer, invalid labels, a stale result
    // or a commit.
    co_return *outcome;
}

// ---- names for generations

QCoro::Task<QString> SpeakerIdentificationService::transcriptForDownstream(std::optional<QString> firestoreId,
                                                                           SpeakerIdentificationResult result, QString sessionId,
                                                                           QString transcript) {
    QPointer<SpeakerIdentificationService> self(this);
    checkAccount(result.accountUid);
    // The map is read afresh so that a correction saved since the identification is used. The map
    // inside the result serves when that read fails or finds none.
    QCoro::Task<SessionSpeakerMap> reading = readMapFailOpen(sessionId, firestoreId, result.speakerMap);
    const SessionSpeakerMap map = co_await std::move(reading);
    // Must come before checkAccount(), which uses members of the service. The second account check
    // keeps names read during a switch out of the text.
    if (!self) throw SpeakerIdentificationAccountChanged();
    checkAccount(result.accountUid);
    co_return substitute(transcript, map);
}

QCoro::Task<SpeakerGenerationTranscript> SpeakerIdentificationService::transcriptForGenerationFailOpen(
    std::optional<QString> firestoreId, QString purpose, SpeakerIdentificationResult result, QString sessionId, QString transcript) {
    std::optional<QString> text;
    QString failureType;
    // An account change is caught here as well: the caller gets the original transcript with an
    // empty map, so no names of the earlier account are handed on.
    try {
        QCoro::Task<QString> substituting = transcriptForDownstream(firestoreId, result, sessionId, transcript);
        text = co_await std::move(substituting);
    } catch (const std::exception &e) {
        failureType = LogError::typeNameOf(e);
    } catch (...) {
        failureType = QStringLiteral("unknown");
    }
    if (!text) {
        logger().w(QStringLiteral("Speaker identification unavailable for %1 during substitution type=%2; continuing with original transcript")
                       .arg(purpose, failureType));
        co_return SpeakerGenerationTranscript{
            SpeakerIdentificationResult{SessionSpeakerMap::empty(), SpeakerIdentificationOutcome::unavailable, result.accountUid},
            transcript, false};
    }
    // True needs both a successful run and a changed text. A skipped run can still put in names
    // from the stored map, and the flag is false then.
    const bool attempted = result.outcome == SpeakerIdentificationOutcome::success && *text != transcript;
    co_return SpeakerGenerationTranscript{std::move(result), *text, attempted};
}

QCoro::Task<SpeakerGenerationTranscript> SpeakerIdentificationService::identifyForGenerationFailOpen(Identify request) {
    QPointer<SpeakerIdentificationService> self(this);
    // Copied out first because the request is moved into identifySpeakers(), while the fallback
    // and the substitution still need these values.
    const QString purpose = request.purpose;
    const QString transcript = request.transcript;
    const std::optional<QString> firestoreId = request.firestoreId;
    const QString sessionId = request.sessionId;
    std::optional<SpeakerIdentificationResult> result;
    QString failureType;
    try {
        QCoro::Task<SpeakerIdentificationResult> identifying = identifySpeakers(std::move(request));
        result = co_await std::move(identifying);
    } catch (const std::exception &e) {
        failureType = LogError::typeNameOf(e);
    } catch (...) {
        failureType = QStringLiteral("unknown");
    }
    // A result can arrive although the service has been destroyed. The substitution is a member
    // call and cannot be made then, so this case takes the fallback too, under the name set on the
    // next line.
    if (!result || !self) {
        if (failureType.isEmpty()) failureType = QStringLiteral("SpeakerIdentificationAccountChanged");
        logger().w(QStringLiteral("Speaker identification unavailable for %1 during identify type=%2; continuing with original transcript")
                       .arg(purpose, failureType));
        co_return SpeakerGenerationTranscript{
            SpeakerIdentificationResult{SessionSpeakerMap::empty(), SpeakerIdentificationOutcome::unavailable, std::nullopt}, transcript,
            false};
    }
    QCoro::Task<SpeakerGenerationTranscript> substituting =
        transcriptForGenerationFailOpen(firestoreId, purpose, *result, sessionId, transcript);
    co_return co_await std::move(substituting);
}

// ---- corrections and the account

void SpeakerIdentificationService::speakerCorrectionSaved(std::optional<QString> cloudId, qint64 localId) {
    // A run may be listed under either key, depending on whether a cloud id was known when it
    // started, so both are handled.
    QStringList keys;
    if (cloudId && !cloudId->trimmed().isEmpty()) keys << QStringLiteral("firestore:") + *cloudId;
    keys << QStringLiteral("session:") + QString::number(localId);
    for (const QString &key : keys) {
        // The run itself goes on, but a later caller starts a new one and does not join a run
        // begun before the correction.
        inFlight_.erase(key);
        if (const auto it = attempts_.find(key); it != attempts_.end()) {
            // Raising both numbers outdates the runs already started: with attempts at 3, both
            // become 4, run 3 is then stale and the next run gets 5. A key without an entry has
            // had no run since the last reset, so there is nothing to outdate.
            ++it->second;
            committed_[key] = it->second;
        }
    }
}

QCoro::Task<void> SpeakerIdentificationService::resetUserData() {
    // Tells suspended identifySpeakers() calls that the tables below are no longer theirs.
    // Clearing the tables does not end running work: runs and waiting commits hold their own
    // shared pointers, and their account checks stop them if the account has changed.
    ++generation_;
    inFlight_.clear();
    attempts_.clear();
    committed_.clear();
    commitChain_.clear();
    co_return;
}
