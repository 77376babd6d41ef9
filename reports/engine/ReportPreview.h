#pragma once
#include <QScrollArea>

#include <memory>

namespace rpt {

class PreparedReport;
class PreviewPages;

// The preview of prepared pages: the pages one under the other on a grey
// desk, zoomed to a factor, to the whole page or to the page width.
class ReportPreview : public QScrollArea {
    Q_OBJECT
public:
    enum class ZoomMode { Default, WholePage, PageWidth };

    explicit ReportPreview(QWidget* parent = nullptr);
    ~ReportPreview() override;

    // Shows these pages (null shows none).
    void setReport(std::shared_ptr<PreparedReport> report);
    std::shared_ptr<PreparedReport> report() const { return report_; }

    double zoom() const { return zoom_; }
    void setZoom(double zoom);
    ZoomMode zoomMode() const { return mode_; }
    void setZoomMode(ZoomMode mode);

    // Screen pixels per millimetre at the current zoom.
    double pixelsPerMM() const;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void applyMode();
    void relayout();

    std::shared_ptr<PreparedReport> report_;
    PreviewPages* pages_;
    double zoom_ = 1.0;
    ZoomMode mode_ = ZoomMode::Default;
};

}  // namespace rpt
