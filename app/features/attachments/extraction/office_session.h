#pragma once

// The shared base of the Word, PowerPoint and Excel sessions: at open the format lists its units
// as JSON descriptions into a table on disk; at next it renders one unit at a time from there.
#include "features/attachments/extraction/document_extractor.h"
#include "features/attachments/extraction/office_tables.h"
#include "features/attachments/extraction/ooxml_package.h"
#include "features/attachments/extraction/zip_reader.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>

using OfficeJson = nlohmann::ordered_json;

// The batches of one unit, pulled one at a time; std::nullopt ends the unit. Destroying the
// stream stops it and releases what it holds.
class OfficeUnitStream {
public:
    virtual ~OfficeUnitStream() = default;
    virtual std::optional<UnitBatch> next() = 0;
};

class OfficeExtractionSession : public ExtractionSession {
public:
    OfficeExtractionSession(const QString &path, StagedDir dir, const ExtractionLimits &limits = {});
    ~OfficeExtractionSession() override;

    ExtractionOpenResult open(CancelToken &token) override;
    UnitBatch next(qint64 index, CancelToken &token) override;
    void close() override;

protected:
    // Reads the package and adds one description per unit, in unit order.
    virtual void prepare(CancelToken &token) = 0;
    virtual std::unique_ptr<OfficeUnitStream> render(const OfficeJson &description, CancelToken &token) = 0;
    virtual QString noun() const = 0;

    void addUnit(const OfficeJson &description);
    // Copies a scratch picture to a fresh file the OCR caller may delete, and asks for it.
    OcrRequest pictureBatch(const QString &path, const QString &locator, CancelToken &token);
    // A picture unit: its one batch is pictureBatch.
    std::unique_ptr<OfficeUnitStream> pictureUnit(QString path, QString locator, CancelToken &token);
    OoxmlPackage &package() { return *package_; }
    // Ends the unit being rendered. A format whose unit streams reach into its own members calls
    // this first in its destructor, before those members go.
    void dropUnit() {
        unit_.reset();
        index_ = -1;
    }
    ScratchNamer namer();

    std::shared_ptr<NativeScratchStore> store_;

private:
    IoByteSource source_;
    IoRawInflater inflater_;
    std::unique_ptr<OoxmlPackage> package_;
    std::unique_ptr<SpilledStringTable> units_;
    std::unique_ptr<OfficeUnitStream> unit_;
    qint64 index_ = -1;
    bool unitEnded_ = false;
    bool opened_ = false;
    qint64 outputLimit_;
    qint64 yielded_ = 0;  // code units of passage text and locators handed out so far
};

// The lines of bytes [start, end) of a scratch file, split at LF, CR and CR LF; strict UTF-8.
class OfficeLineReader {
public:
    OfficeLineReader(std::shared_ptr<NativeScratchStore> store, const QString &path, qint64 start, qint64 end,
                     CancelToken &token);
    ~OfficeLineReader();
    OfficeLineReader(const OfficeLineReader &) = delete;
    OfficeLineReader &operator=(const OfficeLineReader &) = delete;
    // The next line (without its end); the token is checked before each.
    std::optional<QByteArray> next();

private:
    std::shared_ptr<IoScratchFile> file_;
    bool ownsFile_ = false;
    CancelToken &token_;
    qint64 at_;
    qint64 end_;
    QByteArray buffer_;
    qsizetype bufferAt_ = 0;
    bool skipLf_ = false;
};

// Reads the rows of bytes [start, end) of a row file: ["row", n], ["cell", c]… ["end"]. A file
// that ends inside a row fails with decodeFailed. Rows belong to the caller, which releases them.
class OfficeRowReader {
public:
    OfficeRowReader(const QString &path, qint64 start, qint64 end, OoxmlPackage &package,
                    std::shared_ptr<NativeScratchStore> store, CancelToken &token);
    ~OfficeRowReader();
    OfficeRowReader(const OfficeRowReader &) = delete;
    OfficeRowReader &operator=(const OfficeRowReader &) = delete;
    std::optional<TableRow> next();

private:
    OfficeLineReader lines_;
    OoxmlPackage &package_;
    std::shared_ptr<NativeScratchStore> store_;
    CancelToken &token_;
    std::optional<TableRow> row_;
};

// XML events of a scratch file, read in 64 KiB pieces inside the office readers' guards.
std::unique_ptr<XmlEventReader> officeFileEvents(std::shared_ptr<NativeScratchStore> store, const QString &path,
                                                 const CancelToken &token);

// Runs every close action in order; the first failure is rethrown after the last has run.
void closeOfficeResources(std::initializer_list<std::function<void()>> closers);
