// Cloud REST decoding as the cloud layer reads server answers: a stored document, one value, a
// map of fields, a batch of documents, the plain JSON of a callable's answer and an ID token's
// claims. The first byte picks the reader; the rest is the body. Decoding may refuse with
// DecodeError and nothing else; whatever it accepts encodes again.
#include "support/fuzz_input.h"
#include "support/quiet_qt.h"

#include <firebase/auth.h>
#include <firebase/rest_codec.h>

#include <QByteArray>
#include <QString>

using namespace firebase;

namespace {

const QString kRoot = QStringLiteral("projects/rozi-dev/databases/(default)/documents");

void readDocumentList(const rest::Json &answer) {
    if (!answer.is_array()) return;
    for (const auto &item : answer) {
        if (!item.is_object()) continue;
        if (auto d = item.find("document"); d != item.end()) rest::encodeDocument(rest::decodeDocument(*d, kRoot), kRoot);
        if (auto f = item.find("found"); f != item.end()) rest::encodeDocument(rest::decodeDocument(*f, kRoot), kRoot);
        if (auto m = item.find("missing"); m != item.end()) rest::relativePath(rest::toQString(*m), kRoot);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    rozi_fuzz::quietQt();
    rozi_fuzz::FuzzInput in(data, size);
    const uint8_t reader = in.byte() % 6;
    const std::string_view rest = in.rest();
    const QByteArray body = QByteArray::fromRawData(rest.data(), qsizetype(rest.size()));

    if (reader == 5) {
        // An ID token whose payload is the body.
        const QByteArray payload = body.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
        if (auto token = FirebaseAuth::decodeIdToken(QString::fromLatin1("eyJhbGciOiJSUzI1NiJ9." + payload + ".c2ln")))
            (void)token->claimString(QStringLiteral("orgId"));
        // The same bytes as a whole token text.
        FirebaseAuth::decodeIdToken(QString::fromUtf8(body));
        return 0;
    }

    const auto json = rest::parse(body);
    if (!json) return 0;
    try {
        switch (reader) {
        case 0: rest::encodeDocument(rest::decodeDocument(*json, kRoot), kRoot); break;
        case 1: rest::encodeValue(rest::decodeValue(*json, kRoot), kRoot); break;
        case 2: rest::encodeFields(rest::decodeFields(*json, kRoot), kRoot); break;
        case 3: readDocumentList(*json); break;
        case 4: rest::encodePlain(rest::decodePlain(*json)); break;
        }
    } catch (const rest::DecodeError &) {
        // A clear refusal is the expected answer to a malformed body.
    }
    return 0;
}
