/*
 * Checks the beat class gallery: its cell grid and scrolling, how it orders, filters and selects
 * classes, and how it draws each class template. Classes builds the input: a flat signal with one
 * spike a second, one beat a second, and classes that take the given beat counts in turn.
 * GalleryTest places the gallery at 300 x 400 pixels. Each test passes a classification to
 * setBeatClassification and then reads back the resulting layout, selection, emitted signals or
 * bitmap pixels.
 */
#include <gtest/gtest.h>

#include <QScrollBar>
#include <QSignalSpy>

#include "ClassTestSupport.h"
#include "DisplayTestSupport.h"
#include "displays/BeatClassDisplay.h"

namespace {

// Classes of the given beat counts over a flat signal of one beat a second.
struct Classes {
    // Beat i starts at i + 0.5 s, so total + 2 seconds of signal at 250 samples a second leave
    // room past the last beat.
    explicit Classes(const std::vector<int>& counts, int leads = 2)
    {
        // Type code 0 must read Normal before setLabel(0, nullptr) below, since the label filter
        // and the colour table go by these names.
        ensureTypeLabels();
        int total = 0;
        for (int n : counts)
            total += n;
        signal = makeSignal(250, leads, (total + 2) * 250, [](int, int i) { return i % 250 == 100 ? 400 : 0; });
        beats = std::make_unique<VectorBeatList>(signal.get());
        for (int i = 0; i < total; ++i)
            beats->add(i + 0.5, 1.0);
        classification = std::make_unique<MemoryBeatClassification>(signal.get(), beats.get());
        int next = 0;
        for (size_t k = 0; k < counts.size(); ++k) {
            // Ids start at 1 and follow the order of counts; label 0 with no subtype text makes
            // every class Normal unless a test relabels it.
            TBeatClass* c = classification->createClass(static_cast<int>(k) + 1);
            c->setLabel(0, nullptr);
            for (int i = 0; i < counts[k]; ++i)
                c->addBeat(next++);
        }
    }
    TBeatClass* get(int id) { return classification->getClass(id); }

    std::unique_ptr<TBufferedSignal<short>> signal;
    std::unique_ptr<VectorBeatList> beats;
    std::unique_ptr<MemoryBeatClassification> classification;
};

class GalleryTest : public ::testing::Test {
protected:
    void SetUp() override { place(gallery, 300, 400); }
    TBeatClassDisplay gallery;
};

TEST_F(GalleryTest, CellSizeAndGrid)
{
    // Neither 35 nor 110 changes the size, which stays at 50; the cell height is twice its width.
    gallery.setCellSize(35);
    gallery.setCellSize(110);
    EXPECT_EQ(gallery.getCellSize(), 50);
    gallery.setCellSize(60);
    EXPECT_EQ(gallery.getCellWidth(), 60);
    EXPECT_EQ(gallery.getCellHeight(), 120);
    gallery.setCellSize(50);

    // With 23 one-beat classes at 50 px, the 280 px bitmap holds 5 columns and the 400 px height 4
    // rows of 100; 23 entries need 5 rows, so the bar scrolls 5 - 4 = 1 row.
    Classes classes(std::vector<int>(23, 1));
    gallery.setBeatClassification(classes.classification.get());
    EXPECT_EQ(gallery.getBitmap().width(), 280);
    EXPECT_EQ(gallery.getColumns(), 5);
    EXPECT_EQ(gallery.getVisibleRows(), 4);
    EXPECT_EQ(gallery.getTotalRows(), 5);
    EXPECT_EQ(gallery.getScrollBar()->maximum(), 1);
    // Cell borders every 50 and 100 pixels, in silver.
    const QImage& image = gallery.getBitmap();
    EXPECT_TRUE(pixelIs(image, 50, 30, 0xC0C0C0));
    EXPECT_TRUE(pixelIs(image, 30, 100, 0xC0C0C0));
}

TEST_F(GalleryTest, ClassesWithMoreBeatsComeFirstAndTheFirstIsSelected)
{
    // Ids 1, 2 and 3 hold 3, 120 and 57 beats, so the order is by count, highest first;
    // setSelectedClassId(1) then yields entry index 2, because id 1 is third.
    Classes classes({3, 120, 57});
    QSignalSpy selected(&gallery, &TBeatClassDisplay::OnSelectClass);
    gallery.setBeatClassification(classes.classification.get());
    EXPECT_EQ(gallery.getShownClasses(), (std::vector<int>{2, 3, 1}));
    EXPECT_EQ(gallery.getSelectedClassId(), 2);
    EXPECT_EQ(selected.count(), 1);

    gallery.setSelectedClassId(7);  // not shown: nothing happens
    EXPECT_EQ(gallery.getSelectedClassId(), 2);
    EXPECT_EQ(selected.count(), 1);
    gallery.setSelectedClassId(1);
    EXPECT_EQ(gallery.getSelection(), 2);
    EXPECT_EQ(selected.count(), 2);
}

TEST_F(GalleryTest, TypeLabelFilterIgnoresCaseButKeepsSubtypesOut)
{
    Classes classes({5, 4, 3});
    // Class 2 keeps code 0 but gains subtype text, and class 3 becomes Ventricular, so only class
    // 1 is plain Normal.
    classes.get(2)->setLabel(0, "Prematuro");
    classes.get(3)->setLabel(1, nullptr);
    gallery.setBeatClassification(classes.classification.get());
    gallery.setSelectedTypeLabel("normal");
    EXPECT_EQ(gallery.getShownClasses(), std::vector<int>{1});
    gallery.setSelectedTypeLabel("Surely none");
    EXPECT_TRUE(gallery.getShownClasses().empty());
    EXPECT_EQ(gallery.getSelectedClassId(), -1);
}

TEST_F(GalleryTest, MultipleSelectionByShiftAndCtrl)
{
    // Descending counts keep entries in id order, with entry k holding id k + 1; at 50 px, x / 50
    // gives the column and y / 100 the row of 5.
    Classes classes({9, 8, 7, 6, 5, 4, 3, 2});
    gallery.setBeatClassification(classes.classification.get());
    click(gallery, 125, 20);  // entry 2
    EXPECT_EQ(gallery.getSelection(), 2);
    click(gallery, 25, 120, Qt::ShiftModifier);  // entry 5 of the second row
    EXPECT_EQ(gallery.getMultipleSelectionCount(), 4);
    std::vector<int> ids(4);
    gallery.getMultipleSelectionClasses(ids.data());
    EXPECT_EQ(ids, (std::vector<int>{3, 4, 5, 6}));
    click(gallery, 225, 20, Qt::ControlModifier);  // entry 4 toggles off
    EXPECT_EQ(gallery.getMultipleSelectionCount(), 3);
    // Flagged cells are shaded.
    EXPECT_TRUE(pixelIs(gallery.getBitmap(), 160, 90, 0xE8E8E8));

    QSignalSpy doubleClicked(&gallery, &TBeatClassDisplay::OnDblClick);
    // A double click clears the flagged set and emits OnDblClick once.
    QMouseEvent twice(QEvent::MouseButtonDblClick, QPointF(10, 10), QPointF(10, 10), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&gallery, &twice);
    EXPECT_EQ(gallery.getMultipleSelectionCount(), 0);
    EXPECT_EQ(doubleClicked.count(), 1);
}

TEST_F(GalleryTest, KeysMoveTheSelectionAndScroll)
{
    Classes classes(std::vector<int>(23, 1));
    gallery.setBeatClassification(classes.classification.get());
    QSignalSpy selected(&gallery, &TBeatClassDisplay::OnSelectClass);
    // Down moves one row of 5; End reaches entry 22 on row 4 and scrolls to show rows 1 to 4;
    // PageUp goes back 4 rows, 20 entries, to entry 2. Only these four moves emit OnSelectClass.
    press(gallery, Qt::Key_Down);
    EXPECT_EQ(gallery.getSelection(), 5);
    press(gallery, Qt::Key_End);
    EXPECT_EQ(gallery.getSelection(), 22);
    EXPECT_EQ(gallery.getFirstVisibleRow(), 1);
    EXPECT_EQ(gallery.getScrollBar()->value(), 1);
    press(gallery, Qt::Key_PageUp);
    EXPECT_EQ(gallery.getSelection(), 2);
    EXPECT_EQ(gallery.getFirstVisibleRow(), 0);
    press(gallery, Qt::Key_Home);
    EXPECT_EQ(gallery.getSelection(), 0);
    press(gallery, Qt::Key_Left);  // already first: nothing
    EXPECT_EQ(selected.count(), 4);
    // Keypad plus grows the cell from 50 to 60.
    press(gallery, Qt::Key_Plus, Qt::KeypadModifier);
    EXPECT_EQ(gallery.getCellSize(), 60);
}

TEST_F(GalleryTest, TemplatesAreDrawnInTheClassColourInsideTheirCell)
{
    // Class 1 has more beats, so it sits in column 0 and is drawn in black; class 2 is Ventricular
    // and takes the blue set for that name, in column 1.
    Classes classes({4, 2});
    classes.get(2)->setLabel(1, "Bigeminado");
    gallery.setBeatClassification(classes.classification.get());
    gallery.setColorCode("Ventricular", 0x0000FF);
    const QImage& image = gallery.getBitmap();
    // Two leads in a 100-pixel cell: bands of 45 pixels, middles at 27 and 72.
    // The flat part of each template lies on its band's middle line.
    EXPECT_TRUE(pixelIs(image, 10, 27, 0));
    EXPECT_TRUE(pixelIs(image, 10, 72, 0));
    EXPECT_TRUE(pixelIs(image, 60, 27, 0x0000FF));
    EXPECT_FALSE(pixelIs(image, 10, 5, 0));  // the 5-pixel margin stays clear

    // With both leads hidden nothing is drawn, so every pixel stays white.
    gallery.setVisibleChannel(0, false);
    gallery.setVisibleChannel(1, false);
    EXPECT_EQ(countColor(image, 0xFFFFFF), image.width() * image.height());
}

}  // namespace
