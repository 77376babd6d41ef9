/*
 * Shows a prepared report's pages one under another in a scroll area. The inner page widget reads
 * the preview's report and pixelsPerMM to place each page from its paper size, and paints only
 * pages that touch the exposed region. The preview keeps the zoom and the zoom mode. On a new
 * report, a resize or a mode change, fit modes recompute the zoom from the first page and the
 * viewport. relayout then resizes the page widget to match.
 */
#include "reports/engine/ReportPreview.h"

#include <QPainter>
#include <QPaintEvent>
#include <QScrollBar>

#include <algorithm>
#include <cmath>

#include "reports/engine/Report.h"

namespace rpt {

namespace {
constexpr int gap = 10;  // pixels between pages and around them
}

// The desk with the pages, as tall as the pages one under the other.
class PreviewPages : public QWidget {
public:
    explicit PreviewPages(ReportPreview* preview) : QWidget(preview), preview_(preview)
    {
        // paintEvent fills the whole exposed area itself, so Qt need not clear it first.
        setAttribute(Qt::WA_OpaquePaintEvent);
    }

    std::vector<QRect> pageRects() const
    {
        std::vector<QRect> rects;
        auto report = preview_->report();
        if (!report)
            return rects;
        const double scale = preview_->pixelsPerMM();
        // Two 210×297 mm pages at 4 px/mm are 840×1188 px, at y = 10 and y = 1208.
        int y = gap;
        for (const PreparedPage& page : report->pages()) {
            const int w = static_cast<int>(std::lround(page.paperSize.width() * scale));
            const int h = static_cast<int>(std::lround(page.paperSize.height() * scale));
            rects.emplace_back(0, y, w, h);
            y += h + gap;
        }
        return rects;
    }

    QSize contentSize() const
    {
        int w = 0, h = gap;
        for (const QRect& r : pageRects()) {
            w = std::max(w, r.width());
            // For those pages the height comes to 1208 after the first and 2406 after the second;
            // the width is 840 + 20 = 860.
            h = r.bottom() + 1 + gap;
        }
        return QSize(w + 2 * gap, h);
    }

protected:
    void paintEvent(QPaintEvent* event) override
    {
        QPainter painter(this);
        painter.fillRect(event->rect(), QColor(128, 128, 128));
        auto report = preview_->report();
        if (!report)
            return;
        const double scale = preview_->pixelsPerMM();
        const auto rects = pageRects();
        for (std::size_t i = 0; i < rects.size(); ++i) {
            QRect r = rects[i];
            // Pages are centred on the widget's current width; the rectangles' x of 0 is replaced.
            r.moveLeft((width() - r.width()) / 2);
            if (!r.intersects(event->rect()))
                continue;
            // The dark copy 3 px down and right is the page's shadow.
            painter.fillRect(r.translated(3, 3), QColor(64, 64, 64));
            painter.fillRect(r, Qt::white);
            painter.save();
            painter.setClipRect(r);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setRenderHint(QPainter::TextAntialiasing);
            // Drawn as on screen (not printer) with the preview's zoom.
            report->drawPage(static_cast<int>(i), painter, scale, r.left(), r.top(), false, preview_->zoom());
            painter.restore();
        }
    }

private:
    ReportPreview* preview_;
};

ReportPreview::ReportPreview(QWidget* parent) : QScrollArea(parent), pages_(new PreviewPages(this))
{
    setWidget(pages_);
    // relayout sets the page widget's size itself.
    setWidgetResizable(false);
    setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    setBackgroundRole(QPalette::Dark);
}

ReportPreview::~ReportPreview() = default;

void ReportPreview::setReport(std::shared_ptr<PreparedReport> report)
{
    report_ = std::move(report);
    applyMode();
}

// At 96 dpi and zoom 1 this is 96 / 25.4 ≈ 3.78 px/mm.
double ReportPreview::pixelsPerMM() const { return zoom_ * logicalDpiX() / 25.4; }

void ReportPreview::setZoom(double zoom)
{
    // An explicit zoom leaves the fitting modes, clamped to 5 % through 1000 %.
    mode_ = ZoomMode::Default;
    zoom_ = std::clamp(zoom, 0.05, 10.0);
    relayout();
}

void ReportPreview::setZoomMode(ZoomMode mode)
{
    mode_ = mode;
    applyMode();
}

void ReportPreview::resizeEvent(QResizeEvent* event)
{
    QScrollArea::resizeEvent(event);
    applyMode();
}

void ReportPreview::applyMode()
{
    // Fitting needs at least one page, and only the first page's paper is used.
    if (report_ && report_->pageCount() > 0 && mode_ != ZoomMode::Default) {
        const QSizeF paper = report_->pages().front().paperSize;
        const double dpmm = logicalDpiX() / 25.4;
        const QSize room = viewport()->size() - QSize(2 * gap + 4, 2 * gap + 4);
        // An 800 px viewport leaves 776 px; 210 mm at 96 dpi is about 793.7 px, so byWidth ≈ 0.98.
        const double byWidth = room.width() / (paper.width() * dpmm);
        const double byHeight = room.height() / (paper.height() * dpmm);
        // PageWidth fits the width; any other fitting mode fits the whole page.
        zoom_ = mode_ == ZoomMode::PageWidth ? byWidth : std::min(byWidth, byHeight);
        // A tiny viewport could give zero or less; 0.05 is the floor.
        zoom_ = std::max(zoom_, 0.05);
    }
    relayout();
}

void ReportPreview::relayout()
{
    // The widget is at least as wide as the viewport, so pages centre in the visible area.
    pages_->resize(std::max(pages_->contentSize().width(), viewport()->width()), pages_->contentSize().height());
    pages_->update();
}

}  // namespace rpt
