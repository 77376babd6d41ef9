#pragma once
#include "app/TFrameStudyView.h"

class QToolBar;
class QTreeWidget;

// The study window's "data" view: a read-only tree of one beat's class,
// time, RR values and heart rate and, per lead, its Q, R and S waves and its
// ST, QRS and interval measurements with their units. A measurement the
// beat does not hold is shown empty or not at all, never as a number.
class TFrameDataView : public TFrameStudyView {
    Q_OBJECT
public:
    TFrameDataView(QWidget* owner, TErgoStudy* study);

    // Shows another beat; the same beat again does nothing.
    void setSelectedBeat(int index);
    int getSelectedBeat() const { return selectedBeat; }
    void refresh() override;

    QTreeWidget* treeData = nullptr;

private:
    QToolBar* ToolBar1 = nullptr;
    // Added to the beat time: 0, so times are counted from the recording start.
    double baseDateTime = 0.0;
    int selectedBeat = 0;
    bool showCM5 = false;
};
