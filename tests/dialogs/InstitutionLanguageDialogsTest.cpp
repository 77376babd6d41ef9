/*
 * Drives the letterhead dialog and the language dialog through their widgets with QTest and checks
 * what ends up in the configuration store each one writes to. The Letterheads fixture builds a
 * TFormInstitutionDataConfig over a scratch database from DatabaseHolder. Its ModalAnswerer
 * records message box texts and hands out queued answers, such as the Yes each delete needs. Two
 * tests start a Child process that opens the same folder through its own TVclErgoDatabase and
 * changes the headings there; they then check that the dialog's later saves and a fresh reopen
 * keep those changes. The Languages fixture installs the catalogue translator and clears the
 * program language before each test, so window texts start in their untranslated Spanish.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QImage>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

#include <filesystem>
#include <string>
#include <vector>

#include "../study/ChildProcess.h"
#include "DialogTestSupport.h"
#include "dialogs/CatalogueTranslator.h"
#include "dialogs/TFormInstitutionDataConfig.h"
#include "dialogs/TFormLanguageConfig.h"
#include "platform/MessageCatalogue.h"
#include "support/ProgramLanguageGuard.h"

namespace {

// ---- letterheads ----

class Letterheads : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A QApplication has to exist before any widget is built.
        ensureApplication();
        dialog = std::make_unique<TFormInstitutionDataConfig>(nullptr, holder.db.get());
        answerer.ignore(dialog.get());
    }
    std::string setting(const char* key)
    {
        // v starts empty, so the checks below can compare with "" whatever getConfigString leaves
        // in it.
        std::string v;
        holder.db->getConfigString(key, v);
        return v;
    }
    // Goes through the whole add path: Add opens a blank entry, the fields are filled, and OK
    // stores it. The department is always Cardiología, which the cross-process tests later find in
    // the reopened rows.
    void add(const QString& name, const QString& data, bool sign)
    {
        QTest::mouseClick(dialog->btAdd, Qt::LeftButton);
        dialog->editInstitutionName->setText(name);
        dialog->editDepartment->setText("Cardiología");
        dialog->memoData->setPlainText(data);
        dialog->cbSign->setChecked(sign);
        QTest::mouseClick(dialog->btOK, Qt::LeftButton);
    }
    // Makes a row current the way a click would; the checks that follow show this loads that row's
    // sign choice into cbSign.
    void select(int row) { dialog->lvHeadings->setCurrentItem(dialog->lvHeadings->topLevelItem(row)); }

    DatabaseHolder holder;
    std::unique_ptr<TFormInstitutionDataConfig> dialog;
    ModalAnswerer answerer;
};

TEST_F(Letterheads, AddDefaultEditAndDeleteKeepSettingsAndFileInStep)
{
    dialog->show();
    // With no row chosen yet, Edit and Default start disabled and the name field is blank.
    EXPECT_FALSE(dialog->btEdit->isEnabled());
    EXPECT_FALSE(dialog->btDefault->isEnabled());
    EXPECT_TRUE(dialog->editInstitutionName->text().isEmpty());

    // An empty name is refused when adding.
    QTest::mouseClick(dialog->btAdd, Qt::LeftButton);
    // OK with an empty name is refused. The refusal is the first text the answerer records, and OK
    // stays enabled because the dialog is still in edit mode.
    QTest::mouseClick(dialog->btOK, Qt::LeftButton);
    EXPECT_EQ(answerer.messages.value(0), "Debe ingresar un nombre válido");
    EXPECT_TRUE(dialog->btOK->isEnabled()) << "still editing";
    QTest::mouseClick(dialog->btCancel, Qt::LeftButton);

    // The data text has three lines, and data0 and data1 hold the first two. "Av. 2" is a single
    // line, so the second row's data1 stays empty.
    add("Hospital Norte", "Calle 1\nTel 123\nsobra", true);
    add("Clínica Sur", "Av. 2", false);
    ASSERT_EQ(holder.db->getHeadings().size(), 2u);
    EXPECT_EQ(holder.db->getHeadings()[0].data0, "Calle 1");
    EXPECT_EQ(holder.db->getHeadings()[0].data1, "Tel 123");
    EXPECT_EQ(holder.db->getHeadings()[1].data1, "");
    EXPECT_EQ(setting("institution/name"), "") << "a new letterhead is never the default";

    select(0);
    EXPECT_TRUE(dialog->cbSign->isChecked());
    select(1);
    EXPECT_FALSE(dialog->cbSign->isChecked());
    // Default copies the current row into the institution/ settings, for example name "Clínica
    // Sur" and data[0] "Av. 2", and marks only that row as selected.
    QTest::mouseClick(dialog->btDefault, Qt::LeftButton);
    EXPECT_EQ(setting("institution/name"), "Clínica Sur");
    EXPECT_EQ(setting("institution/data[0]"), "Av. 2");
    EXPECT_EQ(holder.db->getHeadings()[1].selected, "true");
    EXPECT_EQ(holder.db->getHeadings()[0].selected, "false");

    // An empty name is refused on edit too, and nothing changes.
    answerer.messages.clear();
    QTest::mouseClick(dialog->btEdit, Qt::LeftButton);
    dialog->editInstitutionName->clear();
    QTest::mouseClick(dialog->btOK, Qt::LeftButton);
    EXPECT_EQ(answerer.messages.value(0), "Debe ingresar un nombre válido");
    EXPECT_EQ(setting("institution/name"), "Clínica Sur");
    EXPECT_EQ(holder.db->getHeadings()[1].name, "Clínica Sur");
    // The edit is still open after the refusal, so a valid name saved now renames both the row and
    // the default's copied name setting.
    dialog->editInstitutionName->setText("Clínica Sur SA");
    QTest::mouseClick(dialog->btOK, Qt::LeftButton);
    EXPECT_EQ(setting("institution/name"), "Clínica Sur SA");

    // Deleting another row leaves the settings; deleting the default clears them.
    select(0);
    // Each delete asks for confirmation; the queued Yes answers that box.
    answerer.answers.push_back(QMessageBox::Yes);
    QTest::mouseClick(dialog->btDel, Qt::LeftButton);
    // Row 0 was Hospital Norte, which is not the default, so the settings stay as they were.
    EXPECT_EQ(setting("institution/name"), "Clínica Sur SA");
    // After that delete, Clínica Sur SA moves up to row 0.
    select(0);
    answerer.answers.push_back(QMessageBox::Yes);
    QTest::mouseClick(dialog->btDel, Qt::LeftButton);
    EXPECT_EQ(setting("institution/name"), "");
    // Clearing the default also resets printSign to "0".
    EXPECT_EQ(setting("institution/printSign"), "0");
    EXPECT_TRUE(holder.db->getHeadings().empty());
}

// Another process adds a letterhead while the dialog is open: the dialog's
// next saves keep it, and it is listed from the first of them on.
TEST_F(Letterheads, ALetterheadAnotherProcessAddedStaysThroughTheDialogsSaves)
{
    dialog->show();
    add("Hospital Norte", "Calle 1", false);
    add("Clínica Sur", "Av. 2", false);
    // The child opens the same database folder independently and appends a third heading. It
    // returns "done" only after saving, so the parent carries on only once the row is on disk.
    Child other([this] {
        TVclErgoDatabase base(holder.folder().string());
        HeadingData h;
        h.name = "Sanatorio Este";
        h.printSign = "false";
        h.selected = "false";
        base.getHeadings().push_back(h);
        base.saveHeadings();
        return std::string("done");
    });
    other.start();
    ASSERT_EQ(other.answer(), "done");
    other.end();

    // This edit is the dialog's first save after the other process wrote. The list must show three
    // rows from here on, and the saved file must still hold Sanatorio Este.
    select(0);
    QTest::mouseClick(dialog->btEdit, Qt::LeftButton);
    dialog->editDepartment->setText("Guardia");
    QTest::mouseClick(dialog->btOK, Qt::LeftButton);
    ASSERT_EQ(dialog->lvHeadings->topLevelItemCount(), 3);
    select(1);
    QTest::mouseClick(dialog->btDefault, Qt::LeftButton);
    EXPECT_EQ(setting("institution/name"), "Clínica Sur");

    // Reopening reads the file afresh, so the rows show everything the saves left there. That is
    // the edited department, the chosen default, and the other process's row with an empty
    // department.
    holder.reopen();
    std::vector<std::string> names;
    for (const HeadingData& h : holder.db->getHeadings())
        names.push_back(h.name + "/" + h.department + "/" + h.selected);
    EXPECT_EQ(names, (std::vector<std::string>{"Hospital Norte/Guardia/false", "Clínica Sur/Cardiología/true",
                                               "Sanatorio Este//false"}));
}

// Another process chooses another default and changes a letterhead after
// the dialog was closed: the dialog opened again shows both as stored, the
// new default alone in bold.
TEST_F(Letterheads, ADefaultAnotherProcessChoseIsShownWhenTheDialogOpensAgain)
{
    dialog->show();
    add("Hospital Norte", "Calle 1", false);
    add("Clínica Sur", "Av. 2", false);
    select(0);
    QTest::mouseClick(dialog->btDefault, Qt::LeftButton);
    // Close only hides the dialog, so the show() below reopens the same object.
    QTest::mouseClick(dialog->btClose, Qt::LeftButton);
    ASSERT_FALSE(dialog->isVisible());

    // While the dialog is hidden, the child moves the default to Clínica Sur and changes Norte's
    // department.
    Child other([this] {
        TVclErgoDatabase base(holder.folder().string());
        for (HeadingData& h : base.getHeadings()) {
            h.selected = h.name == "Clínica Sur" ? "true" : "false";
            if (h.name == "Hospital Norte")
                h.department = "Guardia";
        }
        base.saveHeadings();
        return std::string("done");
    });
    other.start();
    ASSERT_EQ(other.answer(), "done");
    other.end();

    // On showing again, the list must reflect the stored rows, with the new default drawn in bold.
    dialog->show();
    ASSERT_EQ(dialog->lvHeadings->topLevelItemCount(), 2);
    const QTreeWidgetItem* norte = dialog->lvHeadings->topLevelItem(0);
    const QTreeWidgetItem* sur = dialog->lvHeadings->topLevelItem(1);
    EXPECT_EQ(norte->text(0), "Hospital Norte");
    EXPECT_EQ(norte->text(1), "Guardia");
    EXPECT_FALSE(norte->font(0).bold());
    EXPECT_EQ(sur->text(0), "Clínica Sur");
    EXPECT_TRUE(sur->font(0).bold());
    // The grabbed window is saved under the build folder so this state can be checked by eye.
    const std::filesystem::path pictures = std::filesystem::path(ECG_BINARY_DIR) / "dialogs-pictures";
    std::filesystem::create_directories(pictures);
    EXPECT_TRUE(dialog->grab().save(
        QString::fromStdString((pictures / "letterheads-default-chosen-elsewhere.png").string())));

    // A change made here after it keeps the other process's choice.
    select(0);
    QTest::mouseClick(dialog->btEdit, Qt::LeftButton);
    dialog->memoData->setPlainText("Calle 3");
    QTest::mouseClick(dialog->btOK, Qt::LeftButton);
    // Reopening after the edit shows that the dialog's save kept Sur as the default and Norte's
    // new department.
    holder.reopen();
    std::vector<std::string> names;
    for (const HeadingData& h : holder.db->getHeadings())
        names.push_back(h.name + "/" + h.department + "/" + h.data0 + "/" + h.selected);
    EXPECT_EQ(names, (std::vector<std::string>{"Hospital Norte/Guardia/Calle 3/false", "Clínica Sur/Cardiología/Av. 2/true"}));
}

TEST_F(Letterheads, PicturePreviewFollowsTheFile)
{
    const std::string logo = (holder.env.root() / "logo.png").string();
    QImage image(100, 100, QImage::Format_RGB32);
    image.fill(Qt::darkBlue);
    ASSERT_TRUE(image.save(QString::fromStdString(logo)));
    // choosePicture is replaced so that no file dialog opens; it returns the path of the image
    // just written.
    dialog->choosePicture = [&](QWidget*, const QString&) { return QString::fromStdString(logo); };
    dialog->show();
    QTest::mouseClick(dialog->btAdd, Qt::LeftButton);
    dialog->editInstitutionName->setText("Con logo");
    // Button1 picks the logo: its path goes into editLogo, and the preview shows because the file
    // loads.
    QTest::mouseClick(dialog->Button1, Qt::LeftButton);
    EXPECT_EQ(dialog->editLogo->text().toStdString(), logo);
    EXPECT_TRUE(dialog->imgLogo->isVisible());
    // A path to a file that does not exist still goes into editSign, but the sign preview stays
    // hidden.
    dialog->choosePicture = [](QWidget*, const QString&) { return QString("/no/such/picture.png"); };
    QTest::mouseClick(dialog->Button2, Qt::LeftButton);
    EXPECT_FALSE(dialog->imgSign->isVisible());
    EXPECT_EQ(dialog->editSign->text(), "/no/such/picture.png");
}

// ---- languages ----

class Languages : public ::testing::Test {
protected:
    void SetUp() override
    {
        ensureApplication();
        // The translator is installed and the program language set to the empty code before each
        // test, so windows begin in untranslated Spanish.
        CatalogueTranslator::install();
        // Catalogues are read from the locale folder in the build tree.
        MessageCatalogue::instance().setLocaleFolder(ECG_BINARY_DIR "/locale");
        CatalogueTranslator::setProgramLanguage("");
    }
    std::string setting(const char* key)
    {
        std::string v;
        holder.db->getConfigString(key, v);
        return v;
    }
    // A linear search that returns -1 when the code is absent. The ASSERT_GT checks below also
    // rule out index 0, which is the system-default item.
    static int indexOf(const std::vector<std::string>& codes, const std::string& code)
    {
        for (std::size_t i = 0; i < codes.size(); ++i)
            if (codes[i] == code)
                return static_cast<int>(i);
        return -1;
    }

    // Declared first, so it is constructed before the database and answerer and destroyed after
    // them.
    ProgramLanguageGuard language;
    DatabaseHolder holder;
    ModalAnswerer answerer;
};

TEST_F(Languages, ProgramAndReportLanguagesChosenIndependently)
{
    // "PT" in upper case checks that matching ignores case. "xx" has no catalogue, so the report
    // combo falls back to index 0.
    holder.db->setConfigString("language/application", "PT");
    holder.db->setConfigString("language/report", "xx");
    TFormLanguageConfig dialog(nullptr, holder.db.get());
    const int en = indexOf(dialog.reportCodes, "en");
    const int pt = indexOf(dialog.appCodes, "pt");
    ASSERT_GT(en, 0);
    ASSERT_GT(pt, 0);
    // Entry 0 of the program list carries the empty code, shown as the system default.
    EXPECT_EQ(dialog.appCodes[0], "");
    dialog.show();
    EXPECT_EQ(dialog.cbAppLanguage->currentIndex(), pt) << "codes compare without case";
    EXPECT_EQ(dialog.cbReportLanguage->currentIndex(), 0) << "a code with no catalogue";
    EXPECT_EQ(dialog.cbAppLanguage->itemText(0), "(Predeterminado del sistema)");

    // Cancel leaves both settings.
    dialog.cbAppLanguage->setCurrentIndex(0);
    // Cancel discards the combo change, so the stored program setting stays "PT".
    QTest::mouseClick(dialog.btCancel, Qt::LeftButton);
    EXPECT_EQ(setting("language/application"), "PT");

    // Program Spanish (system item), report English.
    dialog.show();
    // Picks "es" if it is listed past index 0, otherwise the system item; the check below accepts
    // either stored value.
    dialog.cbAppLanguage->setCurrentIndex(indexOf(dialog.appCodes, "es") > 0 ? indexOf(dialog.appCodes, "es") : 0);
    dialog.cbReportLanguage->setCurrentIndex(en);
    QTest::mouseClick(dialog.btOK, Qt::LeftButton);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(setting("language/report"), "en");
    const std::string app = setting("language/application");
    EXPECT_TRUE(app.empty() || app == "es");

    // A report prepared now is in English while the windows stay Spanish.
    EXPECT_EQ(translateReportText("Edad", setting("language/report")), "Age");
    EXPECT_EQ(dialog.btCancel->text(), "Cancelar");

    // Switching the program language retranslates a window; the report
    // language stays what it was.
    CatalogueTranslator::setProgramLanguage("en");
    dialog.show();
    EXPECT_EQ(dialog.btCancel->text(), "Cancel");
    // Item 0 is compared with the catalogue's own translation, so the check holds whatever English
    // wording the catalogue uses.
    EXPECT_EQ(dialog.cbAppLanguage->itemText(0).toStdString(),
              MessageCatalogue::instance().translate("default", "(Predeterminado del sistema)"));
    EXPECT_EQ(setting("language/report"), "en");
    dialog.hide();
}

} // namespace
