// The team topic functions' answers as the callable client hands them over (the body's JSON text
// through the client's bounded parse and plain decoding), read as topics, session rows, people and
// shared context. Each reader either keeps a well-formed record or refuses the answer with
// SharedTopicFormatError; a session read that is not allowed carries no context.
#include "support/fuzz_input.h"
#include "support/quiet_qt.h"

#include "features/topics/shared_topic_ports.h"

#include <firebase/rest_codec.h>
#include <firebase/value.h>

#include <QByteArray>

#include <cstdlib>

namespace {

template <typename F>
void refusedOrKept(F read) {
    try {
        read();
    } catch (const SharedTopicFormatError &) {
        // The operation fails with nothing applied.
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    rozi_fuzz::quietQt();
    const auto json = firebase::rest::parse(QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size)));
    if (!json) return 0;
    firebase::Value answer;
    try {
        answer = firebase::rest::decodePlain(*json);
    } catch (const firebase::rest::DecodeError &) {
        return 0;
    }
    refusedOrKept([&] {
        const SharedTopic topic = SharedTopic::fromJson(answer);
        if (!topic.createdAt.isValid() || !topic.updatedAt.isValid()) std::abort();
        if (topic.updatedAt.timeSpec() != Qt::LocalTime) std::abort();
    });
    for (const firebase::Value &element : answer.map().value(u"topics").array()) refusedOrKept([&] { (void)SharedTopic::fromJson(element); });
    for (const firebase::Value &element : answer.map().value(u"sessions").array())
        refusedOrKept([&] {
            const SharedTopicSession session = SharedTopicSession::fromJson(element);
            if (!session.duration.isNumber()) std::abort();
            if (session.startTime && !session.startTime->isValid()) std::abort();
        });
    refusedOrKept([&] { (void)SharedTopicPeople::fromJson(answer); });
    refusedOrKept([&] { (void)SharedTopicContext::fromJson(answer); });
    refusedOrKept([&] {
        const SharedTopicContext read = SharedTopicContext::sessionReadFromJson(answer);
        if (!read.allowed) std::abort();
        if (!*read.allowed && (!read.contextText.isEmpty() || !read.sessions.empty())) std::abort();
        for (const firebase::Map &row : read.sessions)
            if (row.size() != 4) std::abort();
    });
    return 0;
}
