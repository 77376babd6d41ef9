/*
 * Drives the protocol editor dialog, its frame and the stage dialog with keystrokes and clicks
 * against a scratch database. The fixture creates the stage dialog first and passes it to the
 * protocol dialog, which opens it when a stage is added or edited. Handlers queued on the
 * ModalAnswerer fill the stage dialog, and waitIdle waits until every queued handler and answer
 * has been used before a test reads results. The tests cover the frame's stage-order rules, entry
 * and display of stage values in a comma-decimal locale, refusal of bad input, renaming, and the
 * save question asked when the type changes over unsaved edits.
 */
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>

#include "DialogTestSupport.h"
#include "dialogs/DecimalText.h"
#include "dialogs/TFormProtocolEdit.h"
#include "dialogs/TFormProtocolStageEdit.h"
#include "dialogs/TFrameProtocolEdit.h"

namespace {

// Finds a widget by object name and records a non-fatal failure naming it when none is found,
// returning whatever was found.
template <typename T>
T* child(QWidget* w, const char* name)
{
    T* found = w->findChild<T*>(name);
    EXPECT_NE(found, nullptr) << name;
    return found;
}

// Clears the field with select-all and Backspace, then types the new text with real key events, so
// the field's own key handling applies.
void retype(QLineEdit* edit, const QString& text)
{
    edit->setFocus();
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Backspace);
    edit->setCursorPosition(0);
    QTest::keyClicks(edit, text);
}

// Fills the stage dialog as an operator does and presses OK.
struct StageEntry {
    int phase = 0;
    QString duration = "0100";
    QString speed;
    QString incline;
    QString workload;
    QString comment;
};

// Captures the entry by value because the handler runs later, when the stage dialog opens.
std::function<void(QDialog*)> enterStage(StageEntry e)
{
    return [e](QDialog* d) {
        child<QRadioButton>(d, QString("rgPhase%1").arg(e.phase).toUtf8().constData())->click();
        auto* duration = child<QLineEdit>(d, "edDuration");
        // Unlike retype, the duration is typed from the start of the field without clearing it
        // first.
        duration->setFocus();
        duration->selectAll();
        duration->home(false);
        QTest::keyClicks(duration, e.duration);
        if (!e.speed.isNull())
            retype(child<QLineEdit>(d, "edSpeed"), e.speed);
        if (!e.incline.isNull())
            retype(child<QLineEdit>(d, "edIncline"), e.incline);
        if (!e.workload.isNull())
            retype(child<QLineEdit>(d, "edWorkload"), e.workload);
        if (!e.comment.isNull())
            retype(child<QLineEdit>(d, "edComment"), e.comment);
        QTest::mouseClick(child<QPushButton>(d, "btOK"), Qt::LeftButton);
    };
}

class ProtocolEditorTest : public ::testing::Test {
protected:
    // The stage dialog is created before the protocol dialog, which is given a pointer to it.
    void SetUp() override
    {
        stageDialog = std::make_unique<TFormProtocolStageEdit>(holder.db.get());
        dialog = std::make_unique<TFormProtocolEdit>(holder.db.get(), stageDialog.get());
        answerer.ignore(dialog.get());
        dialog->show();
        frame = dialog->frame();
    }

    // Chooses an entry of a combo with the keyboard, as the operator does.
    static void choose(QComboBox* combo, int index)
    {
        // One key press per choice, so the choice is made once.
        combo->setFocus();
        // The first and last entries are reached with Home or End. Any other entry is reached step
        // by step from the current one, for example Down twice to go from 0 to 2.
        if (index == 0)
            QTest::keyClick(combo, Qt::Key_Home);
        else if (index == combo->count() - 1)
            QTest::keyClick(combo, Qt::Key_End);
        else
            for (int i = combo->currentIndex(); i != index; i += i < index ? 1 : -1)
                QTest::keyClick(combo, i < index ? Qt::Key_Down : Qt::Key_Up);
    }

    void waitIdle()
    {
        // Waits up to three seconds for both queues to drain.
        EXPECT_TRUE(QTest::qWaitFor([&] { return answerer.dialogHandlers.empty() && answerer.answers.empty(); }, 3000));
    }

    // The column layout depends on the protocol type; type 3 shows the comment in column 3.
    QStringList row(int r) const
    {
        QStringList cells;
        auto* list = dialog->findChild<QTreeWidget*>("lvStages");
        for (int c = 0; c < list->columnCount(); ++c)
            cells << list->topLevelItem(r)->text(c);
        return cells;
    }

    void click(const char* name) { QTest::mouseClick(child<QToolButton>(dialog.get(), name), Qt::LeftButton); }

    DatabaseHolder holder;
    ModalAnswerer answerer;
    std::unique_ptr<TFormProtocolStageEdit> stageDialog;
    std::unique_ptr<TFormProtocolEdit> dialog;
    TFrameProtocolEdit* frame = nullptr;
};

TEST_F(ProtocolEditorTest, StageOrderRules)
{
    using P = StagePhase;
    struct Case {
        int type;
        std::vector<P> phases;
        bool valid;
    };
    // For types 0 and 1 the cases expect a REST first and a RECOVERY at the end, with no EXERCISE
    // after a RECOVERY; {REST, RECOVERY} with no exercise is accepted, and an empty list is
    // refused. Types 2 and 3 accept a single REST, which type 0 refuses.
    const Case cases[] = {
        {3, {P::REST}, true},
        {2, {P::REST}, true},
        {0, {P::REST}, false},
        {0, {P::REST, P::REST, P::EXERCISE, P::RECOVERY}, true},
        {0, {P::REST, P::RECOVERY}, true},
        {0, {P::REST, P::EXERCISE}, false},
        {0, {P::REST, P::EXERCISE, P::RECOVERY, P::EXERCISE}, false},
        {1, {P::EXERCISE, P::RECOVERY}, false},
        {1, {}, false},
        {1, {P::REST, P::REST}, false},
        {1, {P::REST, P::EXERCISE, P::EXERCISE, P::RECOVERY, P::RECOVERY}, true},
    };
    for (const Case& c : cases) {
        frame->currentType = c.type;
        frame->protocol.clearStages();
        for (P p : c.phases)
            frame->protocol.insertStage(frame->protocol.getStageCount()).setPhase(p);
        EXPECT_EQ(frame->isValidProtocol(), c.valid) << "type " << c.type << ", " << c.phases.size() << " stages";
    }
}

TEST_F(ProtocolEditorTest, NewTreadmillProtocolIsStoredAndReadBack)
{
    LocaleGuard locale("es_AR");
    choose(frame->typeList(), 0);
    EXPECT_EQ(frame->typeList()->currentIndex(), 0);
    // Balke-Ware is expected as the first protocol of type 0 in the scratch database.
    EXPECT_EQ(frame->protocolList()->currentText(), "Balke-Ware");

    click("btNewProtocol");
    auto* name = child<QLineEdit>(dialog.get(), "edProtocolName");
    EXPECT_EQ(name->text(), "Protocolo nuevo");
    retype(name, "Caminata");

    StageEntry rest{0, "0059", "0", "0", {}, "Basal"};
    // The speed is typed with a comma and the incline with a point; both rows show a comma in
    // es_AR.
    StageEntry walk{1, "0809", "5,4", "2.5", {}, "Dosis 2"};
    StageEntry recovery{2, "6500", "1.5", "0", {}, {}};
    for (const StageEntry& e : {rest, walk, recovery}) {
        // Each stage is added with no row selected.
        dialog->findChild<QTreeWidget*>("lvStages")->clearSelection();
        answerer.dialogHandlers.push_back(enterStage(e));
        click("btAddStage");
        waitIdle();
    }
    ASSERT_EQ(frame->protocol.getStageCount(), 3);
    EXPECT_EQ(row(0), QStringList({"1", "1º Reposo", "00:59", "0,0 km/h", "0,0 %", "Basal", "No"}));
    EXPECT_EQ(row(1), QStringList({"2", "1º Esfuerzo", "08:09", "5,4 km/h", "2,5 %", "Dosis 2", "No"}));
    EXPECT_EQ(row(2)[2], "65:00");
    EXPECT_TRUE(frame->modified);

    click("btSaveProtocol");
    EXPECT_FALSE(frame->modified);
    EXPECT_TRUE(answerer.messages.isEmpty()) << answerer.messages.join("|").toStdString();

    holder.reopen();
    TErgoProtocol stored;
    ASSERT_TRUE(holder.db->getProtocol("Caminata", stored));
    EXPECT_EQ(stored.getType(), ProtocolType::TREADMILL);
    ASSERT_EQ(stored.getStageCount(), 3);
    EXPECT_EQ(stored.getStage(0).getDuration(), 59.0);
    // "0809" is stored as 489 s and "6500" as 3900 s.
    EXPECT_EQ(stored.getStage(1).getDuration(), 489.0);
    EXPECT_EQ(stored.getStage(2).getDuration(), 3900.0);
    EXPECT_DOUBLE_EQ(stored.getStage(1).getParameter("speed", "km/h"), 5.4);
    EXPECT_DOUBLE_EQ(stored.getStage(1).getParameter("incline", "%"), 2.5);
    EXPECT_EQ(stored.getStage(1).getPhase(), StagePhase::EXERCISE);
    EXPECT_EQ(stored.getStage(1).getComment(), "Dosis 2");
    EXPECT_TRUE(stored.getStage(1).getTakeBP());
}

TEST_F(ProtocolEditorTest, EditingAStageShowsItsValuesAndKeepsThemOnOK)
{
    // The shown number must read back as itself in a comma locale: a speed
    // of 5.4 km/h shown as "5,4" must not come back as 5.
    LocaleGuard locale("es_AR");
    choose(frame->typeList(), 0);
    const QString protocol = frame->protocolList()->currentText();
    const double before = frame->protocol.getStage(1).getParameter("speed", "km/h");
    auto* list = dialog->findChild<QTreeWidget*>("lvStages");
    list->setCurrentItem(list->topLevelItem(1));
    QString shownSpeed, shownDuration;
    answerer.dialogHandlers.push_back([&](QDialog* d) {
        shownSpeed = child<QLineEdit>(d, "edSpeed")->text();
        shownDuration = child<QLineEdit>(d, "edDuration")->text();
        QTest::mouseClick(child<QPushButton>(d, "btOK"), Qt::LeftButton);
    });
    click("btEditStage");
    waitIdle();
    EXPECT_EQ(shownSpeed, formatDecimal1(before));
    EXPECT_TRUE(shownSpeed.contains(',')) << shownSpeed.toStdString();
    EXPECT_NEAR(frame->protocol.getStage(1).getParameter("speed", "km/h"), before, 0.05);
    EXPECT_EQ(shownDuration.size(), 5);
}

TEST_F(ProtocolEditorTest, StageDialogRefusesBadValuesAndStaysOpen)
{
    struct Case {
        const char* duration;
        const char* speed;
        const char* message; // nullptr: accepted
        double seconds;
        double value;
    };
    // "0160" is refused because its seconds part reads 60; "0000" is refused as zero length. Both
    // "5,4" and "5.4" must give 5.4 in either locale.
    const Case cases[] = {
        {"0160", "1", "Debe ingresar un valor válido para la duración", 0, 0},
        {"0000", "1", "Debe ingresar un valor válido para la duración", 0, 0},
        {"0809", "", "Debe ingresar un valor válido para la velocidad", 0, 0},
        {"0809", "-1", "Debe ingresar un valor válido para la velocidad", 0, 0},
        {"0809", "rapido", "Debe ingresar un valor válido para la velocidad", 0, 0},
        {"0809", "5,4", nullptr, 489, 5.4},
        {"0809", "5.4", nullptr, 489, 5.4},
        {"0059", "12", nullptr, 59, 12},
    };
    for (const char* localeName : {"es_AR", "en_US"}) {
        LocaleGuard locale(localeName);
        for (const Case& c : cases) {
            TFormProtocolStageEdit d(holder.db.get());
            answerer.ignore(&d);
            // Type 0 with showStepConfig before show sets up the treadmill fields that the cases
            // fill.
            d.protocolType = 0;
            d.showStepConfig();
            d.show();
            auto* duration = child<QLineEdit>(&d, "edDuration");
            duration->setFocus();
            duration->selectAll();
            duration->home(false);
            QTest::keyClicks(duration, c.duration);
            retype(child<QLineEdit>(&d, "edSpeed"), c.speed);
            // Cleared just before OK, so only the message from this click is compared.
            answerer.messages.clear();
            QTest::mouseClick(child<QPushButton>(&d, "btOK"), Qt::LeftButton);
            if (c.message) {
                EXPECT_TRUE(d.isVisible()) << c.duration << " " << c.speed;
                EXPECT_EQ(answerer.messages, QStringList({QString::fromUtf8(c.message)}))
                    << c.duration << " " << c.speed << " in " << localeName;
            } else {
                EXPECT_FALSE(d.isVisible());
                EXPECT_EQ(d.result(), QDialog::Accepted);
                EXPECT_EQ(d.duration, c.seconds);
                EXPECT_DOUBLE_EQ(d.speed, c.value) << c.speed << " in " << localeName;
            }
        }
    }
}

TEST_F(ProtocolEditorTest, RenamingASavedProtocolKeepsBothNames)
{
    choose(frame->typeList(), 1);
    const QString original = frame->protocolList()->currentText();
    ASSERT_FALSE(original.isEmpty());
    // Renaming a saved protocol marks it modified. Saving stores the new name while the old one
    // stays in the database.
    retype(child<QLineEdit>(dialog.get(), "edProtocolName"), "Copia de prueba");
    EXPECT_TRUE(frame->modified);
    click("btSaveProtocol");
    TErgoProtocol p;
    EXPECT_TRUE(holder.db->getProtocol(original.toStdString(), p));
    EXPECT_TRUE(holder.db->getProtocol("Copia de prueba", p));
    EXPECT_EQ(frame->protocolList()->currentText(), "Copia de prueba");
}

TEST_F(ProtocolEditorTest, InvalidOrderIsRefusedAndNothingStored)
{
    choose(frame->typeList(), 0);
    click("btNewProtocol");
    retype(child<QLineEdit>(dialog.get(), "edProtocolName"), "Sin recuperacion");
    // Only REST and EXERCISE, with no RECOVERY, which StageOrderRules expects to be refused for
    // type 0.
    answerer.dialogHandlers.push_back(enterStage({0, "0100", "0", "0", {}, {}}));
    click("btAddStage");
    waitIdle();
    dialog->findChild<QTreeWidget*>("lvStages")->clearSelection();
    answerer.dialogHandlers.push_back(enterStage({1, "0300", "4", "10", {}, {}}));
    click("btAddStage");
    waitIdle();
    click("btSaveProtocol");
    ASSERT_EQ(answerer.messages.size(), 1);
    EXPECT_TRUE(answerer.messages[0].startsWith("El protocolo no es válido."));
    EXPECT_TRUE(frame->modified);
    TErgoProtocol p;
    EXPECT_FALSE(holder.db->getProtocol("Sin recuperacion", p));
}

TEST_F(ProtocolEditorTest, CancellingTheSaveQuestionKeepsTypeAndChanges)
{
    choose(frame->typeList(), 0);
    auto* list = dialog->findChild<QTreeWidget*>("lvStages");
    const int stages = frame->protocol.getStageCount();
    // Deleting the last stage marks the protocol modified, so changing type must ask first.
    list->setCurrentItem(list->topLevelItem(stages - 1));
    click("btDeleteStage");
    EXPECT_TRUE(frame->modified);

    // Cancel is queued before the type change that raises the save question.
    answerer.answers.push_back(QMessageBox::Cancel);
    choose(frame->typeList(), 3);
    waitIdle();
    ASSERT_EQ(answerer.messages.size(), 1);
    EXPECT_TRUE(answerer.messages[0].startsWith("¿Desea guardar los cambios realizados en el protocolo"));
    EXPECT_EQ(frame->typeList()->currentIndex(), 0);
    EXPECT_EQ(frame->protocol.getStageCount(), stages - 1);
    EXPECT_TRUE(frame->modified);

    // No drops the changes and the type changes.
    answerer.answers.push_back(QMessageBox::No);
    choose(frame->typeList(), 3);
    waitIdle();
    EXPECT_EQ(frame->typeList()->currentIndex(), 3);
    EXPECT_FALSE(frame->modified);
    EXPECT_EQ(frame->protocolList()->currentText(), "Dipiridamol");
    EXPECT_EQ(row(1)[3], "Dosis 1");
}

TEST_F(ProtocolEditorTest, OkWritesTheConfirmedProtocol)
{
    choose(frame->typeList(), 3);
    QTest::mouseClick(child<QPushButton>(dialog.get(), "btOK"), Qt::LeftButton);
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    std::string name, type;
    holder.db->getConfigString("protocol/name", name);
    holder.db->getConfigString("protocol/type", type);
    EXPECT_EQ(name, "Dipiridamol");
    // The type is stored as the combo index in text.
    EXPECT_EQ(type, "3");
}

} // namespace
