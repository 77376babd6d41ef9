/*
 * Draws beat classes as a scrolling grid of cells, one per shown class, and handles selection by
 * mouse, keys and wheel. reselectClasses builds the shown list of class ids and a parallel flags
 * vector for the multiple selection. recalcSize derives the grid from the bitmap and the cell
 * size, and changed() syncs the scroll bar to firstRow and redraws. The selection is an index into
 * shown; selectionChanged() copies its class id into selectedClassId and emits OnSelectClass. Bar
 * signals are blocked while the code sets the bar, so only moves made through the bar itself, by
 * drag or by the wheel, reach scrollBarMoved.
 */
#include "displays/BeatClassDisplay.h"

#include <QFont>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QWheelEvent>

#include <algorithm>

#include "analysis/TBeatClass.h"
#include "analysis/TBeatClassification.h"
#include "displays/BeatColors.h"
#include "displays/EcgPaper.h"
#include "signal/TSignal.h"
#include "signal/VectorPropio.h"

namespace {

const QColor kFlagged = toQColor(0xE8E8E8);
const QColor kSelectedPen = toQColor(0xD0D0D0);
const QColor kSelectedFill = toQColor(0xF0F0F0);
const QColor kBorder = toQColor(0xC0C0C0);
const QColor kCount = toQColor(0x808080);

}  // namespace

// The colour table starts empty. The bar takes no focus, so keys stay with the grid, and its moves
// reach firstRow through scrollBarMoved.
TBeatClassDisplay::TBeatClassDisplay(QWidget* parent) : TEcgDisplayControl(parent, TDisplayColorTable())
{
    scrollBar = new QScrollBar(Qt::Vertical, this);
    scrollBar->setRange(0, 0);
    scrollBar->setFocusPolicy(Qt::NoFocus);
    connect(scrollBar, &QScrollBar::valueChanged, this, &TBeatClassDisplay::scrollBarMoved);
    setGeometry(0, 0, 100, 100);
}

int TBeatClassDisplay::shownChannelCount() const
{
    return classification && classification->getSignal() ? classification->getSignal()->getChannelCount() : 0;
}

// ---- setters ---------------------------------------------------------------

void TBeatClassDisplay::setBeatClassification(TBeatClassification* value)
{
    // Rebuilds the shown list and the grid, then clears every flag. With a classification, the
    // selection falls on the first class, the one with most beats, or on -1 when none is shown.
    // OnSelectClass fires only in the first case.
    classification = value;
    reselectClasses();
    recalcSize();
    std::fill(flags.begin(), flags.end(), 0);
    if (classification) {
        selection = shown.empty() ? -1 : 0;
        selectionChanged();
    }
    changed();
}

void TBeatClassDisplay::setSelectedTypeLabel(const QString& label)
{
    if (label == selectedTypeLabel)
        return;
    // A new type filter changes which classes are shown, so indices held in the selection and
    // flags no longer apply; both are reset.
    selectedTypeLabel = label;
    reselectClasses();
    recalcSize();
    selection = shown.empty() ? -1 : 0;
    std::fill(flags.begin(), flags.end(), 0);
    selectionChanged();
    changed();
}

void TBeatClassDisplay::setSelectedClassId(int id)
{
    if (id == selectedClassId)
        return;
    // Only an id among the shown classes can be selected. Any other id is ignored, and the
    // selection stays as it was.
    auto at = std::find(shown.begin(), shown.end(), id);
    if (at == shown.end())
        return;
    selection = static_cast<int>(at - shown.begin());
    selectionChanged();
    changed();
}

void TBeatClassDisplay::setCellSize(int size)
{
    // Sizes outside 40 to 100 are refused, so the 10-pixel steps from wheel and keypad stop at the
    // ends. For example, 100 + 10 is ignored.
    if (size < 40 || size > 100 || size == cellSize)
        return;
    cellSize = size;
    recalcSize();
    changed();
}

void TBeatClassDisplay::setColorCode(const QString& name, TColor value)
{
    colors.setColorCode(name, value);
    changed();
}

int TBeatClassDisplay::getMultipleSelectionCount() const
{
    if (!classification)
        return 0;
    return static_cast<int>(std::count(flags.begin(), flags.end(), 1));
}

// destination needs room for getMultipleSelectionCount() ids. They are written in display order.
void TBeatClassDisplay::getMultipleSelectionClasses(int* destination) const
{
    if (!classification)
        return;
    for (size_t i = 0; i < flags.size(); ++i)
        if (flags[i])
            *destination++ = shown[i];
}

void TBeatClassDisplay::clearMultipleSelection()
{
    std::fill(flags.begin(), flags.end(), 0);
    changed();
}

// ---- layout ----------------------------------------------------------------

void TBeatClassDisplay::reselectClasses()
{
    shown.clear();
    if (classification) {
        std::vector<TBeatClass*> classes;
        for (TBeatClass* c = classification->getFirstClass(); c; c = classification->getNextClass())
            classes.push_back(c);
        // A stable sort by descending beat count keeps classes with equal counts in classification
        // order.
        std::stable_sort(classes.begin(), classes.end(), [](TBeatClass* a, TBeatClass* b) {
            return a->getBeatCount() > b->getBeatCount();
        });
        for (TBeatClass* c : classes) {
            // An empty type label shows every class. Otherwise labels are compared without regard
            // to case.
            if (selectedTypeLabel.isEmpty() ||
                QString::fromStdString(c->getLabel()).compare(selectedTypeLabel, Qt::CaseInsensitive) == 0)
                shown.push_back(c->getId());
        }
    }
    // Flags are indexed by position in shown, not by class id. resize keeps the flags at positions
    // that remain and leaves new positions unflagged.
    flags.resize(shown.size(), 0);
}

void TBeatClassDisplay::recalcSize()
{
    // Only whole cells fit, and there is at least one row and one column. For example, a 230x250
    // bitmap with cellSize 50 gives 4 columns (230/50) and 2 rows (250/100).
    visibleRows = std::max(1, bitmap.height() / getCellHeight());
    columns = std::max(1, bitmap.width() / getCellWidth());
    const int count = static_cast<int>(shown.size());
    // Rounds up: 9 classes in 4 columns take 3 rows.
    totalRows = (count + columns - 1) / columns;
    updateScroll();
}

int TBeatClassDisplay::scrollMaximum() const
{
    return std::max(0, totalRows - visibleRows);
}

void TBeatClassDisplay::updateScroll()
{
    if (!classification)
        return;
    // Blocking the bar's signal keeps the reset to row 0 from re-entering scrollBarMoved. The view
    // returns to the top whenever the grid is recomputed.
    const QSignalBlocker blocker(scrollBar);
    firstRow = 0;
    scrollBar->setRange(0, scrollMaximum());
    scrollBar->setValue(0);
    scrollBar->setPageStep(visibleRows);
}

void TBeatClassDisplay::changed()
{
    {
        // Page step is set before range and value so the bar's thumb matches the visible rows.
        // Signals are blocked because firstRow is already the source of truth here.
        const QSignalBlocker blocker(scrollBar);
        scrollBar->setPageStep(visibleRows);
        scrollBar->setRange(0, scrollMaximum());
        scrollBar->setValue(firstRow);
    }
    updateGraphic();
}

void TBeatClassDisplay::scrollBarMoved(int position)
{
    // A value equal to firstRow changes nothing, so no redraw is done.
    if (position == firstRow)
        return;
    firstRow = position;
    changed();
}

void TBeatClassDisplay::selectionChanged()
{
    // An out-of-range selection clears the id but emits nothing.
    if (selection < 0 || selection >= static_cast<int>(shown.size())) {
        selectedClassId = -1;
        return;
    }
    selectedClassId = shown[static_cast<size_t>(selection)];
    emit OnSelectClass();
}

void TBeatClassDisplay::showSelection()
{
    if (selection < 0)
        return;
    const int row = selection / columns;
    const int column = selection % columns;
    // Scrolls only when the selected cell lies off screen. The row then goes to the top, clamped
    // so the last page stays full: with 10 rows, 3 visible and the selection in row 9, firstRow
    // becomes 7.
    if (row < firstRow || row >= firstRow + visibleRows || column < firstColumn || column >= firstColumn + columns) {
        firstRow = std::max(0, std::min(totalRows - visibleRows, row));
        changed();
    }
}

// ---- drawing ---------------------------------------------------------------

void TBeatClassDisplay::draw()
{
    // The classes are re-read on every draw, so the grid follows changes in the classification.
    reselectClasses();
    bitmap.fill(Qt::white);
    std::vector<int> leads;
    if (classification && classification->getSignal()) {
        // Only channels marked visible, up to maxChannels, are drawn. With none, the bitmap is
        // left white.
        int n = std::min(classification->getSignal()->getChannelCount(), static_cast<int>(maxChannels));
        for (int c = 0; c < n; ++c)
            if (visible[c])
                leads.push_back(c);
    }
    if (!classification || leads.empty())
        return;
    QPainter painter(&bitmap);
    const int count = static_cast<int>(shown.size());
    const int w = getCellWidth();
    const int h = getCellHeight();
    // Converts a screen cell to an index in display order. With 4 columns and firstRow 2, screen
    // row 1, column 3 gives 3 + 3*4 = 15.
    auto indexOf = [&](int row, int column) { return (column + firstColumn) + (row + firstRow) * columns; };

    for (int row = 0; row < visibleRows; ++row)
        for (int column = 0; column < columns; ++column) {
            const int index = indexOf(row, column);
            // The fill is inset by one pixel, so the grid lines drawn later stay unbroken.
            if (index < count && flags[static_cast<size_t>(index)])
                painter.fillRect(QRect(QPoint(column * w + 1, row * h + 1), QPoint((column + 1) * w - 1, (row + 1) * h - 1)),
                                 kFlagged);
        }

    // The selection is drawn before the grid lines and the traces, so both paint over its fill.
    if (selection >= 0) {
        const int row = selection / columns - firstRow;
        const int column = selection % columns - firstColumn;
        if (row >= 0 && row < visibleRows && column >= 0 && column < columns) {
            const QRect cell(QPoint(column * w, row * h), QPoint((column + 1) * w, (row + 1) * h));
            painter.setPen(QPen(kSelectedPen, 2));
            painter.setBrush(kSelectedFill);
            painter.drawRect(cell);
            if (hasFocus())
                ecgpaper::focusFrame(painter, cell);
        }
    }

    // A pen of width 0 is cosmetic, always one pixel wide.
    painter.setPen(QPen(kBorder, 0));
    for (int row = 0; row <= visibleRows; ++row)
        painter.drawLine(0, row * h, columns * w, row * h);
    for (int column = 0; column <= columns; ++column)
        painter.drawLine(column * w, 0, column * w, visibleRows * h);

    for (int row = 0; row < visibleRows; ++row)
        for (int column = 0; column < columns; ++column) {
            const int index = indexOf(row, column);
            if (index < count)
                drawCell(painter, index, column * w, row * h, leads);
        }
}

void TBeatClassDisplay::drawCell(QPainter& painter, int index, int left, int top, const std::vector<int>& leads)
{
    TBeatClass* beatClass = classification->getClass(shown[static_cast<size_t>(index)]);
    if (!beatClass)
        return;
    const int w = getCellWidth();
    const int h = getCellHeight();
    painter.setPen(QPen(toQColor(classColor(beatClass, colors, 0)), 0));
    // Each visible lead gets a horizontal band of (h - 10) / leads pixels inside a 5-pixel margin.
    // For example, cellSize 50 (h 100) with 2 leads gives 45-pixel bands.
    const int band = (h - 10) / static_cast<int>(leads.size());
    for (size_t k = 0; k < leads.size(); ++k) {
        VectorPropio values = beatClass->getTemplate(leads[k]);
        const int m = values.getCount();
        if (m <= 0)
            continue;
        std::vector<QPoint> points(static_cast<size_t>(m));
        for (int i = 0; i < m; ++i) {
            const double v = *values.at(i);
            const int x = left + 5 + i * (w - 10) / m;
            // Value 0 maps to the band's middle, +0.5 to its top and -0.5 to its bottom. With band
            // 40, v = 0.25 lands 10 pixels below the band's top.
            const int y = static_cast<int>((1 - 2 * v) * (band / 2) + band * static_cast<int>(k) + top + 5);
            points[static_cast<size_t>(i)] = QPoint(x, y);
        }
        painter.drawPolyline(points.data(), m);
    }
    const QString text = QString::number(beatClass->getBeatCount());
    QFontMetrics metrics(painter.font());
    painter.save();
    painter.setPen(kCount);
    painter.setBrush(Qt::NoBrush);
    // The beat count is right-aligned in the cell's top corner, 2 pixels from its edges.
    ecgpaper::textOut(painter, left + w - metrics.horizontalAdvance(text) - 2, top + 2, text);
    painter.restore();
}

// ---- window ----------------------------------------------------------------

QSize TBeatClassDisplay::bitmapSize(int w, int h) const
{
    // Leaves scrollBarWidth for the bar. A window narrower than 40 pixels still gets a 20-pixel
    // bitmap, and the height is at least 40.
    return {w < 40 ? 20 : w - scrollBarWidth, std::max(h, 40)};
}

void TBeatClassDisplay::sizeChanged()
{
    scrollBar->setGeometry(width() - scrollBarWidth, 0, scrollBarWidth, height());
    recalcSize();
}

void TBeatClassDisplay::focusInEvent(QFocusEvent* event)
{
    // Redraws because draw() adds the focus frame only while the widget has focus.
    updateGraphic();
    QWidget::focusInEvent(event);
}

void TBeatClassDisplay::focusOutEvent(QFocusEvent* event)
{
    updateGraphic();
    QWidget::focusOutEvent(event);
}

void TBeatClassDisplay::mousePressEvent(QMouseEvent* event)
{
    QWidget::mousePressEvent(event);
    if (!classification || shown.empty())
        return;
    setFocus(Qt::MouseFocusReason);
    const QPoint p = event->position().toPoint();
    const int column = p.x() / getCellWidth();
    const int row = p.y() / getCellHeight();
    if (p.x() < 0 || p.y() < 0 || column >= columns || row >= visibleRows)
        return;
    const int count = static_cast<int>(shown.size());
    // A click on empty cells past the last class picks the last class.
    const int index = std::min((column + firstColumn) + (row + firstRow) * columns, count - 1);
    bool anything = false;
    const bool left = event->button() == Qt::LeftButton;
    // Ctrl toggles one flag. Shift replaces every flag with the range from the selection to the
    // clicked cell, inclusive; Shift-clicking the selected cell leaves nothing flagged.
    if (left && (event->modifiers() & Qt::ControlModifier)) {
        flags[static_cast<size_t>(index)] ^= 1;
        anything = true;
    } else if (left && (event->modifiers() & Qt::ShiftModifier) && selection >= 0) {
        std::fill(flags.begin(), flags.end(), 0);
        if (index != selection)
            for (int i = std::min(index, selection); i <= std::max(index, selection); ++i)
                flags[static_cast<size_t>(i)] = 1;
        anything = true;
    }
    // With any button, the selection moves to the clicked class unless it is already selected.
    const int id = shown[static_cast<size_t>(index)];
    if (id != selectedClassId && classification->getClass(id)) {
        selection = index;
        selectionChanged();
        anything = true;
    }
    if (anything)
        changed();
}

void TBeatClassDisplay::mouseDoubleClickEvent(QMouseEvent* event)
{
    // A double click drops the multiple selection before listeners are told.
    clearMultipleSelection();
    emit OnDblClick();
    QWidget::mouseDoubleClickEvent(event);
}

void TBeatClassDisplay::wheelEvent(QWheelEvent* event)
{
    event->accept();
    const int delta = event->angleDelta().y();
    // Ctrl with the wheel resizes cells by 10. Otherwise the wheel moves the bar one row, which
    // reaches firstRow through scrollBarMoved.
    if (event->modifiers() & Qt::ControlModifier) {
        if (delta > 0)
            setCellSize(cellSize + 10);
        else if (delta < 0)
            setCellSize(cellSize - 10);
    } else if (delta > 0) {
        scrollBar->setValue(scrollBar->value() - 1);
    } else if (delta < 0) {
        scrollBar->setValue(scrollBar->value() + 1);
    }
}

void TBeatClassDisplay::keyPressEvent(QKeyEvent* event)
{
    if (!classification) {
        QWidget::keyPressEvent(event);
        return;
    }
    const int last = static_cast<int>(shown.size()) - 1;
    const bool keypad = event->modifiers() & Qt::KeypadModifier;
    // Both conditions require a selection, so no key can select from -1.
    const bool canAdvance = selection >= 0 && selection < last;
    const bool canGoBack = selection > 0;
    bool moved = false;
    switch (event->key()) {
    case Qt::Key_Plus:
        if (keypad)
            setCellSize(cellSize + 10);
        break;
    case Qt::Key_Minus:
        if (keypad)
            setCellSize(cellSize - 10);
        break;
    case Qt::Key_Right:
        if (canAdvance) {
            ++selection;
            // A single step scrolls by one row when it leaves the visible rows.
            if (selection / columns >= firstRow + visibleRows)
                ++firstRow;
            moved = true;
        }
        break;
    case Qt::Key_Left:
        if (canGoBack) {
            --selection;
            if (selection / columns < firstRow)
                --firstRow;
            moved = true;
        }
        break;
    case Qt::Key_Down:
        if (canAdvance) {
            // Moving down one row stops at the last class. For example, with 4 columns, 9 classes
            // and selection 7, it goes to 8.
            selection = std::min(selection + columns, last);
            if (selection / columns >= firstRow + visibleRows)
                ++firstRow;
            moved = true;
        }
        break;
    case Qt::Key_Up:
        if (canGoBack) {
            selection = std::max(selection - columns, 0);
            if (selection / columns < firstRow)
                --firstRow;
            moved = true;
        }
        break;
    case Qt::Key_PageDown:
        if (canAdvance) {
            // A page is columns * visibleRows cells. The view scrolls so the new row is the bottom
            // visible one.
            selection = std::min(selection + columns * visibleRows, last);
            if (selection / columns >= firstRow + visibleRows)
                firstRow = selection / columns - visibleRows + 1;
            moved = true;
        }
        break;
    case Qt::Key_PageUp:
        if (canGoBack) {
            selection = std::max(selection - columns * visibleRows, 0);
            if (selection / columns < firstRow)
                firstRow = selection / columns;
            moved = true;
        }
        break;
    case Qt::Key_Home:
        if (canGoBack) {
            selection = 0;
            firstRow = 0;
            moved = true;
        }
        break;
    case Qt::Key_End:
        if (canAdvance) {
            selection = last;
            // The last page is shown full when there are enough rows.
            firstRow = std::max(totalRows - visibleRows, 0);
            moved = true;
        }
        break;
    default:
        break;
    }
    if (moved) {
        selectionChanged();
        changed();
    }
    // Each key also goes on to QWidget, whether it moved the selection or not.
    QWidget::keyPressEvent(event);
}
