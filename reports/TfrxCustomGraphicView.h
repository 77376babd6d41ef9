#pragma once
#include <QPainter>

#include <string>

#include "reports/engine/ReportObject.h"

// Base of every picture the reports draw (ECG strips, trends, beats): it
// turns the object's frame into millimetres and pixels before each drawing,
// confines the drawing to the frame, and keeps the view's whole data set in
// the stored report as the text Persistidor, so that a stored report draws
// again without the study.
class TfrxCustomGraphicView : public rpt::ReportObject {
public:
    explicit TfrxCustomGraphicView(const QString& className = QStringLiteral("TfrxCustomGraphicView"));
    ~TfrxCustomGraphicView() override = default;

    // The data set as text, and whether it is still to be rebuilt from it.
    std::string Persistidor;
    bool EstaVacio = true;

    void draw(rpt::DrawContext& context) final;

    virtual void DrawContent(QPainter& canvas);
    virtual std::string SaveToText();
    virtual void LoadFromText();
    virtual void AssignData(const TfrxCustomGraphicView& source);

    // The library's properties, then the data set (Assign).
    void Assign(const TfrxCustomGraphicView& source);
    std::unique_ptr<rpt::ReportObject> clone() const override;

    // Storing writes SaveToText into Persistidor first (Diff).
    void readXml(const pugi::xml_node& node) override;
    void writeXml(pugi::xml_node& node) const override;

    // Registers the view classes with the report engine, once.
    static void registerViewClasses();

protected:
    // A new, empty view of the same class.
    virtual std::unique_ptr<TfrxCustomGraphicView> create() const;

    double leftMM = 0;
    double topMM = 0;
    double widthMM = 0;
    double heightMM = 0;

    // The pixel frame of the current drawing.
    int frameX = 0;
    int frameY = 0;
    int frameW = 0;
    int frameH = 0;
    // Drawing for the printer (or PDF) rather than the screen, and the
    // preview's zoom.
    bool printing = false;
    double zoomY = 1.0;
    const rpt::DrawContext* context = nullptr;

    // The views' font: "Arial", 8 points on paper, 10 x zoom pixels on screen.
    void setViewFont(QPainter& canvas, bool bold, bool italic) const;
};
