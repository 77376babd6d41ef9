/*
 * Drives the patient list and patient data dialogs, the reference-table editor and several
 * settings dialogs with simulated clicks and keystrokes against a scratch database, then checks
 * what was stored. Each fixture builds its dialogs in SetUp over a DatabaseHolder and a
 * ModalAnswerer. The answerer's queued dialogHandlers and answers respond to the modal dialogs and
 * message boxes the code under test opens, and its messages list collects the texts shown. A
 * handler or answer must therefore be queued before the click that opens its dialog. Some tests
 * reopen the database to show that a value reached the files, and one changes PATIENTS from a
 * child process while a dialog is open.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QGroupBox>
#include <QImage>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>

#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "../study/ChildProcess.h"
#include "DialogTestSupport.h"
#include "dialogs/ConfigDialogs.h"
#include "dialogs/TFormAuxConfig.h"
#include "dialogs/TFormPatientData.h"
#include "dialogs/TFormPatientList.h"
#include "study/FixedText.h"

namespace {

namespace fs = std::filesystem;

// Gives the inode number of a path. A rewrite that puts a new file in place changes the inode even
// when the bytes match, so equal inodes mean the file was not written again.
ino_t inodeOf(const fs::path& name)
{
    struct stat st {};
    ::stat(name.c_str(), &st);
    return st.st_ino;
}

// ---- patients ----

class PatientDialogs : public ::testing::Test {
protected:
    // The application must exist before any widget is made. The data dialog is created before the
    // list because the list is given a pointer to it. The list is shown and passed to
    // answerer.ignore, and the same three steps are repeated whenever a list is rebuilt.
    void SetUp() override
    {
        ensureApplication();
        data = std::make_unique<TFormPatientData>();
        list = std::make_unique<TFormPatientList>(nullptr, holder.db.get(), data.get());
        list->show();
        answerer.ignore(list.get());
    }
    // Fills the data dialog when it comes up and presses OK.
    void enter(const QString& name, const QString& surname, const QString& hospital, int gender = 1)
    {
        // Captures by value because the handler runs later, inside the click that opens the
        // dialog, after enter has returned. The name goes through real keystrokes; the other
        // fields are set directly. Gender index 1 is what the first test expects to be stored as
        // "M".
        answerer.dialogHandlers.push_back([=](QDialog* d) {
            auto* dialog = static_cast<TFormPatientData*>(d);
            QTest::keyClicks(dialog->edName, name);
            dialog->edSurname->setText(surname);
            dialog->edHospitalID->setText(hospital);
            dialog->cbGender->setCurrentIndex(gender);
            QTest::mouseClick(dialog->btOK, Qt::LeftButton);
        });
    }
    void select(int row) { list->listPatients->setCurrentItem(list->listPatients->topLevelItem(row)); }
    // Column 0 holds ids, column 1 surnames and column 2 names, as the tests read them.
    QStringList column(int c) const
    {
        QStringList texts;
        for (int i = 0; i < list->listPatients->topLevelItemCount(); ++i)
            texts << list->listPatients->topLevelItem(i)->text(c);
        return texts;
    }

    DatabaseHolder holder;
    std::unique_ptr<TFormPatientData> data;
    std::unique_ptr<TFormPatientList> list;
    ModalAnswerer answerer;
};

// Edit and OK start disabled because no row is selected yet.
TEST_F(PatientDialogs, NewPatientsGetDistinctIdsAlsoBesideOtherDialogs)
{
    EXPECT_FALSE(list->btEdit->isEnabled());
    EXPECT_FALSE(list->btOK->isEnabled());
    enter("Ana", "pérez", "HC-1");
    QTest::mouseClick(list->btNew, Qt::LeftButton);
    // A patient entered elsewhere (the study-data dialog) in between.
    TErgoDatabase::PatientData other;
    setField(other.name, "Otro");
    holder.db->addPatient(other);
    enter("Luis", "Pérez", "HC-2");
    QTest::mouseClick(list->btNew, Qt::LeftButton);
    // Three distinct rows show that the list picked up the patient added straight to the database,
    // and that the second patient entered through the dialog did not reuse its id.
    const QStringList ids = column(0);
    ASSERT_EQ(ids.size(), 3);
    EXPECT_EQ(std::set<QString>(ids.begin(), ids.end()).size(), 3u);

    // Stored, also after the database is read again.
    holder.reopen();
    TErgoDatabase::PatientData p;
    // The third row is expected to be the last patient entered through the dialog.
    ASSERT_TRUE(holder.db->findPatient(ids[2].toInt(), p));
    EXPECT_EQ(fieldText(p.surname), "Pérez");
    EXPECT_EQ(fieldText(p.gender), "M");
    EXPECT_EQ(fieldText(p.birthDate), "") << "a birth date left at today is not stored";
}

// A birth date still to come is refused aloud and the dialog stays; the
// date shown at the start, left as it was, keeps the stored text.
TEST_F(PatientDialogs, ModifyRefusesABirthAfterTodayKeepsAnUntouchedDateAndCutsLongTexts)
{
    TErgoDatabase::PatientData p;
    setField(p.name, "Ana");
    // The birth date is stored in the current locale's short form, so the dialog is expected to
    // read it back as 12 March 1950.
    setField(p.birthDate, QLocale().toString(QDate(1950, 3, 12), QLocale::ShortFormat).toStdString());
    holder.db->addPatient(p);
    list->fillList();
    select(0);
    ASSERT_TRUE(list->btEdit->isEnabled());
    // The first handler puts 80 characters into City and tomorrow as the birth date. OK is queued
    // with a zero-delay timer, so the click runs from the dialog's event loop after the handler
    // returns.
    answerer.dialogHandlers.push_back([](QDialog* d) {
        auto* dialog = static_cast<TFormPatientData*>(d);
        EXPECT_EQ(dialog->dtpBirthDate->date(), QDate(1950, 3, 12));
        EXPECT_EQ(dialog->edName->text(), "Ana");
        dialog->edCity->setText(QString(80, QChar(0x00F1)));  // one byte each as stored
        dialog->dtpBirthDate->setDate(QDate::currentDate().addDays(1));
        QTimer::singleShot(0, dialog->btOK, &QPushButton::click);
    });
    // The second handler puts back the original date and confirms, which lets the edit finish.
    answerer.dialogHandlers.push_back([](QDialog* d) {
        auto* dialog = static_cast<TFormPatientData*>(d);
        dialog->dtpBirthDate->setDate(QDate(1950, 3, 12));
        dialog->btOK->click();
    });
    QTest::mouseClick(list->btEdit, Qt::LeftButton);
    // Only the refusal of the future date is expected; the over-long city raises no message.
    EXPECT_EQ(answerer.messages,
              QStringList({QString::fromUtf8("Fecha de nacimiento: la fecha es posterior a la fecha de hoy.")}));
    TErgoDatabase::PatientData back;
    ASSERT_TRUE(holder.db->findPatient(p.id, back));
    EXPECT_EQ(fieldText(back.birthDate), fieldText(p.birthDate));
    // The 80 characters entered are expected to come back cut to 49.
    EXPECT_EQ(QString::fromStdString(fieldText(back.city)), QString(49, QChar(0x00F1)));
}

// Records written by the study-data dialog (full sex word, ISO birth date),
// in the regional short date (with a two-digit year) or in another
// language keep what they hold, as they hold it, when modified here without
// touching it.
TEST_F(PatientDialogs, ModifyReadsEveryStoredFormAndKeepsWhatWasNotTouched)
{
    // Both the locale and the stored regional setting are set to es_AR, so the dialog is expected
    // to show dates as d/M/yyyy.
    LocaleGuard locale("es_AR");
    setRegionalSetting(holder.env, "es_AR.UTF-8");
    struct Case {
        const char* gender;
        int item;
        const char* birth;
    };
    // Each case is a stored sex text, the combo item it should select, and a birth form that must
    // read as 1 February 2010: ISO, a short date with a two-digit year, and a four-digit year.
    // Item -1 means "otro" matches no entry.
    for (const Case& c : {Case{"Femenino", 0, "2010-02-01"}, Case{"Male", 1, "1/2/10"}, Case{"F", 0, "01/02/2010"},
                          Case{"otro", -1, "2010-02-01"}}) {
        TErgoDatabase::PatientData p;
        setField(p.name, "Ana");
        setField(p.gender, c.gender);
        setField(p.birthDate, c.birth);
        holder.db->addPatient(p);
        // The data dialog is run directly as a modification by clearing newPatient and presetting
        // patientData, without going through the list.
        data->newPatient = false;
        data->patientData = p;
        // Captures by reference; the handler runs while exec blocks, so c and data are still
        // alive.
        answerer.dialogHandlers.push_back([&](QDialog*) {
            EXPECT_EQ(data->dtpBirthDate->date(), QDate(2010, 2, 1)) << c.birth;
            EXPECT_EQ(data->dtpBirthDate->text(), "1/2/2010");
            EXPECT_EQ(data->cbGender->currentIndex(), c.item) << c.gender;
            data->edCity->setText("Rosario");
            data->btOK->click();
        });
        ASSERT_EQ(data->exec(), QDialog::Accepted);
        EXPECT_EQ(fieldText(data->patientData.gender), c.gender);
        EXPECT_EQ(fieldText(data->patientData.birthDate), c.birth);
        EXPECT_EQ(fieldText(data->patientData.city), "Rosario");
    }
    // A sex the operator changes is stored as the chosen item.
    data->newPatient = false;
    // patientData still holds the last case ("otro"). Choosing item 1 replaces it with "M".
    answerer.dialogHandlers.push_back([&](QDialog*) {
        data->cbGender->setCurrentIndex(1);
        data->btOK->click();
    });
    ASSERT_EQ(data->exec(), QDialog::Accepted);
    EXPECT_EQ(fieldText(data->patientData.gender), "M");
}

TEST_F(PatientDialogs, SortsDeletesAfterAskingAndChooses)
{
    // The surnames "A" and "a" differ only in case.
    for (const char* surname : {"b", "A", "a", "C", "d", "e", "f", "g", "h", "i"}) {
        TErgoDatabase::PatientData p;
        setField(p.surname, surname);
        holder.db->addPatient(p);
    }
    list->fillList();
    list->listPatientsColumnClick(1);
    const QStringList surnames = column(1);
    // The first two surnames are compared lowercased, so either order of "A" and "a" passes.
    EXPECT_EQ(surnames.mid(0, 2).join("").toLower(), "aa");
    list->listPatientsColumnClick(0);
    const QStringList ids = column(0);
    // Ids are compared as numbers, so a "10" after a "9" counts as ascending.
    for (int i = 1; i < ids.size(); ++i)
        EXPECT_LT(ids[i - 1].toInt(), ids[i].toInt());

    select(0);
    // No keeps all ten rows. The second try answers Yes and removes one.
    answerer.answers.push_back(QMessageBox::No);
    QTest::mouseClick(list->btDelete, Qt::LeftButton);
    EXPECT_EQ(list->listPatients->topLevelItemCount(), 10);
    select(0);
    answerer.answers.push_back(QMessageBox::Yes);
    QTest::mouseClick(list->btDelete, Qt::LeftButton);
    EXPECT_EQ(list->listPatients->topLevelItemCount(), 9);

    select(1);
    const QString id = list->listPatients->topLevelItem(1)->text(0);
    QTest::mouseClick(list->btOK, Qt::LeftButton);
    EXPECT_EQ(list->result(), QDialog::Accepted);
    EXPECT_EQ(QString::number(list->selectedId), id);
}

// While the operator modifies a patient, another program renames it: the
// city the operator changed is stored beside the new name, which stays. A
// patient another program deleted meanwhile is not written back: the
// operator is told so, and PATIENTS stays as it is.
TEST_F(PatientDialogs, ModifyKeepsWhatAnotherProgramChangedMeanwhile)
{
    TErgoDatabase::PatientData p;
    setField(p.name, "Ana");
    setField(p.surname, "Sosa");
    setField(p.city, "Rosario");
    holder.db->addPatient(p);
    list->fillList();
    // Folder and id are copied out first because the child process opens its own database on the
    // same folder.
    const std::string folder = holder.folder().string();
    const int id = p.id;
    // PATIENTS as the other program left it, and its inode: every write
    // puts a new file in its place.
    std::string left;
    ino_t leftFile = 0;
    // Another program's change of the patient, while the data dialog shows it.
    const auto meanwhile = [&](const std::function<std::string(TVclErgoDatabase&)>& change) {
        answerer.dialogHandlers.push_back([&, change](QDialog* d) {
            // The change runs in a separate process with its own TVclErgoDatabase, as another
            // program would, and the test expects its answer to be "done".
            Child other([&] {
                TVclErgoDatabase base(folder);
                return change(base);
            });
            other.start();
            EXPECT_EQ(other.answer(), "done");
            left = ScratchEnvironment::readFile(holder.folder() / "PATIENTS");
            leftFile = inodeOf(holder.folder() / "PATIENTS");
            auto* dialog = static_cast<TFormPatientData*>(d);
            dialog->edCity->setText(QString::fromUtf8("Córdoba"));
            QTest::mouseClick(dialog->btOK, Qt::LeftButton);
        });
        select(0);
        QTest::mouseClick(list->btEdit, Qt::LeftButton);
    };

    // First round: the other program renames the patient. No message is expected, and after a
    // reopen the record should hold the new name, the untouched surname and the operator's city.
    meanwhile([id](TVclErgoDatabase& base) {
        TErgoDatabase::PatientData read;
        if (!base.findPatient(id, read))
            return std::string("no patient");
        TErgoDatabase::PatientData renamed = read;
        setField(renamed.name, "Ana María");
        return std::string(base.updatePatient(read, renamed) ? "done" : "not stored");
    });
    EXPECT_TRUE(answerer.messages.isEmpty()) << answerer.messages.join("\n").toStdString();
    EXPECT_EQ(column(2), QStringList{QString::fromUtf8("Ana María")});
    holder.reopen();
    TErgoDatabase::PatientData stored;
    ASSERT_TRUE(holder.db->findPatient(id, stored));
    EXPECT_EQ(fieldText(stored.name), "Ana María");
    EXPECT_EQ(fieldText(stored.surname), "Sosa");
    EXPECT_EQ(fieldText(stored.city), "Córdoba");

    // A fresh list over the same database is shown and handed to the answerer, as in SetUp, for
    // the second round.
    list = std::make_unique<TFormPatientList>(nullptr, holder.db.get(), data.get());
    list->show();
    answerer.ignore(list.get());
    // Second round: the patient is deleted meanwhile. One message naming the id is expected, the
    // list should be empty, and PATIENTS should keep both its bytes and its inode.
    meanwhile([id](TVclErgoDatabase& base) {
        base.deletePatient(id);
        return std::string("done");
    });
    ASSERT_EQ(answerer.messages.size(), 1);
    EXPECT_EQ(answerer.messages.last(),
              QString::fromUtf8("El paciente %1 ya no se encuentra en la base de datos: no se guardó ningún cambio.")
                  .arg(id));
    EXPECT_EQ(list->listPatients->topLevelItemCount(), 0);
    EXPECT_TRUE(ScratchEnvironment::readFile(holder.folder() / "PATIENTS") == left) << "PATIENTS changed";
    EXPECT_EQ(inodeOf(holder.folder() / "PATIENTS"), leftFile) << "PATIENTS written again";

    // The message over the list as it is now.
    QMessageBox box(QMessageBox::Information, QString::fromUtf8("Atención"), answerer.messages.last(), QMessageBox::Ok,
                    list.get());
    box.show();
    QApplication::processEvents();
    // Composes a picture of the message box over the list. The box is centred, so a 600-pixel-wide
    // list and a 300-pixel-wide box place it at x = 150.
    QImage picture = list->grab().toImage();
    {
        // The painter lives in its own scope, so painting ends before the image is saved.
        QPainter painter(&picture);
        const QPixmap shown = box.grab();
        painter.drawPixmap((picture.width() - shown.width()) / 2, (picture.height() - shown.height()) / 2, shown);
    }
    const fs::path pictures = fs::path(ECG_BINARY_DIR) / "dialogs-pictures";
    fs::create_directories(pictures);
    EXPECT_TRUE(picture.save(QString::fromStdString((pictures / "patient-gone.png").string())));
}

// ---- reference tables ----

class ReferenceTable : public ::testing::Test {
protected:
    void SetUp() override
    {
        ensureApplication();
        // The editor works on target, which starts with three items, and writes back to it only on
        // OK.
        editor = std::make_unique<TFormAuxConfig>(nullptr, "Obras sociales", &target);
        editor->show();
    }
    QStringList items() const
    {
        QStringList out;
        for (int i = 0; i < editor->lbAuxTable->count(); ++i)
            out << editor->lbAuxTable->item(i)->text();
        return out;
    }
    std::vector<std::string> target{"OSDE", "Swiss", "PAMI"};
    std::unique_ptr<TFormAuxConfig> editor;
};

TEST_F(ReferenceTable, AddEditMoveDeleteThenOk)
{
    // The first row starts as current.
    EXPECT_EQ(editor->lbAuxTable->currentRow(), 0);
    QTest::mouseClick(editor->btAdd, Qt::LeftButton);
    EXPECT_FALSE(editor->btAdd->isEnabled());
    QTest::keyClicks(editor->edAuxItem, "IOMA");
    QTest::mouseClick(editor->sbCheck, Qt::LeftButton);
    // A confirmed new item is appended and becomes current, at row 3 after the three starting
    // items.
    EXPECT_EQ(editor->lbAuxTable->currentRow(), 3);
    QTest::mouseClick(editor->btAdd, Qt::LeftButton);
    QTest::mouseClick(editor->sbCheck, Qt::LeftButton);  // an empty item is allowed
    EXPECT_EQ(items(), QStringList({"OSDE", "Swiss", "PAMI", "IOMA", ""}));

    editor->lbAuxTable->setCurrentRow(1);
    QTest::mouseClick(editor->btEdit, Qt::LeftButton);
    editor->edAuxItem->setText("Swiss Medical");
    QTest::mouseClick(editor->sbCheck, Qt::LeftButton);
    QTest::mouseClick(editor->SpeedButton1, Qt::LeftButton);
    EXPECT_EQ(items().mid(0, 2), QStringList({"Swiss Medical", "OSDE"}));
    // After moving row 1 up, the current row is still 1.
    EXPECT_EQ(editor->lbAuxTable->currentRow(), 1);
    editor->lbAuxTable->setCurrentRow(0);
    QTest::mouseClick(editor->SpeedButton1, Qt::LeftButton);  // first stays first
    editor->lbAuxTable->setCurrentRow(4);
    QTest::mouseClick(editor->SpeedButton2, Qt::LeftButton);  // last stays last
    // Deletes the empty item left at row 4, which clears the selection.
    QTest::mouseClick(editor->btDelete, Qt::LeftButton);
    EXPECT_TRUE(editor->lbAuxTable->selectedItems().isEmpty());
    QTest::mouseClick(editor->SpeedButton2, Qt::LeftButton);  // nothing selected: nothing moves
    EXPECT_EQ(target.size(), 3u) << "nothing reaches the caller before OK";
    QTest::mouseClick(editor->btOK, Qt::LeftButton);
    // The empty item was deleted, so only four items reach the caller.
    EXPECT_EQ(target, (std::vector<std::string>{"Swiss Medical", "OSDE", "PAMI", "IOMA"}));
}

TEST_F(ReferenceTable, EditWithNothingSelectedWritesNothing)
{
    // Row 0 is current at start, so Delete removes OSDE.
    QTest::mouseClick(editor->btDelete, Qt::LeftButton);  // removes OSDE, selection gone
    EXPECT_FALSE(editor->btEdit->isEnabled());
    // Even driven directly, a confirmed edit with no selected item changes
    // no item and adds none.
    editor->acEditExecute("acAdd");
    editor->editMode = "acEdit";
    editor->edAuxItem->setText("X");
    editor->sbCheckClick();
    EXPECT_EQ(items(), QStringList({"Swiss", "PAMI"}));
    QTest::mouseClick(editor->btCancel, Qt::LeftButton);
    // Cancel discards the earlier delete too, so target keeps all three starting items.
    EXPECT_EQ(target, (std::vector<std::string>{"OSDE", "Swiss", "PAMI"}));
}

// ---- settings dialogs ----

class SettingsDialogs : public ::testing::Test {
protected:
    void SetUp() override { ensureApplication(); }
    std::string value(const char* key)
    {
        // v starts empty and is returned as getConfigString leaves it.
        std::string v;
        holder.db->getConfigString(key, v);
        return v;
    }
    void set(const char* key, const char* v) { holder.db->setConfigString(key, v); }
    // Shows the dialog, lets the test act on it, and closes it.
    template <typename Dialog, typename Body>
    void use(Dialog& dialog, Body body)
    {
        answerer.ignore(&dialog);
        dialog.show();
        // Lets the events queued by show run before the body acts on the dialog.
        QApplication::processEvents();
        body();
        dialog.hide();
    }

    DatabaseHolder holder;
    ModalAnswerer answerer;
};

TEST_F(SettingsDialogs, FilterWritesNotchAndFixesLowPassAt40)
{
    set("filter/lineNotchType", "50hz");
    set("filter/lowPassTypeTreadmill", "25hz");
    set("filter/lowPassTypeErgometer", "AdaptiveGaussian");
    TFormFilterConfig dialog(nullptr, holder.db.get());
    // The mark limits the later searches to trace entries written after this point.
    const std::size_t mark = TraceLog::instance().mark();
    use(dialog, [&] {
        EXPECT_TRUE(dialog.rbNotch50hz->isChecked());
        EXPECT_FALSE(dialog.Panel1->isVisible());
        QTest::mouseClick(dialog.btCancel, Qt::LeftButton);
    });
    // Cancel leaves the stored low-pass value as it was.
    EXPECT_EQ(value("filter/lowPassTypeTreadmill"), "25hz");
    EXPECT_NE(TraceLog::instance().since(mark).find("Click en fFilterConfig.btCancel"), std::string::npos);
    use(dialog, [&] {
        dialog.rbNotch60hz->click();
        QTest::mouseClick(dialog.btOK, Qt::LeftButton);
    });
    EXPECT_EQ(value("filter/lineNotchType"), "60hz");
    // OK writes 40hz for both low-pass keys, whatever they held before (25hz and AdaptiveGaussian
    // here).
    EXPECT_EQ(value("filter/lowPassTypeTreadmill"), "40hz");
    EXPECT_EQ(value("filter/lowPassTypeErgometer"), "40hz");
    EXPECT_NE(TraceLog::instance().since(mark).find("Activo: Notch 60 Hz"), std::string::npos);
}

TEST_F(SettingsDialogs, SourceAndStComparedWithoutCaseAndRefuseNoChoice)
{
    set("adquisition/source", "USBV2");
    set("show/classification", "1");
    TFormSourceConfig source(nullptr, holder.db.get());
    use(source, [&] {
        // The stored "USBV2" selects the USB option although it differs in case.
        EXPECT_TRUE(source.rbUSBPort->isChecked());
        EXPECT_FALSE(source.cbCM5->isVisible());
        QTest::mouseClick(source.btOK, Qt::LeftButton);
    });
    // OK writes the source back in the dialog's own spelling, and writes CM5 as "0" from the
    // hidden checkbox.
    EXPECT_EQ(value("adquisition/source"), "usbV2");
    EXPECT_EQ(value("show/classification"), "1");
    EXPECT_EQ(value("show/CM5"), "0");

    set("process/STCalc", "rubbish");
    TFormSTCalcConfig st(nullptr, holder.db.get());
    use(st, [&] {
        QTest::mouseClick(st.btOK, Qt::LeftButton);
        EXPECT_TRUE(st.isVisible());
        st.rbAuto->click();
        QTest::mouseClick(st.btOK, Qt::LeftButton);
    });
    EXPECT_EQ(answerer.messages, QStringList({"Debe seleccionar un método de cálculo."}));
    EXPECT_EQ(value("process/STCalc"), "auto");
}

TEST_F(SettingsDialogs, WorkingUnitsWarnOfUnknownValuesAndWriteOnlyWhatIsChosen)
{
    set("workingUnits/treadmillSpeed", "furlongs");
    set("workingUnits/ergometerWorkload", "KGM/MIN");
    TFormWorkingUnitsConfig dialog(nullptr, holder.db.get());
    use(dialog, [&] {
        // The warning about the unknown speed comes after show, so the test waits up to five
        // seconds for it.
        EXPECT_TRUE(QTest::qWaitFor([&] { return answerer.messages.size() == 1; }, 5000));
        EXPECT_EQ(answerer.messages[0], "Valor de configuración workingUnits/treadmillSpeed inválido");
        EXPECT_TRUE(dialog.rbWorkloadKGMMIN->isChecked());
        QTest::mouseClick(dialog.btOK, Qt::LeftButton);
    });
    // No speed option was chosen, so the invalid stored text is left as is, while the workload is
    // rewritten in lower case.
    EXPECT_EQ(value("workingUnits/treadmillSpeed"), "furlongs");
    EXPECT_EQ(value("workingUnits/ergometerWorkload"), "kgm/min");
    set("workingUnits/treadmillSpeed", "MPH");
    use(dialog, [&] {
        EXPECT_TRUE(dialog.rbSpeedMPH->isChecked());
        QTest::mouseClick(dialog.btOK, Qt::LeftButton);
    });
    EXPECT_EQ(value("workingUnits/treadmillSpeed"), "mph");
}

} // namespace
