#pragma once
#include <QString>

#include <vector>

#include "displays/TEcgDisplayControl.h"

class QScrollBar;
class TBeatClassification;

// The beat classes of a classification as a grid of cells, the classes with
// the most beats first: each cell draws the class's mean template of every
// visible lead and its beat count. One cell is the selection; any number can
// be flagged as a multiple selection. The classes shown can be restricted to
// those whose label is a given type label.
class TBeatClassDisplay : public TEcgDisplayControl {
    Q_OBJECT
public:
    static constexpr int scrollBarWidth = 20;

    explicit TBeatClassDisplay(QWidget* parent = nullptr);

    void setBeatClassification(TBeatClassification* classification);
    TBeatClassification* getBeatClassification() const { return classification; }
    void setSelectedTypeLabel(const QString& label);
    QString getSelectedTypeLabel() const { return selectedTypeLabel; }
    void setSelectedClassId(int id);
    int getSelectedClassId() const { return selectedClassId; }
    int getSelection() const { return selection; }
    void setCellSize(int size);
    int getCellSize() const { return cellSize; }
    int getCellWidth() const { return cellSize; }
    int getCellHeight() const { return 2 * cellSize; }

    void setColorCode(const QString& name, TColor color) override;

    int getMultipleSelectionCount() const;
    void getMultipleSelectionClasses(int* destination) const;
    void clearMultipleSelection();

    // The shown classes in display order, and the grid they fill.
    const std::vector<int>& getShownClasses() const { return shown; }
    int getColumns() const { return columns; }
    int getVisibleRows() const { return visibleRows; }
    int getTotalRows() const { return totalRows; }
    int getFirstVisibleRow() const { return firstRow; }
    QScrollBar* getScrollBar() const { return scrollBar; }

    void recalcSize();
    void updateScroll();
    void changed();
    void selectionChanged();
    void showSelection();
    void reselectClasses();

    void draw() override;

signals:
    void OnSelectClass();
    void OnDblClick();

protected:
    int shownChannelCount() const override;
    QSize bitmapSize(int w, int h) const override;
    void sizeChanged() override;
    void keyPressEvent(QKeyEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void scrollBarMoved(int position);
    int scrollMaximum() const;
    void drawCell(QPainter& painter, int index, int left, int top, const std::vector<int>& leads);

    TBeatClassification* classification = nullptr;
    QString selectedTypeLabel;
    int cellSize = 50;
    std::vector<int> shown;
    std::vector<int> flags;
    int selection = -1;
    int selectedClassId = -1;
    int visibleRows = 1;
    int columns = 1;
    int totalRows = 0;
    int firstRow = 0;
    int firstColumn = 0;
    QScrollBar* scrollBar;
};
