/*
 * Holds the samples of one beat with their rate and amplitude scale, and plots them at true paper
 * scale on a grid. setBeat or LoadFromText fills the fields, and DrawContent reads them.
 * SaveToText and LoadFromText use the same field order, and AssignData copies the fields only from
 * another TfrxSingleBeatView.
 */
#include "reports/TfrxSingleBeatView.h"

#include <QPen>

#include <algorithm>
#include <cmath>

#include "reports/ViewText.h"

TfrxSingleBeatView::TfrxSingleBeatView() : TfrxCustomGraphicView(QStringLiteral("TfrxSingleBeatView")) {}

void TfrxSingleBeatView::setBeat(const double* values, int count, int rate, int bits, double minimum, double maximum,
                                 double scale)
{
    // A null pointer or a count of zero or less leaves the view with no samples, but the scale
    // fields are still set.
    if (values && count > 0)
        samples.assign(values, values + count);
    else
        samples.clear();
    samplingRate = rate;
    resolution = bits;
    minAmplitude = minimum;
    maxAmplitude = maximum;
    amplitudeScale = scale;
    EstaVacio = false;
}

void TfrxSingleBeatView::DrawContent(QPainter& canvas)
{
    const int X = frameX, Y = frameY, W = frameW, H = frameH;
    setViewFont(canvas, false, false);
    canvas.fillRect(QRect(X, Y, W, H), Qt::white);
    const int n = static_cast<int>(samples.size());
    // With no samples, a rate of zero or less, or no known width in millimetres, only the white
    // background is drawn.
    if (n == 0 || samplingRate <= 0 || widthMM <= 0)
        return;
    // The grid and the trace are at true scale whatever the cell's width:
    // G pixels are 5 mm, i.e. 0.2 s at 25 mm/s and 0.5 mV at 10 mm/mV.
    const double pixelsPerMM = W / widthMM;
    const double G = 5.0 * pixelsPerMM;
    // p is the pixel width of 0.1 mm, and it is never below 1. The dots are p by p and are drawn
    // only when the 5 mm squares are at least 20 px wide.
    const int p = std::max(1, static_cast<int>(W * 0.1 / widthMM));
    if (G >= 20) {
        canvas.setPen(Qt::NoPen);
        canvas.setBrush(Qt::black);
        const double step = G / 5;
        for (double y = 0; y < H; y += step)
            for (double x = 0; x < W; x += step)
                canvas.drawRect(X + static_cast<int>(x + 0.5), Y + static_cast<int>(y + 0.5), p, p);
        canvas.setBrush(Qt::NoBrush);
    }
    if (G >= 10) {
        QPen dotted(Qt::black);
        dotted.setStyle(Qt::DotLine);
        dotted.setWidth(p);
        canvas.setPen(dotted);
        for (double x = 0; x < W; x += G)
            canvas.drawLine(X + static_cast<int>(x + 0.5), Y, X + static_cast<int>(x + 0.5), Y + H);
        for (double y = 0; y < H; y += G)
            canvas.drawLine(X, Y + static_cast<int>(y + 0.5), X + W, Y + static_cast<int>(y + 0.5));
    }
    QPen pen(Qt::black);
    pen.setWidth(std::max(1, static_cast<int>(W * 0.2 / widthMM)));
    canvas.setPen(pen);
    // 1 mV is 2 G high (divided by the scale); one raw unit is the range
    // over 2^resolution.
    const double perUnit = 2 * G * ((maxAmplitude - minAmplitude) / amplitudeScale) / std::ldexp(1.0, resolution);
    const int baseline = Y + H / 2;
    // This is 25 mm per second. For example, W=500 on 100 mm is 5 px/mm, so at 500 Hz each sample
    // is 0.25 px.
    const double perSample = 25.0 * pixelsPerMM / samplingRate;
    QPolygon line;
    line.reserve(n);
    for (int i = 0; i < n; ++i)
        line.append(QPoint(X + static_cast<int>(i * perSample), baseline - static_cast<int>(std::trunc(samples[i] * perUnit))));
    canvas.drawPolyline(line);
}

std::string TfrxSingleBeatView::SaveToText()
{
    ViewTextWriter out;
    // The count is written first so that the reader knows how many values follow. The fields after
    // it must stay in the order LoadFromText reads them.
    out.integer(static_cast<long long>(samples.size()));
    for (double v : samples)
        out.real(v);
    out.integer(samplingRate);
    out.integer(resolution);
    out.real(minAmplitude), out.real(maxAmplitude), out.real(amplitudeScale);
    return out.str();
}

void TfrxSingleBeatView::LoadFromText()
{
    if (Persistidor.empty())
        return;
    ViewTextReader in(Persistidor);
    int count = 0;
    // Empty text, an unreadable count or a negative count leaves every field as it was.
    if (!in.integer(count) || count < 0)
        return;
    // The vector is sized to the count before the values are read into it.
    samples.assign(static_cast<std::size_t>(count), 0.0);
    for (double& v : samples)
        in.real(v);
    in.integer(samplingRate);
    in.integer(resolution);
    in.real(minAmplitude), in.real(maxAmplitude), in.real(amplitudeScale);
}

void TfrxSingleBeatView::AssignData(const TfrxCustomGraphicView& source)
{
    // A source of any other view type is ignored.
    if (const auto* other = dynamic_cast<const TfrxSingleBeatView*>(&source)) {
        samples = other->samples;
        samplingRate = other->samplingRate;
        resolution = other->resolution;
        minAmplitude = other->minAmplitude;
        maxAmplitude = other->maxAmplitude;
        amplitudeScale = other->amplitudeScale;
    }
}
