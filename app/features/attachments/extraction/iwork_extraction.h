#pragma once

#include "features/attachments/extraction/pdf_extraction_session.h"
#include "features/attachments/extraction/zip_reader.h"

// Pages, Numbers and Keynote documents: the PDF preview they carry at "QuickLook/Preview.pdf" is
// copied to the scratch directory and extracted as a PDF ("pages", "p. N"). A document without
// one (a bundle directory, not a ZIP, no such entry) fails with iworkNoPreview.
class IworkExtractionSession : public ExtractionSession {
public:
    IworkExtractionSession(const QString &path, StagedDir dir, const ExtractionLimits &limits = {});
    ~IworkExtractionSession() override;
    ExtractionOpenResult open(CancelToken &token) override;
    UnitBatch next(qint64 index, CancelToken &token) override;
    void close() override;

private:
    QString path_;
    StagedDir dir_;
    NativeScratchStore store_;
    IoByteSource source_;
    IoRawInflater inflater_;
    std::unique_ptr<PdfExtractionSession> core_;
};
