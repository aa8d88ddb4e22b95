#include "pdf_page_reader.h"

#include <mupdf/fitz.h>

#include <array>
#include <cmath>

struct PdfPageReader::State {
    fz_context *ctx = nullptr;
    fz_document *doc = nullptr;
    fz_cookie cookie{};
    int pages = 0;
};

namespace {

// Quiet MuPDF: its warnings about repaired files are expected for broken input.
void ignoreMessage(void *, const char *) {}

}  // namespace

PdfPageReader::PdfPageReader() : state_(std::make_unique<State>()) {
    state_->ctx = fz_new_context(nullptr, nullptr, 64u << 20);
    if (!state_->ctx) return;
    fz_set_warning_callback(state_->ctx, ignoreMessage, nullptr);
    fz_set_error_callback(state_->ctx, ignoreMessage, nullptr);
    fz_try(state_->ctx) { fz_register_document_handlers(state_->ctx); }
    fz_catch(state_->ctx) {
        fz_drop_context(state_->ctx);
        state_->ctx = nullptr;
    }
}

PdfPageReader::~PdfPageReader() {
    closeDocument();
    if (state_->ctx) fz_drop_context(state_->ctx);
}

int *PdfPageReader::abortFlag() { return &state_->cookie.abort; }

PdfPageReader::OpenStatus PdfPageReader::open(const QString &path) {
    closeDocument();
    fz_context *ctx = state_->ctx;
    if (!ctx) return OpenStatus::failed;
    const QByteArray file = path.toUtf8();
    fz_document *doc = nullptr;
    int status = 0;  // 0 ok, 1 password, 2 failed
    fz_var(doc);
    fz_try(ctx) {
        doc = fz_open_document(ctx, file.constData());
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

std::optional<PdfPageReader::PageSize> PdfPageReader::pageSize(int index) {
    fz_context *ctx = state_->ctx;
    if (!state_->doc || index < 0 || index >= state_->pages) return std::nullopt;
    fz_rect box{};
    bool ok = true;
    fz_page *page = nullptr;
    fz_var(page);
    fz_try(ctx) {
        page = fz_load_page(ctx, state_->doc, index);
        box = fz_bound_page(ctx, page);
    }
    fz_always(ctx) { fz_drop_page(ctx, page); }
    fz_catch(ctx) { ok = false; }
    if (!ok) return std::nullopt;
    return PageSize{double(box.x1 - box.x0), double(box.y1 - box.y0)};
}

namespace {

// Runs the page into a structured-text page; null on failure or abort.
fz_stext_page *textPageOf(fz_context *ctx, fz_document *doc, int index, int flags, fz_cookie *cookie, fz_rect *bounds) {
    fz_page *page = nullptr;
    fz_stext_page *text = nullptr;
    fz_device *dev = nullptr;
    fz_var(page);
    fz_var(text);
    fz_var(dev);
    bool ok = true;
    fz_try(ctx) {
        page = fz_load_page(ctx, doc, index);
        *bounds = fz_bound_page(ctx, page);
        text = fz_new_stext_page(ctx, *bounds);
        fz_stext_options options{};
        options.flags = flags;
        dev = fz_new_stext_device(ctx, text, &options);
        fz_run_page(ctx, page, dev, fz_identity, cookie);
        fz_close_device(ctx, dev);
    }
    fz_always(ctx) {
        fz_drop_device(ctx, dev);
        fz_drop_page(ctx, page);
    }
    fz_catch(ctx) { ok = false; }
    if (!ok || (cookie && cookie->abort)) {
        if (text) fz_drop_stext_page(ctx, text);
        return nullptr;
    }
    return text;
}

}  // namespace

std::optional<QString> PdfPageReader::pageText(int index) {
    if (!state_->doc || index < 0 || index >= state_->pages) return std::nullopt;
    fz_rect bounds{};
    fz_stext_page *text = textPageOf(state_->ctx, state_->doc, index, FZ_STEXT_PRESERVE_LIGATURES, &state_->cookie, &bounds);
    if (!text) return std::nullopt;
    QString out;
    for (fz_stext_block *block = text->first_block; block; block = block->next) {
        if (block->type != FZ_STEXT_BLOCK_TEXT) continue;
        for (fz_stext_line *line = block->u.t.first_line; line; line = line->next) {
            for (fz_stext_char *ch = line->first_char; ch; ch = ch->next) {
                const char32_t c = char32_t(ch->c);
                if (c == 0 || c > 0x10FFFF) continue;
                if (c >= 0x10000) {
                    out += QChar(QChar::highSurrogate(c));
                    out += QChar(QChar::lowSurrogate(c));
                } else {
                    out += QChar(char16_t(c));
                }
            }
            out += QLatin1Char('\n');
        }
    }
    fz_drop_stext_page(state_->ctx, text);
    return out;
}

std::optional<double> PdfPageReader::imageCoverage(int index) {
    if (!state_->doc || index < 0 || index >= state_->pages) return std::nullopt;
    fz_rect bounds{};
    fz_stext_page *text = textPageOf(state_->ctx, state_->doc, index, FZ_STEXT_PRESERVE_IMAGES, &state_->cookie, &bounds);
    if (!text) return std::nullopt;
    const double w = bounds.x1 - bounds.x0;
    const double h = bounds.y1 - bounds.y0;
    if (!(std::isfinite(w) && std::isfinite(h) && w > 0 && h > 0)) {
        fz_drop_stext_page(state_->ctx, text);
        return std::nullopt;
    }
    std::array<unsigned char, 64 * 64> grid{};
    auto clampCell = [](double v) { return int(std::clamp(v, 0.0, 64.0)); };
    for (fz_stext_block *block = text->first_block; block; block = block->next) {
        if (block->type != FZ_STEXT_BLOCK_IMAGE) continue;
        const fz_rect r = block->bbox;
        if (!(std::isfinite(r.x0) && std::isfinite(r.x1) && std::isfinite(r.y0) && std::isfinite(r.y1))) continue;
        const int c0 = clampCell(std::floor((r.x0 - bounds.x0) / w * 64));
        const int c1 = clampCell(std::ceil((r.x1 - bounds.x0) / w * 64));
        const int r0 = clampCell(std::floor((r.y0 - bounds.y0) / h * 64));
        const int r1 = clampCell(std::ceil((r.y1 - bounds.y0) / h * 64));
        for (int row = r0; row < r1; ++row)
            for (int col = c0; col < c1; ++col) grid[size_t(row * 64 + col)] = 1;
    }
    fz_drop_stext_page(state_->ctx, text);
    int covered = 0;
    for (unsigned char cell : grid) covered += cell;
    return double(covered) / 4096.0;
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
        const float sx = float(width) / (box.x1 - box.x0);
        const float sy = float(height) / (box.y1 - box.y0);
        const fz_matrix ctm = fz_concat(fz_translate(-box.x0, -box.y0), fz_scale(sx, sy));
        pixmap = fz_new_pixmap(ctx, fz_device_gray(ctx), width, height, nullptr, 0);
        fz_clear_pixmap_with_value(ctx, pixmap, 255);
        dev = fz_new_draw_device(ctx, fz_identity, pixmap);
        fz_run_page(ctx, page, dev, ctm, &state_->cookie);
        fz_close_device(ctx, dev);
        if (!state_->cookie.abort) {
            QImage image(width, height, QImage::Format_Grayscale8);
            const unsigned char *samples = fz_pixmap_samples(ctx, pixmap);
            const ptrdiff_t stride = fz_pixmap_stride(ctx, pixmap);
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
