/*
 * Draws the report engine's graphic views and keeps their data with the stored report. draw fills
 * the frame fields in millimetres and pixels, rebuilds the data set from Persistidor the first
 * time a view read from storage is drawn, clips the painter to the frame and hands it to
 * DrawContent. Subclasses override DrawContent, SaveToText, LoadFromText, AssignData and create.
 * Storing writes SaveToText's text with EstaVacio set, so reading a report back defers
 * LoadFromText to the first draw or clone. registerViewClasses maps each class name to a factory
 * of a new, empty view, which the engine needs before it can build views by name.
 */
#include "reports/TfrxCustomGraphicView.h"

#include <QPen>

#include <algorithm>
#include <mutex>
#include <pugixml.hpp>

#include "reports/TfrxEcgView.h"
#include "reports/TfrxFullDisclosureView.h"
#include "reports/TfrxHistogramView.h"
#include "reports/TfrxPlotView.h"
#include "reports/TfrxSignalView.h"
#include "reports/TfrxSingleBeatView.h"
#include "reports/TfrxTrendView.h"
#include "reports/engine/Report.h"
#include "reports/engine/ReportObjects.h"

TfrxCustomGraphicView::TfrxCustomGraphicView(const QString& className) : rpt::ReportObject(className) {}

void TfrxCustomGraphicView::draw(rpt::DrawContext& ctx)
{
    // The frame in millimetres: our report units are millimetres, so the
    // factor is exact (a strip drawn 50 mm per second of a column's width
    // pair measures 25 mm/s on paper).
    leftMM = left();
    topMM = top();
    widthMM = width();
    heightMM = height();
    // A view read from storage rebuilds its data set here, once, before its first drawing;
    // EstaVacio stays false afterwards, so later draws reuse the rebuilt data.
    if (EstaVacio) {
        LoadFromText();
        EstaVacio = false;
    }
    const QRect r = ctx.toPixels(bounds());
    frameX = r.left();
    frameY = r.top();
    frameW = r.width();
    frameH = r.height();
    printing = ctx.printer;
    zoomY = ctx.zoom;
    // context is set only while DrawContent runs and is cleared again below, so setViewFont takes
    // the printer path only during a drawing.
    context = &ctx;
    QPainter& canvas = *ctx.painter;
    canvas.save();
    canvas.setClipRect(r, Qt::IntersectClip);
    DrawContent(canvas);
    canvas.restore();
    context = nullptr;
    // The frame is drawn after restore, so neither the clip to the frame nor any painter state
    // that DrawContent left applies to it.
    drawFrame(ctx);
}

void TfrxCustomGraphicView::DrawContent(QPainter& canvas)
{
    QPen pen(Qt::red);
    // The pen is about 0.2 mm wide: frameW / widthMM is pixels per millimetre, e.g. 400 px over
    // 100 mm gives 0.8, which is raised to 1.
    pen.setWidth(widthMM > 0 ? std::max(1, static_cast<int>(frameW * 0.2 / widthMM)) : 1);
    canvas.setPen(pen);
    canvas.setBrush(Qt::NoBrush);
    canvas.drawRect(frameX, frameY, frameW, frameH);
    canvas.drawLine(frameX, frameY, frameX + frameW, frameY + frameH);
}

std::string TfrxCustomGraphicView::SaveToText() { return std::string(); }

void TfrxCustomGraphicView::LoadFromText() {}

void TfrxCustomGraphicView::AssignData(const TfrxCustomGraphicView&) {}

std::unique_ptr<TfrxCustomGraphicView> TfrxCustomGraphicView::create() const
{
    // Subclasses return their own class here, which lets clone keep the class of the view it
    // copies.
    return std::make_unique<TfrxCustomGraphicView>();
}

void TfrxCustomGraphicView::Assign(const TfrxCustomGraphicView& source)
{
    source.copyBaseTo(*this);
    Persistidor = source.Persistidor;
    EstaVacio = source.EstaVacio;
    AssignData(source);
}

std::unique_ptr<rpt::ReportObject> TfrxCustomGraphicView::clone() const
{
    auto copy = create();
    copy->Assign(*this);
    // A view read from a stored report and not drawn yet still has its data
    // set in its text; every other view's data set came with AssignData.
    if (EstaVacio && !Persistidor.empty())
        copy->LoadFromText();
    // The copy's data set is complete at this point, so the copy never reads its text again.
    copy->EstaVacio = false;
    return copy;
}

void TfrxCustomGraphicView::readXml(const pugi::xml_node& node)
{
    rpt::ReportObject::readXml(node);
    // The stored text is bytes; the file holds each byte as one character.
    Persistidor = QString::fromUtf8(node.attribute("Persistidor").value()).toLatin1().toStdString();
    // A missing attribute counts as true, so the view loads its text when it is first drawn or
    // cloned.
    EstaVacio = node.attribute("EstaVacio").as_bool(true);
}

void TfrxCustomGraphicView::writeXml(pugi::xml_node& node) const
{
    rpt::ReportObject::writeXml(node);
    node.append_attribute("class") = className().toUtf8().constData();
    // The data set as it is now, whatever an older text said.
    const std::string text = const_cast<TfrxCustomGraphicView&>(*this).SaveToText();
    node.append_attribute("Persistidor") =
        QString::fromLatin1(text.data(), static_cast<int>(text.size())).toUtf8().constData();
    node.append_attribute("EstaVacio") = true;
}

void TfrxCustomGraphicView::setViewFont(QPainter& canvas, bool bold, bool italic) const
{
    // On the printer the engine scales 8 points to the device. On screen the size follows the
    // zoom: zoom 1.5 gives 15 px, and any zoom under 0.1 falls to the 1 px floor.
    if (printing && context) {
        rpt::applyFont(canvas, *context, QStringLiteral("Arial"), 8.0, bold, italic);
        return;
    }
    QFont font(QStringLiteral("Arial"));
    int pixels = static_cast<int>(10 * zoomY);
    font.setPixelSize(pixels < 1 ? 1 : pixels);
    font.setBold(bold);
    font.setItalic(italic);
    canvas.setFont(font);
}

void TfrxCustomGraphicView::registerViewClasses()
{
    static std::once_flag once;
    // call_once makes repeated calls register nothing more; each name is given a factory that
    // returns a new, empty view of that class.
    std::call_once(once, [] {
        rpt::ObjectRegistry::registerClass(QStringLiteral("TfrxCustomGraphicView"),
                                           [] { return std::make_unique<TfrxCustomGraphicView>(); });
        rpt::ObjectRegistry::registerClass(QStringLiteral("TfrxEcgView"), [] { return std::make_unique<TfrxEcgView>(); });
        rpt::ObjectRegistry::registerClass(QStringLiteral("TfrxSignalView"),
                                           [] { return std::make_unique<TfrxSignalView>(); });
        rpt::ObjectRegistry::registerClass(QStringLiteral("TfrxTrendView"), [] { return std::make_unique<TfrxTrendView>(); });
        rpt::ObjectRegistry::registerClass(QStringLiteral("TfrxMinMaxTrendView"),
                                           [] { return std::make_unique<TfrxMinMaxTrendView>(); });
        rpt::ObjectRegistry::registerClass(QStringLiteral("TfrxSingleBeatView"),
                                           [] { return std::make_unique<TfrxSingleBeatView>(); });
        rpt::ObjectRegistry::registerClass(QStringLiteral("TfrxFullDisclosureView"),
                                           [] { return std::make_unique<TfrxFullDisclosureView>(); });
        rpt::ObjectRegistry::registerClass(QStringLiteral("TfrxHistogramView"),
                                           [] { return std::make_unique<TfrxHistogramView>(); });
        rpt::ObjectRegistry::registerClass(QStringLiteral("TfrxPlotView"), [] { return std::make_unique<TfrxPlotView>(); });
        rpt::ObjectRegistry::registerClass(QStringLiteral("TfrxPlot3DView"),
                                           [] { return std::make_unique<TfrxPlot3DView>(); });
    });
}
