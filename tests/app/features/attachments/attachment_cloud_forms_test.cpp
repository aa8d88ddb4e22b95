// The cloud form of attachments: the document and its reading back, text and vector pages, their
// ids and bounds, markers and the vector entries a page may carry.
#include "features/attachments/attachment_cloud_forms.h"

#include <gtest/gtest.h>

#include <tuple>

using firebase::Map;
using firebase::Timestamp;
using firebase::Value;
using namespace attachment_cloud;

namespace {

// The same profile goes into the vector records, the page ids and the parser, so its tag() matches
// wherever these tests compare tags.
const EmbeddingProfile kProfile(QString(64, QLatin1Char('d')));

// Builds a row with 250 visible ordinals, 40 up to but not including 290. Starting at 40 rather
// than 0 lets the page tests tell an absolute ordinal from a relative one: absolute 40 is relative
// 0 and absolute 289 is relative 249. The local path and the visible range are set so that the
// read-back test can show them missing afterwards.
ContextAttachment row() {
    ContextAttachment a;
    a.id = "a1";
    a.userId = "u1";
    a.parentId = "s1";
    a.displayName = "notes.pdf";
    a.mimeType = "application/pdf";
    a.byteSize = 2048;
    a.contentSha256 = QString(64, QLatin1Char('e'));
    a.originDeviceId = "dev";
    a.originDeviceName = "Desk";
    a.localPath = "/home/x/notes.pdf";
    a.status = AttachmentStatus::partial;
    a.progressDone = 3;
    a.progressTotal = 4;
    a.failureReason = AttachmentFailureReason::ocrTimeout;
    a.extractorVersion = 5;
    a.createdAt = 1'700'000'000'123;
    a.updatedAt = 1'700'000'000'456;
    a.dirty = true;
    a.visibleFrom = 40;
    a.visibleTo = 290;
    return a;
}

// Makes a well-formed vector entry unless an argument spoils it. The 768 bytes encode to 768 / 3 *
// 4 = 1024 base64 characters with no padding, which is the default length.
Map entry(const QString &hash = QString(64, QLatin1Char('f')), qsizetype vectorLength = 1024) {
    QString vector = QString::fromLatin1(QByteArray(768, 4).toBase64());
    // Cuts or pads to the asked length. The filler 'A' is itself a base64 character, so 1025 gives
    // a vector that is wrong in its length and not in its alphabet.
    vector = vector.left(vectorLength).leftJustified(vectorLength, QLatin1Char('A'));
    return Map{{"inputHash", hash}, {"vector", vector}, {"scale", 0.5}};
}

}  // namespace

TEST(AttachmentCloudForms, TheDocumentCarriesTheRowAndReadsBackWithoutDeviceState) {
    const ContextAttachment a = row();
    const Map document = attachmentDocument(a, 3, "rev-1");
    // Pins the exact field count, so a field added to or dropped from the document must be changed
    // here too.
    EXPECT_EQ(document.size(), 22);
    EXPECT_EQ(document.keys().mid(0, 4), (QStringList{"id", "ownerScope", "orgId", "parentKind"}));
    EXPECT_EQ(document.value(u"failureReason"), Value("ocr_timeout"));
    EXPECT_EQ(document.value(u"updatedAt"), Value(Timestamp::fromMilliseconds(a.updatedAt)));
    EXPECT_EQ(document.value(u"chunkPageFormat"), Value("revision"));
    const ContextAttachment back = attachmentFromFirestore("u1", document);
    // The expected row is derived from the original instead of spelled out: the local path is
    // cleared and the visible range reset, while everything else has to survive the round trip.
    ContextAttachment want = a.copyWith(false, {.clearLocalPath = true});
    want.visibleFrom.reset();
    want.visibleTo.reset();
    EXPECT_EQ(back, want);

    // A deletion marker must not be read as a row, even with the right user.
    EXPECT_THROW(attachmentFromFirestore("u1", deletionMarker(a, a.updatedAt)), AttachmentFormatError);
    Map foreign = document;
    foreign.set("parentKind", "workspace");
    EXPECT_THROW(attachmentFromFirestore("u1", foreign), AttachmentFormatError);
    Map missing = document;
    missing.remove(u"byteSize");
    EXPECT_THROW(attachmentFromFirestore("u1", missing), AttachmentFormatError);
    Map unknownStatus = document;
    // An unknown status refuses the whole row, with AttachmentRowError rather than the format
    // error used for a wrong parent kind or a missing field.
    unknownStatus.set("status", "melting");
    EXPECT_THROW(attachmentFromFirestore("u1", unknownStatus), AttachmentRowError);
    Map newerReason = document;
    // An unknown failure reason is handled more gently than an unknown status: the row is still
    // read and the reason falls back to ocrFailed.
    newerReason.set("failureReason", "gpu_melted");
    EXPECT_EQ(attachmentFromFirestore("u1", newerReason).failureReason, AttachmentFailureReason::ocrFailed);
}

TEST(AttachmentCloudForms, TextPagesHoldAHundredRelativeOrdinalsEach) {
    const ContextAttachment a = row();
    QList<AttachmentChunk> chunks;
    // 250 chunks fill two pages of 100 and leave 50 for the third.
    for (qint64 o = 40; o < 290; ++o) chunks.push_back(AttachmentChunk{"u1", "a1", o, ChunkSource::ocr, "p. 1", "t"});
    const auto pages = textPages(a, chunks, "rev-1");
    ASSERT_EQ(pages.size(), 3u);
    EXPECT_EQ(pages[0].first, "text_a1_rev-1_0");
    EXPECT_EQ(pages[2].first, "text_a1_rev-1_2");
    // Returns the first and last ordinal of a page. It calls front() and back() unchecked, so the
    // page must hold at least one chunk.
    const auto ordinals = [](const Map &page) {
        const firebase::Array &list = page.value(u"chunks").array();
        return std::pair{list.front().map().value(u"ordinal").toInteger(), list.back().map().value(u"ordinal").toInteger()};
    };
    EXPECT_EQ(ordinals(pages[0].second), (std::pair<qint64, qint64>{0, 99}));
    EXPECT_EQ(ordinals(pages[1].second), (std::pair<qint64, qint64>{100, 199}));
    // The last chunk is absolute 289, stored as 289 - 40 = 249. Ordinals run on across pages and
    // do not restart at 0.
    EXPECT_EQ(ordinals(pages[2].second), (std::pair<qint64, qint64>{200, 249}));
    EXPECT_EQ(pages[2].second.value(u"chunks").array().front().map().value(u"source"), Value("ocr"));

    // A document written before revisions addresses its pages by the legacy id.
    EXPECT_EQ(textPageId("a1", Map{{"id", "a1"}}, 4), "a1_4");
}

TEST(AttachmentCloudForms, VectorPagesFollowTheRelativeOrdinalAndTheirSizeBound) {
    ContextAttachment a = row();
    std::vector<AttachmentVectorRecord> records;
    // The relative ordinals sit on page edges: 0 and 99 belong to page 0, 100 opens page 1, and
    // 249 falls on page 2.
    for (qint64 relative : {0, 99, 100, 249})
        records.push_back(AttachmentVectorRecord{"u1", "a1", relative + 40, relative, AttachmentParentKind::session, "s1",
                                                 QString(64, QLatin1Char('f')), QuantizedEmbedding(kProfile, QByteArray(768, 4), 0.5), 1});
    const auto first = vectorPage(a, kProfile.tag(), 0, records);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->value(u"entries").map().keys(), (QStringList{"0", "99"}));
    // Entry keys count from the start of their page, unlike the ordinals in text pages: 249 - 2 *
    // 100 = 49.
    EXPECT_EQ(vectorPage(a, kProfile.tag(), 2, records)->value(u"entries").map().keys(), QStringList{"49"});
    EXPECT_TRUE(vectorPageId("a1", kProfile.tag(), 2).startsWith("vectors_a1_"));
    EXPECT_TRUE(vectorPageId("a1", kProfile.tag(), 2).endsWith("_2"));
    // An overlong tag or a page number past the maximum yields no page instead of an exception.
    EXPECT_FALSE(vectorPage(a, QString(2049, QLatin1Char('x')), 0, records));
    EXPECT_FALSE(vectorPage(a, kProfile.tag(), kMaxVectorPage + 1, records));

    // Grow the page to the byte bound through the attachment id; one byte more is refused.
    std::vector<AttachmentVectorRecord> full;
    for (qint64 relative = 0; relative < 100; ++relative) {
        // Copies differ in the relative ordinal alone; the absolute ordinal stays 40 in them.
        AttachmentVectorRecord r = records[0];
        r.relativeOrdinal = relative;
        full.push_back(r);
    }
    const qint64 base = vectorPageJsonBytes(*vectorPage(a, kProfile.tag(), 0, full));
    // The slack must be positive, otherwise the id computed next would be shorter than the
    // original one.
    ASSERT_LT(base, kMaxVectorPageBytes);
    // The new id has the old length plus the slack, and 'i' takes one byte in JSON without
    // escaping, so the page grows by exactly the slack. The records still name "a1", which
    // vectorPage does not hold against the changed id.
    a.id = QString(kMaxVectorPageBytes - base + a.id.size(), QLatin1Char('i'));  // the id appears once in the page
    const auto atBound = vectorPage(a, kProfile.tag(), 0, full);
    ASSERT_TRUE(atBound);
    EXPECT_EQ(vectorPageJsonBytes(*atBound), kMaxVectorPageBytes);
    a.id += QLatin1Char('i');
    EXPECT_FALSE(vectorPage(a, kProfile.tag(), 0, full));
}

TEST(AttachmentCloudForms, OnlyWellFormedVectorEntriesAreRead) {
    struct Case {
        const char *name;
        QString key;
        Map value;
        bool accepted;
    };
    Map extraField = entry();
    extraField.set("note", "x");
    // The accepted keys mark the ends of the range, 0 and 99. Each refused case breaks one rule: a
    // plain decimal key below 100, exactly three fields, a vector of 1024 characters, or a
    // lower-case hash.
    const Case cases[] = {
        {"zero", "0", entry(), true},
        {"last", "99", entry(), true},
        {"hundred", "100", entry(), false},
        {"leading_zero", "01", entry(), false},
        {"plus", "+7", entry(), false},
        {"space", " 1", entry(), false},
        {"fourth_field", "1", extraField, false},
        {"short_vector", "2", entry(QString(64, QLatin1Char('f')), 1023), false},
        {"long_vector", "3", entry(QString(64, QLatin1Char('f')), 1025), false},
        {"upper_case_hash", "4", entry(QString(64, QLatin1Char('F'))), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A malformed entry is left out of the result and does not throw. The 300 is the ordinal
        // that the page's keys are added to.
        const auto parsed = AttachmentVectorWire::parseEntries(Map{{c.key, c.value}}, 300, kProfile);
        EXPECT_EQ(parsed.size(), c.accepted ? 1u : 0u);
        // Key "99" comes back as 300 + 99 = 399.
        if (c.accepted) EXPECT_EQ(parsed.begin()->first, 300 + c.key.toInt());
    }
}

TEST(AttachmentCloudForms, MarkersAreToldApartExactly) {
    const Map marker{{"id", "context_c1"}, {"parentKind", "context"}, {"parentId", "c1"},
                     {"deleted", true}, {"deletedAt", Timestamp::fromMilliseconds(5)}, {"scope", "context"}};
    EXPECT_EQ(contextMarkerState("c1", &marker), ContextMarkerState::valid);
    EXPECT_EQ(contextMarkerState("c1", nullptr), ContextMarkerState::absent);
    // The marker has exactly six fields, and one more makes it invalid even though the six are
    // right.
    Map seventh = marker;
    seventh.set("extra", 1);
    EXPECT_EQ(contextMarkerState("c1", &seventh), ContextMarkerState::invalid);
    Map numberTime = marker;
    // The same 5 as a plain number is refused: the type of deletedAt counts, not just its
    // presence.
    numberTime.set("deletedAt", 5);
    EXPECT_EQ(contextMarkerState("c1", &numberTime), ContextMarkerState::invalid);
    EXPECT_TRUE(isContextMarker("context_c1", marker));
    // The document id has to agree with the marker's own content.
    EXPECT_FALSE(isContextMarker("context_c2", marker));
    // The deletion check is the wider one: it accepts a context marker as well as the five-field
    // marker built below.
    EXPECT_TRUE(isDeletionMarker(marker));
    const Map deletion = deletionMarker(row(), 99);
    EXPECT_EQ(deletion.size(), 5);
    EXPECT_TRUE(isDeletionMarker(deletion));
    EXPECT_FALSE(isDeletionMarker(attachmentDocument(row(), 0, "r")));

    const Map document = attachmentDocument(row(), 1, "r");
    EXPECT_EQ(sourcePointer(&document), sourcePointer(&document));
    // A changed chunkRevision alone is enough to make two pointers differ.
    Map later = document;
    later.set("chunkRevision", "r2");
    EXPECT_NE(sourcePointer(&document), sourcePointer(&later));
    EXPECT_TRUE(sourcePointer(nullptr).missing);
}

TEST(AttachmentCloudForms, TextPagesReadBackOnlyInSequenceAndOfTheirOwnDocument) {
    ContextAttachment a = row();
    QList<AttachmentChunk> chunks;
    // The text holds the absolute ordinal, so a chunk read back shows which source chunk it came
    // from.
    for (qint64 o = 40; o < 190; ++o) chunks.push_back(AttachmentChunk{"u1", "a1", o, ChunkSource::text, "p", QString::number(o)});
    const Map document = attachmentDocument(a, 2, "rev-1");
    const auto pages = textPages(a, chunks, "rev-1");
    EXPECT_EQ(checkPageFields(document), 2);
    // Turns the outcome into text: "same" when nothing is thrown, otherwise the message. Other
    // exception types pass through and fail the test.
    const auto identity = [&](const QString &documentId, AttachmentParentKind kind, const QString &parentId) {
        try {
            checkIdentity(documentId, document, kind, parentId);
        } catch (const AttachmentFormatError &e) {
            return std::string(e.what());
        }
        return std::string("same");
    };
    EXPECT_EQ(identity("a1", AttachmentParentKind::session, "s1"), "same");
    // Each tuple departs from the matching identity in one part: the document id, the parent kind
    // or the parent id.
    for (const auto &[documentId, kind, parentId] : {std::tuple{"context_a1", AttachmentParentKind::session, "s1"},
                                                     std::tuple{"context_x", AttachmentParentKind::session, "s1"},
                                                     std::tuple{"a1", AttachmentParentKind::topic, "s1"},
                                                     std::tuple{"a1", AttachmentParentKind::session, "s2"},
                                                     std::tuple{"a2", AttachmentParentKind::session, "s1"}})
        EXPECT_EQ(identity(documentId, kind, parentId), "Attachment identity mismatch") << documentId << " " << parentId;

    // The last argument is how many chunks were taken before this page: 0 for the first, 100 for
    // the second.
    const auto first = readTextPage("u1", "a1", document, 0, &pages[0].second, 0);
    ASSERT_EQ(first.size(), 100);
    // Index 5 is absolute 45, yet its ordinal is read back as 5, so reading does not add the
    // visible start again.
    EXPECT_EQ(first[5].text, "45");
    EXPECT_EQ(first[5].ordinal, 5);
    EXPECT_EQ(readTextPage("u1", "a1", document, 1, &pages[1].second, 100).size(), 50);
    const auto failure = [&](const Map *page, qint64 index, qint64 taken) {
        try {
            (void)readTextPage("u1", "a1", document, index, page, taken);
        } catch (const AttachmentFormatError &e) {
            return std::string(e.what());
        }
        return std::string("read");
    };
    EXPECT_EQ(failure(nullptr, 1, 100), "Incomplete attachment page");
    EXPECT_EQ(failure(&pages[1].second, 1, 0), "Invalid attachment chunk");  // page 1 must go on from 100
    // A page that is present but belongs to another index is reported like an absent one.
    EXPECT_EQ(failure(&pages[0].second, 1, 0), "Incomplete attachment page");
    EXPECT_EQ(failure(&pages[0].second, 0, 0), "read");
    Map foreignChunk = pages[1].second;
    firebase::Array list = foreignChunk.value(u"chunks").array();
    Map chunk = list[0].map();
    // A chunk naming another user is refused, whereas the legacy chunk below names no user and is
    // read.
    chunk.set("userId", "u9");
    list[0] = chunk;
    foreignChunk.set("chunks", list);
    EXPECT_EQ(failure(&foreignChunk, 1, 100), "Invalid attachment chunk");

    // A legacy document: no revision, pages numbered by "page".
    Map legacy = attachmentToFirestore(a, 1);
    const Map legacyPage{{"attachmentId", "a1"}, {"parentKind", "session"}, {"parentId", "s1"}, {"page", 0},
                         {"chunks", firebase::Array{Map{{"ordinal", 0}, {"source", "text"}, {"locator", ""}, {"text", "old"}}}}};
    // Without a revision the id is just the attachment id and the page number.
    EXPECT_EQ(textPageId("a1", legacy, 0), "a1_0");
    EXPECT_EQ(readTextPage("u1", "a1", legacy, 0, &legacyPage, 0).front().text, "old");
    Map badFormat = document;
    badFormat.set("chunkPageFormat", "pages");
    EXPECT_THROW(checkPageFields(badFormat), AttachmentFormatError);
}

TEST(AttachmentCloudForms, OnlyAVectorPageOfItsOwnAttachmentTagAndIdIsApplied) {
    const ContextAttachment a = row();
    const QString tag = kProfile.tag();
    // Exactly seven fields; an empty entries map is still acceptable.
    const Map page{{"kind", "vectors"}, {"attachmentId", "a1"}, {"parentKind", "session"}, {"parentId", "s1"},
                   {"modelTag", tag}, {"vectorPage", 2}, {"entries", Map{}}};
    EXPECT_EQ(vectorPageNumber(vectorPageId("a1", tag, 2), page, a, tag), 2);
    // The id ends in 3 while the page says 2, so no number is returned.
    EXPECT_FALSE(vectorPageNumber(vectorPageId("a1", tag, 3), page, a, tag));
    Map eighth = page;
    eighth.set("note", "x");
    EXPECT_FALSE(vectorPageNumber(vectorPageId("a1", tag, 2), eighth, a, tag));
    EXPECT_FALSE(vectorPageNumber(vectorPageId("a1", tag, 2), page, a, "eg2:other"));
}
