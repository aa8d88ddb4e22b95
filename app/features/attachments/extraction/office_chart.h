#pragma once

// The text of one chart part: its title, one line per series pairing each category with its
// value, and the axis titles. Category labels wait in an index on disk, so a chart of any size
// reads in bounded memory; points whose index is out of range are dropped and counted.
#include "features/attachments/extraction/office_session.h"

#include <deque>
#include <memory>
#include <optional>

// Writes "[OfficeChart] droppedPoints=N" as an INFO line of the application's log (from the
// worker: a line on stderr the client logs at INFO).
void reportDroppedPoints(qint64 count);

class OfficeChartReader {
public:
    // Opens a reader over a chart part copied to the scratch file `path` of `store`; its own
    // scratch files go to a scope "chart-N" of the store, released at close.
    static std::unique_ptr<OfficeChartReader> openSource(const QString &path, std::shared_ptr<NativeScratchStore> store,
                                                         CancelToken &token);
    ~OfficeChartReader();
    bool moveNext();
    const QString &current() const { return current_; }
    void close();

private:
    OfficeChartReader(QString path, std::shared_ptr<NativeScratchStore> sourceStore,
                      std::shared_ptr<NativeScratchStore> store, CancelToken &token, bool hasSeries, qint64 byteLength);
    struct Text;
    struct Series;
    bool step();
    void onTextEvent(const XmlEvent &e);
    void onSeriesEvent(const XmlEvent &e);
    void endPoint();
    void endSeries();
    std::optional<qint64> pointIndex(const XmlEvent &start) const;
    void push(QString piece) { pending_.push_back(std::move(piece)); }
    void pushCell(const OfficeCell &cell) { pending_.push_back(cell); }

    QString path_;
    std::shared_ptr<NativeScratchStore> sourceStore_;  // holds the chart part
    std::shared_ptr<NativeScratchStore> store_;        // the reader's own scope
    std::unique_ptr<OfficeScratch> scratch_;
    CancelToken &token_;
    bool hasSeries_;
    qint64 byteLength_;
    std::unique_ptr<XmlEventReader> events_;
    bool started_ = false;
    bool ended_ = false;
    bool closed_ = false;
    bool inAxis_ = false;
    std::unique_ptr<Text> text_;
    std::unique_ptr<Series> series_;
    std::deque<OfficeCell> pending_;  // pieces waiting; a spilled one is read piece by piece
    std::unique_ptr<OfficeCellPieces> cellPieces_;
    QString current_;
};
