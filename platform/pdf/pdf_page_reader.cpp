/*
 * Reads documents through MuPDF: page text with marked-content tags, stroked lines, image
 * coverage, outline, structure tree and grey renderings. State holds the context, the open
 * document and the cookie that can stop a page run. Text goes through unrotatedTextOf, which feeds
 * MuPDF's structured-text device directly or through a pass device that also gathers PageExtras;
 * layerOf turns the result into a PdfTextLayer. Page queries need a successful open first and
 * otherwise answer nullopt. MuPDF reports failures by jumping to fz_catch, so cleanup sits in
 * fz_always or after the catch.
 */
#include "pdf_page_reader.h"

#include <mupdf/fitz.h>
#include <mupdf/pdf.h>

#include <QRegularExpression>

#include <array>
#include <cmath>
#include <unordered_map>
#include <unordered_set>

// What lives as long as the reader. A null ctx means MuPDF could not be set up. Between calls, doc
// is set only after a successful open, and pages is 0 whenever doc is null.
struct PdfPageReader::State {
    fz_context *ctx = nullptr;
    fz_document *doc = nullptr;
    // Shared by the page runs of this reader. Nothing here clears its abort flag, so once set,
    // later runs give nothing until the owner puts it back to 0.
    fz_cookie cookie{};
    int pages = 0;
};

namespace {

// Quiet MuPDF: its warnings about repaired files are expected for broken input.
void ignoreMessage(void *, const char *) {}

}  // namespace

PdfPageReader::PdfPageReader() : state_(std::make_unique<State>()) {
    // The 64 MiB bound MuPDF's store of cached resources. No lock functions are given, so the
    // context must not be used by two threads at once.
    state_->ctx = fz_new_context(nullptr, nullptr, 64u << 20);
    if (!state_->ctx) return;
    fz_set_warning_callback(state_->ctx, ignoreMessage, nullptr);
    fz_set_error_callback(state_->ctx, ignoreMessage, nullptr);
    // Without handlers no document could be opened, so a failure here drops the context and open
    // answers failed from then on.
    fz_try(state_->ctx) { fz_register_document_handlers(state_->ctx); }
    fz_catch(state_->ctx) {
        fz_drop_context(state_->ctx);
        state_->ctx = nullptr;
    }
}

PdfPageReader::~PdfPageReader() {
    // The document goes first, because dropping it needs the context.
    closeDocument();
    if (state_->ctx) fz_drop_context(state_->ctx);
}

// Points into the heap-allocated State, so the address stays good across open and closeDocument
// for as long as the reader lives.
int *PdfPageReader::abortFlag() { return &state_->cookie.abort; }

PdfPageReader::OpenStatus PdfPageReader::open(const QString &path) {
    // The old document is closed before anything can fail, so a failed open leaves the reader
    // empty rather than still on the previous file.
    closeDocument();
    fz_context *ctx = state_->ctx;
    if (!ctx) return OpenStatus::failed;
    const QByteArray file = path.toUtf8();
    fz_document *doc = nullptr;
    int status = 0;  // 0 ok, 1 password, 2 failed
    // fz_try is built on setjmp: a local changed inside it may hold a stale value after a throw
    // unless it is marked with fz_var, and the drop below would then miss the document.
    fz_var(doc);
    fz_try(ctx) {
        doc = fz_open_document(ctx, file.constData());
        // Pages are counted only when the document can be read; otherwise status 1 is kept and the
        // document is dropped below.
        if (fz_needs_password(ctx, doc) && !fz_authenticate_password(ctx, doc, "")) {
            status = 1;
        } else {
            state_->pages = fz_count_pages(ctx, doc);
        }
    }
    fz_catch(ctx) { status = 2; }
    if (status != 0) {
        if (doc) fz_drop_document(ctx, doc);
        state_->pages = 0;
        return status == 1 ? OpenStatus::passwordProtected : OpenStatus::failed;
    }
    state_->doc = doc;
    return OpenStatus::ok;
}

int PdfPageReader::pageCount() const { return state_->pages; }

void PdfPageReader::closeDocument() {
    if (state_->doc) fz_drop_document(state_->ctx, state_->doc);
    state_->doc = nullptr;
    state_->pages = 0;
}

namespace {

// Where a page's content lands when it is run: its unrotated page space with y growing
// downwards (origin at the top-left of the page box), so text keeps the orientation it was
// drawn with whatever the page's rotation.
struct PageFrame {
    fz_matrix toUnrotated = fz_identity;  // applied after the page's own transform
    fz_rect bounds{};                     // the page box as displayed
    // Quarter turns from 0 to 3, not degrees.
    int rotation = 0;
    double width = 0, height = 0;                    // displayed
    double unrotatedWidth = 0, unrotatedHeight = 0;
};

PageFrame frameOf(fz_context *ctx, fz_page *page) {
    PageFrame frame;
    const fz_rect bounds = fz_bound_page(ctx, page);
    frame.bounds = bounds;
    frame.width = bounds.x1 - bounds.x0;
    frame.height = bounds.y1 - bounds.y0;
    frame.unrotatedWidth = frame.width;
    frame.unrotatedHeight = frame.height;
    // Moves the corner of the page box to the origin. This is the whole transform for a page that
    // is not PDF; a PDF page gets its own further down.
    frame.toUnrotated = fz_translate(-bounds.x0, -bounds.y0);
    pdf_page *pdfPage = pdf_page_from_fz_page(ctx, page);
    if (!pdfPage) return frame;
    fz_rect box{};
    fz_matrix ctm = fz_identity;
    pdf_page_transform(ctx, pdfPage, &box, &ctm);
    int degrees = pdf_to_int(ctx, pdf_dict_get_inheritable(ctx, pdfPage->obj, PDF_NAME(Rotate)));
    // The C++ remainder can be negative, hence the added 360: -90 becomes 270 and so rotation 3,
    // 450 becomes 90 and so 1. An angle such as 45 is no quarter turn and counts as 0.
    degrees = ((degrees % 360) + 360) % 360;
    frame.rotation = degrees % 90 == 0 ? degrees / 90 : 0;
    frame.unrotatedWidth = box.x1 - box.x0;
    frame.unrotatedHeight = box.y1 - box.y0;
    // Displayed space back to user space, then user space to unrotated y-down space.
    const fz_matrix user = fz_concat(fz_translate(-box.x0, -box.y1), fz_scale(1, -1));
    // fz_concat applies its left matrix first: undoing ctm takes the rotation away, then the box
    // is shifted and flipped. With a 612 by 792 box at the origin, user point (72, 720) moves to
    // (72, -72) and ends at (72, 72), that is 72 below the top.
    frame.toUnrotated = fz_concat(fz_invert_matrix(ctm), user);
    return frame;
}

// Marked content of a page as it is run: which marked-content id was in force when each
// character was added to the structured text, and whether a form drew it. The run processor's
// marked-content and form operators are wrapped; characters are tagged in the order the
// structured-text page appends them.
struct MarkTagging {
    fz_stext_page *page = nullptr;
    // Block, line and last form a cursor into the structured-text page: the place of the last
    // tagged character, where catchUp goes on.
    fz_stext_block *block = nullptr;
    fz_stext_line *line = nullptr;
    fz_stext_char *last = nullptr;
    std::vector<int> marks;  // open marked-content sequences: their ids, -1 for none
    // How many forms are being run inside one another; 0 is the page's own content.
    int formDepth = 0;
    // Keyed by the character's address, so the map is usable only while the structured-text page
    // exists.
    std::unordered_map<const fz_stext_char *, std::pair<int, bool>> tags;
    std::unordered_set<int> pageIds, formIds;
    // The processor's own operators, saved by runTagged. The tagged versions call them after their
    // own bookkeeping.
    void (*BMC)(fz_context *, pdf_processor *, const char *) = nullptr;
    void (*BDC)(fz_context *, pdf_processor *, const char *, pdf_obj *, pdf_obj *) = nullptr;
    void (*EMC)(fz_context *, pdf_processor *) = nullptr;
    void (*DoForm)(fz_context *, pdf_processor *, const char *, pdf_obj *, pdf_obj *) = nullptr;

    int current() const {
        for (int id : marks)
            if (id >= 0) return id;
        return -1;
    }
    // Tags every character added since the last call with the marked content now in force.
    void catchUp() {
        // One tag serves the whole catch-up, so the handlers must call this before they change
        // marks or formDepth. Called afterwards, text drawn earlier would get the new state.
        const std::pair<int, bool> tag{current(), formDepth > 0};
        for (;;) {
            fz_stext_char *next = last ? last->next : nullptr;
            // Looks for the next character in the following lines and then in the following text
            // blocks, passing over lines that hold none.
            while (!next) {
                if (line && line->next) {
                    line = line->next;
                } else {
                    block = block ? block->next : page->first_block;
                    while (block && block->type != FZ_STEXT_BLOCK_TEXT) block = block->next;
                    if (!block) {
                        // Keep the position: later characters continue from the last block.
                        block = lastTextBlock();
                        return;
                    }
                    line = block->u.t.first_line;
                    if (!line) continue;
                }
                next = line->first_char;
            }
            last = next;
            tags.emplace(next, tag);
        }
    }
    fz_stext_block *lastTextBlock() const {
        fz_stext_block *found = nullptr;
        for (fz_stext_block *b = page->first_block; b; b = b->next)
            if (b->type == FZ_STEXT_BLOCK_TEXT) found = b;
        return found;
    }
};

// MuPDF's operator callbacks carry no user pointer, so the handlers find their state here. It is
// thread-local so that readers on different threads do not mix, and is set only while runTagged
// processes page contents.
thread_local MarkTagging *tagging = nullptr;

void taggedBMC(fz_context *ctx, pdf_processor *proc, const char *tag) {
    tagging->catchUp();
    // A sequence without an id still takes a place on the stack, because its EMC will pop one.
    tagging->marks.push_back(-1);
    if (tagging->BMC) tagging->BMC(ctx, proc, tag);
}

void taggedBDC(fz_context *ctx, pdf_processor *proc, const char *tag, pdf_obj *raw, pdf_obj *cooked) {
    tagging->catchUp();
    int id = -1;
    pdf_obj *mcid = pdf_dict_get(ctx, cooked, PDF_NAME(MCID));
    // Ids met in the page and in forms are collected apart: a form numbers its own marked content,
    // so id 3 in a form is not id 3 of the page. A missing or negative id leaves -1 to be pushed.
    if (pdf_is_int(ctx, mcid) && pdf_to_int(ctx, mcid) >= 0) {
        id = pdf_to_int(ctx, mcid);
        (tagging->formDepth > 0 ? tagging->formIds : tagging->pageIds).insert(id);
    }
    tagging->marks.push_back(id);
    if (tagging->BDC) tagging->BDC(ctx, proc, tag, raw, cooked);
}

void taggedEMC(fz_context *ctx, pdf_processor *proc) {
    tagging->catchUp();
    // Broken content can hold more EMC than openings; the surplus finds an empty stack and is only
    // passed on.
    if (!tagging->marks.empty()) tagging->marks.pop_back();
    if (tagging->EMC) tagging->EMC(ctx, proc);
}

void taggedDoForm(fz_context *ctx, pdf_processor *proc, const char *name, pdf_obj *form, pdf_obj *resources) {
    tagging->catchUp();
    // The form is drawn inside a marked sequence of the page, so that sequence's id is listed
    // among the form ids as well.
    if (tagging->formDepth == 0 && tagging->current() >= 0) tagging->formIds.insert(tagging->current());
    const size_t marks = tagging->marks.size();
    ++tagging->formDepth;
    // The saved operator runs the form's content through these same handlers, now one level
    // deeper.
    fz_try(ctx) { tagging->DoForm(ctx, proc, name, form, resources); }
    fz_always(ctx) {
        // Done on failure too, and before the depth goes down, so that the form's last characters
        // are still tagged as drawn by a form. Sequences the form left open are then cut off: 2
        // open before and 3 after goes back to 2.
        tagging->catchUp();
        --tagging->formDepth;
        tagging->marks.resize(std::min(marks, tagging->marks.size()));
    }
    fz_catch(ctx) { fz_rethrow(ctx); }
}

// Runs a PDF page as the library would (contents, annotations, widgets) with its marked

constexpr int kMaxDrawnObjects = 65536;
// Bounds the points of a page's walked strokes together, not those of one path: the counter in
// PageExtras is not reset between paths.
constexpr int kMaxPathPoints = 16384;
constexpr int kCoverageCells = 64;

// What the text's run of a page also gathers, so that the page is run once: its stroked line
// work and the 64 × 64 grid over the displayed page that images (and shadings) touch.
struct PageExtras {
    PdfStrokes strokes;
    fz_matrix toUp = fz_identity;         // unrotated y-down space to y-up
    fz_matrix toDisplayed = fz_identity;  // unrotated space back to the displayed page
    fz_rect displayed{};                  // the page box as displayed
    // While a page with transparency runs its contents they are one group over its box, which
    // bounds what a shading covers (displayed space); annotations run outside it.
    fz_rect groupClip = fz_infinite_rect;
    int objects = 0;
    int points = 0;
    // The path of a preceding fill, kept only to compare addresses in addStroke; it is not
    // dereferenced and may outlive the path.
    const fz_path *lastFilled = nullptr;
    bool overflow = false;  // past the bounds: the strokes are given up, the run goes on
    std::array<unsigned char, kCoverageCells * kCoverageCells> grid{};

    // Counts a drawn object against the page's bound; false once it is passed.
    bool count() {
        // The 65536th object is still accepted. The next one sets overflow, and from then on the
        // counter stands still.
        if (overflow) return false;
        if (++objects > kMaxDrawnObjects) overflow = true;
        return !overflow;
    }

    // Marks the cells a box of the displayed page touches.
    void cover(fz_rect r) {
        const double w = displayed.x1 - displayed.x0;
        const double h = displayed.y1 - displayed.y0;
        if (!(std::isfinite(w) && std::isfinite(h) && w > 0 && h > 0)) return;
        if (!(std::isfinite(r.x0) && std::isfinite(r.x1) && std::isfinite(r.y0) && std::isfinite(r.y1))) return;
        // Clamped while still a double, because converting a double outside the range of int is
        // undefined.
        auto clampCell = [](double v) { return int(std::clamp(v, 0.0, double(kCoverageCells))); };
        // A cell touched in part counts. On a page 640 wide a cell is 10 wide: a box from 15 to 32
        // gives floor(1.5) = 1 and ceil(3.2) = 4, so columns 1, 2 and 3 are marked.
        const int c0 = clampCell(std::floor((r.x0 - displayed.x0) / w * kCoverageCells));
        const int c1 = clampCell(std::ceil((r.x1 - displayed.x0) / w * kCoverageCells));
        const int r0 = clampCell(std::floor((r.y0 - displayed.y0) / h * kCoverageCells));
        const int r1 = clampCell(std::ceil((r.y1 - displayed.y0) / h * kCoverageCells));
        for (int row = r0; row < r1; ++row)
            for (int col = c0; col < c1; ++col) grid[size_t(row * kCoverageCells + col)] = 1;
    }

    std::optional<double> coverage() const {
        const double w = displayed.x1 - displayed.x0;
        const double h = displayed.y1 - displayed.y0;
        // A page box without a usable area has no share to give, which is kept apart from a
        // coverage of 0.
        if (!(std::isfinite(w) && std::isfinite(h) && w > 0 && h > 0)) return std::nullopt;
        int covered = 0;
        // Cells hold 0 or 1, so the sum is the number of marked cells and overlapping images count
        // once: 1024 marked cells of 4096 give 0.25.
        for (unsigned char cell : grid) covered += cell;
        return double(covered) / double(grid.size());
    }
};

// Carries one path through MuPDF's walker callbacks. Edges collect here and join the page's
// strokes only if the path stayed usable to its end, so a path is taken whole or not at all.
struct PathWalk {
    PageExtras *extras;
    fz_matrix ctm;
    std::vector<PdfStrokeEdge> edges;
    bool usable = true;
    bool started = false;
    fz_point start{}, current{};
};

bool finitePoint(fz_point p) { return std::isfinite(p.x) && std::isfinite(p.y); }

void addEdge(PathWalk *walk, fz_point a, fz_point b) {
    // A piece without length adds nothing, as when a path is closed that already ended at its
    // start.
    if (a.x == b.x && a.y == b.y) return;
    // A difference of up to 0.01 in one direction still passes as axis-parallel: (0, 0) to (100,
    // 0.005) is kept with its coordinates as they are, while (0, 0) to (100, 5) is oblique.
    if (std::abs(a.x - b.x) > 0.01 && std::abs(a.y - b.y) > 0.01) {
        walk->usable = false;  // oblique
        return;
    }
    walk->edges.push_back({a.x, a.y, b.x, b.y});
}

fz_point mapped(PathWalk *walk, float x, float y) {
    PageExtras *extras = walk->extras;
    // Past the budget an empty point is returned. Clearing usable keeps that point from ever
    // reaching the page's strokes.
    if (extras->overflow || ++extras->points > kMaxPathPoints) {
        extras->overflow = true;
        walk->usable = false;
        return {};
    }
    // From path space to the unrotated y-down page by the inner transform, then to y-up by the
    // outer one.
    return fz_transform_point(fz_transform_point(fz_make_point(x, y), walk->ctm), extras->toUp);
}

void walkMove(fz_context *, void *arg, float x, float y) {
    auto *walk = static_cast<PathWalk *>(arg);
    const fz_point p = mapped(walk, x, y);
    if (!finitePoint(p)) walk->usable = false;
    // Begins a new subpath; its start is kept because walkClose draws back to it.
    walk->start = walk->current = p;
    walk->started = true;
}

void walkLine(fz_context *, void *arg, float x, float y) {
    auto *walk = static_cast<PathWalk *>(arg);
    const fz_point p = mapped(walk, x, y);
    // A line before the first move has no point to start from, so the path cannot be used.
    if (walk->extras->overflow || !finitePoint(p) || !walk->started) {
        walk->usable = false;
        return;
    }
    addEdge(walk, walk->current, p);
    walk->current = p;
}

void walkCurve(fz_context *, void *arg, float, float, float, float, float, float) {
    // A single curve rules out the whole path, including its straight pieces.
    static_cast<PathWalk *>(arg)->usable = false;
}

void walkClose(fz_context *, void *arg) {
    auto *walk = static_cast<PathWalk *>(arg);
    if (walk->extras->overflow || !walk->started) {
        walk->usable = false;
        return;
    }
    // Three sides of a rectangle followed by a close give the fourth edge here.
    addEdge(walk, walk->current, walk->start);
    walk->current = walk->start;
}

// The edges of a stroked path: straight, axis-parallel pieces only. Nothing here throws: the
// run is the text's too.
void addStroke(fz_context *ctx, PageExtras *extras, const fz_path *path, fz_matrix ctm) {
    // The same address as the fill just before means one path that is both filled and stroked. The
    // marker is cleared before any return, so it cannot match a later stroke.
    const bool filled = extras->lastFilled == path;
    extras->lastFilled = nullptr;
    if (extras->overflow) return;
    if (filled) {
        // Filled and stroked: a shape, not a rule.
        extras->strokes.incomplete = true;
        return;
    }
    if (!extras->count()) return;
    if (!(std::isfinite(ctm.a) && std::isfinite(ctm.b) && std::isfinite(ctm.c) && std::isfinite(ctm.d) &&
          std::isfinite(ctm.e) && std::isfinite(ctm.f))) {
        extras->strokes.incomplete = true;
        return;
    }
    // The null entries are optional callbacks: MuPDF breaks rectangles and shorthand curves down
    // into the first four kinds instead.
    static const fz_path_walker walker = {walkMove, walkLine, walkCurve, walkClose, nullptr, nullptr, nullptr, nullptr};
    PathWalk walk{extras, ctm, {}, true, false, {}, {}};
    fz_walk_path(ctx, path, &walker, &walk);
    // A rejected path is not silently lost: the incomplete flag tells the caller that the edges
    // are not all of the page's stroked lines.
    if (!walk.usable)
        extras->strokes.incomplete = true;
    else
        extras->strokes.edges.insert(extras->strokes.edges.end(), walk.edges.begin(), walk.edges.end());
}

// Every other drawn object counts against the page's bound and ends a fill's chance of a stroke.
void addOther(PageExtras *extras) {
    extras->lastFilled = nullptr;
    extras->count();
}

// A device that hands every call on to the structured-text device and gathers the page's
// extras on the way, so that the text, the line work and the image coverage come of one run.
// Its own work never throws; the text device's failures fail the run as they always did.
struct PassDevice {
    // Must stay the first member: passOf turns a pointer to it straight into a PassDevice pointer,
    // and fz_new_derived_device relies on the same layout.
    fz_device super;
    // Borrowed: passClose closes it, but unrotatedTextOf made it and drops it.
    fz_device *text;
    PageExtras *extras;
};

PassDevice *passOf(fz_device *d) { return reinterpret_cast<PassDevice *>(d); }

void passClose(fz_context *ctx, fz_device *d) { fz_close_device(ctx, passOf(d)->text); }

void passFillPath(fz_context *ctx, fz_device *d, const fz_path *path, int evenOdd, fz_matrix ctm, fz_colorspace *cs,
                  const float *color, float alpha, fz_color_params params) {
    PassDevice *dev = passOf(d);
    // The text device goes first, so that if it throws the extras stay as they were.
    fz_fill_path(ctx, dev->text, path, evenOdd, ctm, cs, color, alpha, params);
    // Remembers the path for the stroke that may follow. Once the object bound is passed there are
    // no strokes to judge, so nothing is remembered.
    if (dev->extras->count()) dev->extras->lastFilled = path;
}

void passStrokePath(fz_context *ctx, fz_device *d, const fz_path *path, const fz_stroke_state *stroke, fz_matrix ctm,
                    fz_colorspace *cs, const float *color, float alpha, fz_color_params params) {
    PassDevice *dev = passOf(d);
    fz_stroke_path(ctx, dev->text, path, stroke, ctm, cs, color, alpha, params);
    addStroke(ctx, dev->extras, path, ctm);
}

void passClipPath(fz_context *ctx, fz_device *d, const fz_path *path, int evenOdd, fz_matrix ctm, fz_rect scissor) {
    PassDevice *dev = passOf(d);
    fz_clip_path(ctx, dev->text, path, evenOdd, ctm, scissor);
    addOther(dev->extras);
}

void passClipStrokePath(fz_context *ctx, fz_device *d, const fz_path *path, const fz_stroke_state *stroke, fz_matrix ctm,
                        fz_rect scissor) {
    fz_clip_stroke_path(ctx, passOf(d)->text, path, stroke, ctm, scissor);
}

void passFillText(fz_context *ctx, fz_device *d, const fz_text *text, fz_matrix ctm, fz_colorspace *cs, const float *color,
                  float alpha, fz_color_params params) {
    PassDevice *dev = passOf(d);
    fz_fill_text(ctx, dev->text, text, ctm, cs, color, alpha, params);
    addOther(dev->extras);
}

void passStrokeText(fz_context *ctx, fz_device *d, const fz_text *text, const fz_stroke_state *stroke, fz_matrix ctm,
                    fz_colorspace *cs, const float *color, float alpha, fz_color_params params) {
    fz_stroke_text(ctx, passOf(d)->text, text, stroke, ctm, cs, color, alpha, params);
}

void passClipText(fz_context *ctx, fz_device *d, const fz_text *text, fz_matrix ctm, fz_rect scissor) {
    fz_clip_text(ctx, passOf(d)->text, text, ctm, scissor);
}

void passClipStrokeText(fz_context *ctx, fz_device *d, const fz_text *text, const fz_stroke_state *stroke, fz_matrix ctm,
                        fz_rect scissor) {
    fz_clip_stroke_text(ctx, passOf(d)->text, text, stroke, ctm, scissor);
}

void passIgnoreText(fz_context *ctx, fz_device *d, const fz_text *text, fz_matrix ctm) {
    PassDevice *dev = passOf(d);
    fz_ignore_text(ctx, dev->text, text, ctm);
    addOther(dev->extras);
}

// An image covers the unit square under its matrix; one drawn at less than half opacity is
// taken for a watermark or an effect and covers nothing.
void coverImage(PageExtras *extras, fz_matrix ctm, float alpha) {
    // An opacity of exactly 0.5 still counts as covering.
    if (alpha < 0.5f) return;
    // The matrix takes the unit square to the unrotated page; toDisplayed takes it on to the
    // displayed page, where the grid lies.
    extras->cover(fz_transform_rect(fz_unit_rect, fz_concat(ctm, extras->toDisplayed)));
}

void passFillShade(fz_context *ctx, fz_device *d, fz_shade *shade, fz_matrix ctm, float alpha, fz_color_params params) {
    PassDevice *dev = passOf(d);
    PageExtras *extras = dev->extras;
    fz_fill_shade(ctx, dev->text, shade, ctm, alpha, params);
    addOther(extras);
    if (alpha < 0.5f) return;
    // A shading covers the whole pixels of its bounds within the clip in force.
    const fz_matrix displayed = fz_concat(ctm, extras->toDisplayed);
    // The clip is kept in unrotated space, so it is brought to displayed space before it meets
    // groupClip and the shading's bounds, which are already there.
    const fz_rect scissor =
        fz_intersect_rect(fz_transform_rect(fz_device_current_scissor(ctx, d), extras->toDisplayed), extras->groupClip);
    const fz_rect bounds = fz_intersect_rect(fz_bound_shade(ctx, shade, displayed), scissor);
    extras->cover(fz_rect_from_irect(fz_irect_from_rect(bounds)));
}

void passFillImage(fz_context *ctx, fz_device *d, fz_image *image, fz_matrix ctm, float alpha, fz_color_params params) {
    PassDevice *dev = passOf(d);
    fz_fill_image(ctx, dev->text, image, ctm, alpha, params);
    addOther(dev->extras);
    coverImage(dev->extras, ctm, alpha);
}

void passFillImageMask(fz_context *ctx, fz_device *d, fz_image *image, fz_matrix ctm, fz_colorspace *cs,
                       const float *color, float alpha, fz_color_params params) {
    PassDevice *dev = passOf(d);
    fz_fill_image_mask(ctx, dev->text, image, ctm, cs, color, alpha, params);
    coverImage(dev->extras, ctm, alpha);
}

void passClipImageMask(fz_context *ctx, fz_device *d, fz_image *image, fz_matrix ctm, fz_rect scissor) {
    fz_clip_image_mask(ctx, passOf(d)->text, image, ctm, scissor);
}

void passPopClip(fz_context *ctx, fz_device *d) { fz_pop_clip(ctx, passOf(d)->text); }

void passBeginMask(fz_context *ctx, fz_device *d, fz_rect area, int luminosity, fz_colorspace *cs, const float *bc,
                   fz_color_params params) {
    fz_begin_mask(ctx, passOf(d)->text, area, luminosity, cs, bc, params);
}

void passEndMask(fz_context *ctx, fz_device *d) { fz_end_mask(ctx, passOf(d)->text); }

void passBeginGroup(fz_context *ctx, fz_device *d, fz_rect area, fz_colorspace *cs, int isolated, int knockout,
                    int blendmode, float alpha) {
    fz_begin_group(ctx, passOf(d)->text, area, cs, isolated, knockout, blendmode, alpha);
}

void passEndGroup(fz_context *ctx, fz_device *d) { fz_end_group(ctx, passOf(d)->text); }

int passBeginTile(fz_context *ctx, fz_device *d, fz_rect area, fz_rect view, float xstep, float ystep, fz_matrix ctm,
                  int id) {
    // The answer must be handed back: the interpreter uses it to decide whether the tile's content
    // still has to be run.
    return fz_begin_tile_id(ctx, passOf(d)->text, area, view, xstep, ystep, ctm, id);
}

void passEndTile(fz_context *ctx, fz_device *d) { fz_end_tile(ctx, passOf(d)->text); }

void passRenderFlags(fz_context *ctx, fz_device *d, int set, int clear) {
    fz_render_flags(ctx, passOf(d)->text, set, clear);
}

void passDefaultColorspaces(fz_context *ctx, fz_device *d, fz_default_colorspaces *spaces) {
    fz_set_default_colorspaces(ctx, passOf(d)->text, spaces);
}

void passBeginLayer(fz_context *ctx, fz_device *d, const char *name) { fz_begin_layer(ctx, passOf(d)->text, name); }

void passEndLayer(fz_context *ctx, fz_device *d) { fz_end_layer(ctx, passOf(d)->text); }

fz_device *newPassDevice(fz_context *ctx, fz_device *text, PageExtras *extras) {
    PassDevice *dev = fz_new_derived_device(ctx, PassDevice);
    dev->text = text;
    dev->extras = extras;
    // The interpreter reads the hints of the device it is given, which is this one; copying them
    // makes it work as it would for the text device alone.
    dev->super.hints = text->hints;
    dev->super.close_device = passClose;
    dev->super.fill_path = passFillPath;
    dev->super.stroke_path = passStrokePath;
    dev->super.clip_path = passClipPath;
    dev->super.clip_stroke_path = passClipStrokePath;
    dev->super.fill_text = passFillText;
    dev->super.stroke_text = passStrokeText;
    dev->super.clip_text = passClipText;
    dev->super.clip_stroke_text = passClipStrokeText;
    dev->super.ignore_text = passIgnoreText;
    dev->super.fill_shade = passFillShade;
    dev->super.fill_image = passFillImage;
    dev->super.fill_image_mask = passFillImageMask;
    dev->super.clip_image_mask = passClipImageMask;
    dev->super.pop_clip = passPopClip;
    dev->super.begin_mask = passBeginMask;
    dev->super.end_mask = passEndMask;
    dev->super.begin_group = passBeginGroup;
    dev->super.end_group = passEndGroup;
    dev->super.begin_tile = passBeginTile;
    dev->super.end_tile = passEndTile;
    dev->super.render_flags = passRenderFlags;
    dev->super.set_default_colorspaces = passDefaultColorspaces;
    dev->super.begin_layer = passBeginLayer;
    dev->super.end_layer = passEndLayer;
    return &dev->super;
}

// Runs a PDF page as the library would (contents, annotations, widgets) with its marked
// content followed.
void runTagged(fz_context *ctx, pdf_page *page, fz_device *dev, fz_matrix ctm, fz_cookie *cookie, MarkTagging &state,
               PageExtras *extras) {
    fz_matrix pageCtm = fz_identity;
    fz_rect box{};
    pdf_page_transform(ctx, page, &box, &pageCtm);
    // The page's own transform comes first, then the caller's. The annotation and widget calls at
    // the end apply the page transform themselves and so get the plain ctm.
    const fz_matrix full = fz_concat(pageCtm, ctm);
    pdf_processor *proc = pdf_new_run_processor(ctx, dev, full, "View", nullptr, nullptr, cookie);
    state.BMC = proc->op_BMC;
    state.BDC = proc->op_BDC;
    state.EMC = proc->op_EMC;
    state.DoForm = proc->op_Do_form;
    proc->op_BMC = taggedBMC;
    proc->op_BDC = taggedBDC;
    proc->op_EMC = taggedEMC;
    // Wrapped only when present, because taggedDoForm calls the saved operator without a test. The
    // other three handlers test theirs and can be put in regardless.
    if (proc->op_Do_form) proc->op_Do_form = taggedDoForm;
    // The previous pointer is put back in fz_always, so that neither a normal end nor a throw
    // leaves tagging pointing at a state that is gone.
    MarkTagging *outer = tagging;
    tagging = &state;
    if (extras && page->transparency) extras->groupClip = extras->displayed;
    fz_try(ctx) {
        pdf_process_contents(ctx, proc, page->doc, pdf_page_resources(ctx, page), pdf_page_contents(ctx, page), cookie);
        pdf_close_processor(ctx, proc);
        // Characters drawn after the last wrapped operator have no tag yet. This must come before
        // the annotations and widgets run, whose characters are to stay untagged.
        state.catchUp();
    }
    fz_always(ctx) {
        tagging = outer;
        if (extras) extras->groupClip = fz_infinite_rect;
        pdf_drop_processor(ctx, proc);
    }
    fz_catch(ctx) { fz_rethrow(ctx); }
    state.marks.clear();
    pdf_run_page_annots(ctx, page, dev, ctm, cookie);
    pdf_run_page_widgets(ctx, page, dev, ctm, cookie);
}

// Runs the page, in its unrotated frame, into a structured-text page, gathering `extras` too
// when given; null on failure or abort.
fz_stext_page *unrotatedTextOf(fz_context *ctx, fz_document *doc, int index, fz_cookie *cookie, PageFrame *frame,
                               MarkTagging *marks, PageExtras *extras) {
    fz_page *page = nullptr;
    fz_stext_page *text = nullptr;
    fz_device *textDev = nullptr;
    fz_device *passDev = nullptr;
    // These four are set inside fz_try and released after a possible throw, so each needs fz_var.
    fz_var(page);
    fz_var(text);
    fz_var(textDev);
    fz_var(passDev);
    bool ok = true;
    fz_try(ctx) {
        page = fz_load_page(ctx, doc, index);
        *frame = frameOf(ctx, page);
        text = fz_new_stext_page(ctx, fz_make_rect(0, 0, float(frame->unrotatedWidth), float(frame->unrotatedHeight)));
        fz_stext_options options{};
        // A ligature stays the one character that was drawn instead of being split into its
        // letters.
        options.flags = FZ_STEXT_PRESERVE_LIGATURES;
        textDev = fz_new_stext_device(ctx, text, &options);
        fz_device *dev = textDev;
        if (extras) {
            // Flips, then shifts by the page height: y = 72 on a page 792 high becomes -72 and
            // then 720.
            extras->toUp = fz_concat(fz_scale(1, -1), fz_translate(0, float(frame->unrotatedHeight)));
            extras->toDisplayed = fz_invert_matrix(frame->toUnrotated);
            extras->displayed = frame->bounds;
            passDev = newPassDevice(ctx, textDev, extras);
            dev = passDev;
        }
        pdf_page *pdfPage = pdf_page_from_fz_page(ctx, page);
        if (pdfPage) {
            marks->page = text;
            runTagged(ctx, pdfPage, dev, frame->toUnrotated, cookie, *marks, extras);
        } else {
            fz_run_page(ctx, page, dev, frame->toUnrotated, cookie);
        }
        // Closing finishes the structured text and may throw, so it belongs inside fz_try; with a
        // pass device it reaches the text device through passClose.
        fz_close_device(ctx, dev);
    }
    fz_always(ctx) {
        // The pass device refers to the text device and so goes first. The drop functions accept
        // null, so this works at whichever step the run failed.
        fz_drop_device(ctx, passDev);
        fz_drop_device(ctx, textDev);
        fz_drop_page(ctx, page);
    }
    fz_catch(ctx) { ok = false; }
    // An abort does not throw: MuPDF just stops and leaves part of the page. That part is dropped
    // so that it cannot be taken for the whole text.
    if (!ok || (cookie && cookie->abort)) {
        if (text) fz_drop_stext_page(ctx, text);
        return nullptr;
    }
    return text;
}

// The text layer of a structured-text page run in `frame`, with the marked content `marks` followed.
PdfTextLayer layerOf(fz_context *ctx, fz_stext_page *text, const PageFrame &frame, const MarkTagging &marks) {
    PdfTextLayer out;
    // The ids come from unordered sets, so their order means nothing.
    out.pageMcids.assign(marks.pageIds.begin(), marks.pageIds.end());
    out.formMcids.assign(marks.formIds.begin(), marks.formIds.end());
    out.rotation = frame.rotation;
    out.width = frame.width;
    out.height = frame.height;
    out.unrotatedWidth = frame.unrotatedWidth;
    out.unrotatedHeight = frame.unrotatedHeight;
    const float top = float(frame.unrotatedHeight);
    std::unordered_map<fz_font *, qint32> fonts;
    // Numbers fonts in the order of their first use: characters in fonts A, B, A get 0, 1, 0.
    // Fonts are told apart by address, so two font objects with the same name get two entries.
    auto fontOf = [&](fz_font *font) -> qint32 {
        if (!font) return -1;
        const auto found = fonts.find(font);
        if (found != fonts.end()) return found->second;
        const qint32 id = qint32(out.fonts.size());
        out.fonts.push_back({QString::fromUtf8(fz_font_name(ctx, font)), fz_font_is_bold(ctx, font) != 0});
        fonts.emplace(font, id);
        return id;
    };
    // Lines are separated by "\n" (none after the last one); the break is generated and sits,
    // without extent, at the end of the line before it.
    PdfTextChar previous;
    bool first = true;
    for (fz_stext_block *block = text->first_block; block; block = block->next) {
        if (block->type != FZ_STEXT_BLOCK_TEXT) continue;
        for (fz_stext_line *line = block->u.t.first_line; line; line = line->next) {
            if (!line->first_char) continue;
            if (!first) {
                out.appendLineBreakAfter(previous);
            }
            first = false;
            for (fz_stext_char *ch = line->first_char; ch; ch = ch->next) {
                const char32_t c = char32_t(ch->c);
                // Zero and values beyond the Unicode range are left out of both the characters and
                // the text.
                if (c == 0 || c > 0x10FFFF) continue;
                const fz_rect box = fz_rect_from_quad(ch->quad);
                PdfTextChar glyph;
                glyph.left = box.x0;
                glyph.right = box.x1;
                // From y-down to y-up, which also swaps the two edges: a box from y = 72 to 84 on
                // a page 792 high gets bottom 708 and top 720. The line direction below changes
                // sign for the same reason.
                glyph.bottom = top - box.y1;
                glyph.top = top - box.y0;
                glyph.size = ch->size;
                glyph.dirX = line->dir.x;
                glyph.dirY = -line->dir.y;
                glyph.font = fontOf(ch->font);
                // U+FFFD is the replacement character, standing for a glyph whose Unicode value is
                // not known.
                glyph.mapError = c == 0xFFFD;
                // Characters of annotations, and of pages that are not PDF, have no tag and keep
                // the defaults of PdfTextChar.
                if (const auto tag = marks.tags.find(ch); tag != marks.tags.end()) {
                    glyph.mcid = tag->second.first;
                    glyph.inForm = tag->second.second;
                }
                out.chars.push_back(glyph);
                out.appendUnitsOfLastChar(c);
                previous = glyph;
            }
        }
    }
    return out;
}

}  // namespace

std::optional<QString> PdfPageReader::pageText(int index) {
    std::optional<PdfTextLayer> layer = textLayer(index);
    if (!layer) return std::nullopt;
    return std::move(layer->text);
}

std::optional<PdfTextLayer> PdfPageReader::textLayer(int index) {
    if (!state_->doc || index < 0 || index >= state_->pages) return std::nullopt;
    fz_context *ctx = state_->ctx;
    PageFrame frame;
    MarkTagging marks;
    // Without extras no pass device is put in between, so strokes and coverage cost nothing here.
    fz_stext_page *text = unrotatedTextOf(ctx, state_->doc, index, &state_->cookie, &frame, &marks, nullptr);
    if (!text) return std::nullopt;
    // The tags are looked up by character address, so the layer has to be built before the
    // structured-text page is dropped.
    PdfTextLayer out = layerOf(ctx, text, frame, marks);
    fz_drop_stext_page(ctx, text);
    return out;
}

std::optional<PdfPageContent> PdfPageReader::readPage(int index) {
    if (!state_->doc || index < 0 || index >= state_->pages) return std::nullopt;
    fz_context *ctx = state_->ctx;
    PageFrame frame;
    MarkTagging marks;
    auto extras = std::make_unique<PageExtras>();
    fz_stext_page *text = unrotatedTextOf(ctx, state_->doc, index, &state_->cookie, &frame, &marks, extras.get());
    if (!text) return std::nullopt;
    PdfPageContent out;
    out.layer = layerOf(ctx, text, frame, marks);
    fz_drop_stext_page(ctx, text);
    // After an overflow the edges gathered so far are an arbitrary part of the page, so an empty
    // list marked incomplete is given instead. The coverage stays good, since images are marked on
    // the grid even then.
    out.strokes = extras->overflow ? PdfStrokes{{}, true} : std::move(extras->strokes);
    out.imageCoverage = extras->coverage();
    return out;
}

std::optional<PdfStrokes> PdfPageReader::strokes(int index) {
    // Runs the whole page, text included; a caller that wants both gets them from a single
    // readPage.
    std::optional<PdfPageContent> content = readPage(index);
    if (!content) return std::nullopt;
    return std::move(content->strokes);
}

namespace {

// One step of an outline walk, each in its own fz_try so that nothing of the walk's own state
// lives across a throw. kThrew: the library threw.
constexpr int kThrew = -2;

// Passes on the iterator's own answer: 0 when it now stands on an entry, positive at a place
// without one, negative when it could not move. kThrew differs from the -1 MuPDF uses for that
// last case.
int outlineMove(fz_context *ctx, fz_outline_iterator *iter, int (*step)(fz_context *, fz_outline_iterator *)) {
    int result = kThrew;
    fz_var(result);
    fz_try(ctx) { result = step(ctx, iter); }
    fz_catch(ctx) { result = kThrew; }
    return result;
}

// The entry at the iterator: false when the library threw; *title stays null without an entry.
bool outlineEntry(fz_context *ctx, fz_document *doc, fz_outline_iterator *iter, const char **title, bool *hasItem,
                  int *page) {
    bool ok = true;
    fz_try(ctx) {
        // The title belongs to the iterator's item, so the caller has to copy it before moving on.
        if (const fz_outline_item *item = fz_outline_iterator_item(ctx, iter)) {
            *hasItem = true;
            *title = item->title;
            // A link out of the document has no page here, so *page keeps the -1 it came with, as
            // it does when the destination gives no page.
            if (item->uri && !fz_is_external_link(ctx, item->uri)) {
                float x = 0, y = 0;
                const fz_location at = fz_resolve_link(ctx, doc, item->uri, &x, &y);
                if (at.page >= 0) *page = fz_page_number_from_location(ctx, doc, at);
            }
        }
    }
    fz_catch(ctx) { ok = false; }
    return ok;
}

fz_outline_iterator *newOutlineIterator(fz_context *ctx, fz_document *doc) {
    fz_outline_iterator *iter = nullptr;
    fz_var(iter);
    fz_try(ctx) { iter = fz_new_outline_iterator(ctx, doc); }
    fz_catch(ctx) { iter = nullptr; }
    return iter;
}

}  // namespace

// Walks the outline with MuPDF's iterator rather than fz_load_outline: the loader leaks the entry
// it is building when resolving that entry's destination throws.
std::vector<PdfOutlineEntry> PdfPageReader::outline() {
    std::vector<PdfOutlineEntry> out;
    if (!state_->doc) return out;
    fz_context *ctx = state_->ctx;
    fz_outline_iterator *iter = newOutlineIterator(ctx, state_->doc);
    if (!iter) return out;
    // Turns false on a throw, a failed climb or a passed bound. The result is then emptied at the
    // end, so a caller gets the whole outline or none.
    bool ok = true;
    int depth = 0;
    size_t entries = 0;
    for (bool atItem = true; ok && atItem;) {
        const char *title = nullptr;
        bool hasItem = false;
        int page = -1;
        if (!outlineEntry(ctx, state_->doc, iter, &title, &hasItem, &page)) {
            ok = false;
            break;
        }
        if (hasItem) {
            // 4096 entries are accepted and the next one gives the outline up. The count includes
            // entries that are not stored, so a damaged outline that loops also comes to an end.
            if (++entries > 4096) {
                ok = false;
                break;
            }
            // An entry without a title or a page of this document is left out, but its children
            // are still visited.
            if (title && page >= 0 && page < state_->pages) out.push_back({page, QString::fromUtf8(title)});
            // Children first, then the next sibling, climbing out of finished levels.
            const int down = outlineMove(ctx, iter, fz_outline_iterator_down);
            if (down == kThrew) {
                ok = false;
                break;
            }
            // The iterator now stands on the first child, so the outer loop handles that next;
            // depth records the climb owed later.
            if (down == 0) {
                if (++depth > 128) ok = false;
                continue;
            }
            // A positive answer means it went down into an empty level. It has to come back up, or
            // the search for the next sibling would start from the wrong place.
            if (down > 0 && outlineMove(ctx, iter, fz_outline_iterator_up) < 0) {
                ok = false;
                break;
            }
        }
        // With A holding A1 and A2, followed by B: after A2 there is no next entry, so it climbs
        // to A, depth returns to 0, and next finds B. Finding none at depth 0 ends the walk.
        for (;;) {
            const int next = outlineMove(ctx, iter, fz_outline_iterator_next);
            if (next == kThrew) ok = false;
            if (!ok || next == 0) break;
            if (depth == 0) {
                atItem = false;
                break;
            }
            if (outlineMove(ctx, iter, fz_outline_iterator_up) < 0) {
                ok = false;
                break;
            }
            --depth;
        }
    }
    fz_drop_outline_iterator(ctx, iter);
    if (!ok) out.clear();
    return out;
}

std::optional<QImage> PdfPageReader::renderGray(int index, int width, int height) {
    fz_context *ctx = state_->ctx;
    if (!state_->doc || index < 0 || index >= state_->pages || width < 1 || height < 1) return std::nullopt;
    fz_page *page = nullptr;
    fz_pixmap *pixmap = nullptr;
    fz_device *dev = nullptr;
    fz_var(page);
    fz_var(pixmap);
    fz_var(dev);
    std::optional<QImage> out;
    fz_try(ctx) {
        page = fz_load_page(ctx, state_->doc, index);
        const fz_rect box = fz_bound_page(ctx, page);
        // The two scales are independent, so the page fills the image exactly and is stretched if
        // the proportions differ: 612 by 792 drawn at 306 by 396 gives 0.5 for both.
        const float sx = float(width) / (box.x1 - box.x0);
        const float sy = float(height) / (box.y1 - box.y0);
        const fz_matrix ctm = fz_concat(fz_translate(-box.x0, -box.y0), fz_scale(sx, sy));
        pixmap = fz_new_pixmap(ctx, fz_device_gray(ctx), width, height, nullptr, 0);
        // The page paints no paper of its own, so the pixmap is made white first; there is no
        // alpha channel to show what was left untouched.
        fz_clear_pixmap_with_value(ctx, pixmap, 255);
        // Identity here, because the scaling is already in the matrix given to fz_run_page.
        dev = fz_new_draw_device(ctx, fz_identity, pixmap);
        fz_run_page(ctx, page, dev, ctm, &state_->cookie);
        fz_close_device(ctx, dev);
        // An aborted run ends without a throw and leaves a half-drawn page, so no image is made of
        // it.
        if (!state_->cookie.abort) {
            QImage image(width, height, QImage::Format_Grayscale8);
            const unsigned char *samples = fz_pixmap_samples(ctx, pixmap);
            const ptrdiff_t stride = fz_pixmap_stride(ctx, pixmap);
            // Rows are copied one by one because the strides can differ: QImage pads each row to a
            // multiple of 4 bytes, so a row 5 pixels wide takes 8.
            for (int y = 0; y < height; ++y) memcpy(image.scanLine(y), samples + y * stride, size_t(width));
            out = std::move(image);
        }
    }
    fz_always(ctx) {
        fz_drop_device(ctx, dev);
        fz_drop_pixmap(ctx, pixmap);
        fz_drop_page(ctx, page);
    }
    fz_catch(ctx) { out.reset(); }
    return out;
}

namespace {

// Elements kept for the page, elements looked at, and levels of nesting. Passing any of the three
// marks the tree unreadable rather than cutting it short.
constexpr int kMaxStructElements = 8192;
constexpr int kMaxStructVisits = 262144;
constexpr int kMaxStructDepth = 128;

// Reads the elements of a structure tree that reach one page.
struct StructReader {
    fz_context *ctx;
    pdf_obj *pageObj;
    PdfStructTree *out;
    std::unordered_set<int> seen;
    int visited = 0;

    bool samePage(pdf_obj *pg) const {
        // Both sides are resolved so that a reference and the object it names compare equal. An
        // element with no known page is on none.
        return pg && pdf_resolve_indirect(ctx, pg) == pdf_resolve_indirect(ctx, pageObj);
    }

    // The element's index in `out`, -1 when nothing of it is on the page; throws nothing, marks
    // the tree unreadable instead.
    int element(pdf_obj *dict, pdf_obj *inheritedPage, int depth) {
        if (out->unreadable) return -1;
        if (depth > kMaxStructDepth || ++visited > kMaxStructVisits) {
            out->unreadable = true;
            return -1;
        }
        // An object number met before means a loop or an element with two parents, and the tree is
        // given up. Direct objects have no number; depth and visit count bound those.
        if (pdf_is_indirect(ctx, dict) && !seen.insert(pdf_to_num(ctx, dict)).second) {
            out->unreadable = true;
            return -1;
        }
        pdf_obj *pg = pdf_dict_gets(ctx, dict, "Pg");
        // An element without a page of its own takes the one handed down by its parent, and passes
        // it on to its children in turn.
        if (!pg) pg = inheritedPage;
        PdfStructElementFacts facts;
        facts.type = QString::fromUtf8(pdf_to_name(ctx, pdf_dict_get(ctx, dict, PDF_NAME(S))));
        if (pdf_obj *actual = pdf_dict_get(ctx, dict, PDF_NAME(ActualText))) {
            const QString text = QString::fromUtf8(pdf_to_text_string(ctx, actual));
            // A replacement text over 360 UTF-16 units is not copied; the field then stays as it
            // is in a new record.
            if (text.size() <= 360) facts.actualText = text;
        } else {
            facts.actualText = QString();
        }
        pdf_obj *attributes = pdf_dict_get(ctx, dict, PDF_NAME(A));
        // A single attribute object counts as 1, an array by its length, none as 0.
        facts.attributeCount = pdf_is_array(ctx, attributes) ? pdf_array_len(ctx, attributes) : (attributes ? 1 : 0);
        bool reaches = false;
        pdf_obj *k = pdf_dict_get(ctx, dict, PDF_NAME(K));
        const int n = pdf_is_array(ctx, k) ? pdf_array_len(ctx, k) : (k ? 1 : 0);
        for (int i = 0; i < n && !out->unreadable; ++i) {
            pdf_obj *kid = pdf_is_array(ctx, k) ? pdf_array_get(ctx, k, i) : k;
            if (pdf_is_int(ctx, kid)) {
                // A bare integer is a marked-content id on the element's own page. The numbers
                // start again on other pages, so an id from elsewhere must not be mixed in.
                if (samePage(pg)) {
                    facts.kids.push_back({pdf_to_int(ctx, kid), -1});
                    reaches = true;
                }
            } else if (pdf_is_dict(ctx, kid)) {
                pdf_obj *type = pdf_dict_get(ctx, kid, PDF_NAME(Type));
                pdf_obj *kidPage = pdf_dict_gets(ctx, kid, "Pg");
                if (!kidPage) kidPage = pg;
                if ((pdf_is_name(ctx, type) && strcmp(pdf_to_name(ctx, type), "MCR") == 0)) {
                    // A marked-content reference may name a page of its own, which goes before the
                    // element's. In a kid the first value is the id and the second the child
                    // element, with -1 for the one that is absent.
                    if (samePage(kidPage)) {
                        facts.kids.push_back({pdf_to_int(ctx, pdf_dict_get(ctx, kid, PDF_NAME(MCID))), -1});
                        reaches = true;
                    }
                } else if ((pdf_is_name(ctx, type) && strcmp(pdf_to_name(ctx, type), "OBJR") == 0)) {
                    if (samePage(kidPage)) {
                        // A reference to a whole object has neither an id nor a child element, yet
                        // it still puts this element on the page.
                        facts.kids.push_back({-1, -1});
                        reaches = true;
                    }
                } else {
                    // The child's index is only known once it is added: reserve its place.
                    const size_t slot = facts.kids.size();
                    facts.kids.push_back({-1, -2});
                    const int child = element(kid, pg, depth + 1);
                    if (child >= 0) {
                        facts.kids[slot].element = child;
                        reaches = true;
                    } else {
                        // The child has nothing on this page, or the tree has become unreadable,
                        // so its reserved place is taken out again.
                        facts.kids.erase(facts.kids.begin() + qsizetype(slot));
                    }
                }
            }
        }
        // An element counts only if it or a descendant has content on the page. Its parent then
        // drops it as well, which leaves just the branches that lead to this page.
        if (!reaches) return -1;
        if (int(out->elements.size()) >= kMaxStructElements) {
            out->unreadable = true;
            return -1;
        }
        // Parents are stored after their children here; indices are remapped into walk order
        // by the caller.
        out->elements.push_back(std::move(facts));
        return int(out->elements.size() - 1);
    }
};

}  // namespace

std::optional<PdfStructTree> PdfPageReader::structTree(int index) {
    if (!state_->doc || index < 0 || index >= state_->pages) return std::nullopt;
    fz_context *ctx = state_->ctx;
    pdf_document *pdf = pdf_specifics(ctx, state_->doc);
    // nullopt stands for a document that is not PDF or has no structure tree; a tree that exists
    // but cannot be read comes back marked unreadable instead.
    if (!pdf) return std::nullopt;
    std::optional<PdfStructTree> out;
    fz_try(ctx) {
        pdf_obj *root = pdf_dict_getp(ctx, pdf_trailer(ctx, pdf), "Root/StructTreeRoot");
        if (root) {
            PdfStructTree tree;
            StructReader reader{ctx, pdf_lookup_page_obj(ctx, pdf, index), &tree, {}, 0};
            std::vector<int> roots;
            pdf_obj *k = pdf_dict_get(ctx, root, PDF_NAME(K));
            const int n = pdf_is_array(ctx, k) ? pdf_array_len(ctx, k) : (k ? 1 : 0);
            for (int i = 0; i < n && !tree.unreadable; ++i) {
                pdf_obj *kid = pdf_is_array(ctx, k) ? pdf_array_get(ctx, k, i) : k;
                if (!pdf_is_dict(ctx, kid)) continue;
                // Top-level elements have no parent to take a page from and start at depth 0.
                const int element = reader.element(kid, nullptr, 0);
                if (element >= 0) roots.push_back(element);
            }
            if (!tree.unreadable) {
                // Renumber into walk order: parents before children, children in order.
                std::vector<int> order;
                // Pushed in reverse so that the first root is popped first; the children below are
                // pushed in reverse for the same reason.
                std::vector<int> stack(roots.rbegin(), roots.rend());
                while (!stack.empty()) {
                    const int e = stack.back();
                    stack.pop_back();
                    order.push_back(e);
                    const auto &kids = tree.elements[size_t(e)].kids;
                    for (auto it = kids.rbegin(); it != kids.rend(); ++it)
                        if (it->element >= 0) stack.push_back(it->element);
                }
                // Maps a storage index to its place in the walk. A parent P with children A and B
                // is stored as A = 0, B = 1, P = 2; order is 2, 0, 1, so P becomes 0, A 1 and B 2.
                std::vector<int> renumber(tree.elements.size(), -1);
                for (size_t i = 0; i < order.size(); ++i) renumber[size_t(order[i])] = int(i);
                PdfStructTree ordered;
                for (int e : order) {
                    // Can be moved out now: the walk that read the kids has finished, and each
                    // element appears in order once.
                    PdfStructElementFacts facts = std::move(tree.elements[size_t(e)]);
                    for (PdfStructKid &kid : facts.kids)
                        if (kid.element >= 0) kid.element = renumber[size_t(kid.element)];
                    ordered.elements.push_back(std::move(facts));
                }
                for (int r : roots) ordered.roots.push_back(renumber[size_t(r)]);
                tree = std::move(ordered);
            }
            // An unreadable tree skips the renumbering and may still hold elements in storage
            // order, so the flag has to be checked before the elements are used.
            out = std::move(tree);
        }
    }
    // A throw also gives an empty tree marked unreadable, not nullopt, which would read as no
    // structure at all.
    fz_catch(ctx) { out = PdfStructTree{{}, {}, true}; }
    return out;
}
