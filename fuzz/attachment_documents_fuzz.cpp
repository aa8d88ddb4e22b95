// Attachment documents as the cloud delivers them: the fields of a document (the REST wire form)
// read as an attachment row, as a context marker of the id its parentId names, as the entries of a
// vector page, and as a text page of a revision document. The first byte picks the reader; the
// rest is the document's fields.
// A damaged document gives the reader's format error, a skipped entry or an invalid marker, and
// nothing else.
#include "support/fuzz_input.h"
#include "support/quiet_qt.h"

#include "features/attachments/attachment_cloud_forms.h"

#include <firebase/rest_codec.h>

#include <QByteArray>

#include <stdexcept>

namespace {

const QString kRoot = QStringLiteral("projects/rozi-dev/databases/(default)/documents");

const EmbeddingProfile &profile() {
    static const EmbeddingProfile p(QString(64, QLatin1Char('a')));
    return p;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    rozi_fuzz::quietQt();
    rozi_fuzz::FuzzInput in(data, size);
    const uint8_t reader = in.byte() % 4;
    const std::string_view rest = in.rest();
    const auto json = firebase::rest::parse(QByteArray::fromRawData(rest.data(), qsizetype(rest.size())));
    if (!json) return 0;
    firebase::Map fields;
    try {
        fields = firebase::rest::decodeFields(*json, kRoot);
    } catch (const firebase::rest::DecodeError &) {
        return 0;
    }
    switch (reader) {
    case 0:
        try {
            const ContextAttachment row = attachment_cloud::attachmentFromFirestore(QStringLiteral("u1"), fields);
            const ContextAttachment again =
                attachment_cloud::attachmentFromFirestore(QStringLiteral("u1"), attachment_cloud::attachmentDocument(row, 0, QStringLiteral("r")));
            if (!(again == row)) throw std::logic_error("an attachment does not survive its own document");
        } catch (const AttachmentFormatError &) {
        } catch (const AttachmentRowError &) {
        }
        break;
    case 1: {
        const QString parent = fields.value(u"parentId").toString();
        (void)attachment_cloud::contextMarkerState(parent, &fields);
        (void)attachment_cloud::isContextMarker(QStringLiteral("context_") + parent, fields);
        (void)attachment_cloud::sourcePointer(&fields);
        break;
    }
    case 3:
        try {
            const firebase::Map document{{"parentKind", fields.value(u"parentKind")}, {"parentId", fields.value(u"parentId")},
                                         {"chunkRevision", fields.value(u"revision")}, {"chunkPageFormat", QStringLiteral("revision")}};
            const qint64 page = fields.value(u"textPage").toInteger();
            const QList<AttachmentChunk> chunks =
                attachment_cloud::readTextPage(QStringLiteral("u1"), fields.value(u"attachmentId").toString(), document, page, &fields, 0);
            for (qsizetype i = 0; i < chunks.size(); ++i)
                if (chunks[i].ordinal != i || chunks[i].userId != QStringLiteral("u1")) throw std::logic_error("a chunk out of sequence was read");
        } catch (const AttachmentFormatError &) {
        }
        break;
    default: {
        const auto entries = AttachmentVectorWire::parseEntries(fields.value(u"entries").map(), 100, profile());
        for (const auto &[ordinal, entry] : entries)
            if (ordinal < 100 || ordinal > 199 || entry.second.vector().size() != 768) throw std::logic_error("an entry out of its page was read");
        break;
    }
    }
    return 0;
}
