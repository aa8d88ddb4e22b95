#pragma once

#include "features/attachments/extraction/office_session.h"

// PowerPoint presentations: one unit per slide in the presentation's order ("slide N") with the
// slide's text, then its speaker notes ("Notes: ") and its charts; each large enough picture of a
// slide is a unit of its own right after it ("slide N (picture)").
class PptxExtractionSession : public OfficeExtractionSession {
public:
    PptxExtractionSession(const QString &path, StagedDir dir, const ExtractionLimits &limits = {});
    ~PptxExtractionSession() override;

protected:
    void prepare(CancelToken &token) override;
    std::unique_ptr<OfficeUnitStream> render(const OfficeJson &description, CancelToken &token) override;
    QString noun() const override { return QStringLiteral("slide"); }

private:
    class SlideStream;
};
