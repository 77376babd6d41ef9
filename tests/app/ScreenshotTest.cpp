/*
 * Saves pictures of the program's windows, one PNG per window and language, into a folder under
 * the build directory, and checks that dates and Qt's standard buttons and dialogs follow the
 * language set with CatalogueTranslator::setProgramLanguage. Each pass of a loop sets the language
 * first and only then creates the windows it shows and grabs. save() pumps pending events before
 * grabbing, so a window that was just shown has been laid out and painted.
 */
#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QTest>

#include "MainFormTestSupport.h"
#include "app/Startup.h"
#include "app/TAboutBox.h"
#include "dialogs/TFormStudyData.h"
#include "dialogs/TFormPreStudyDialog.h"
#include "dialogs/TFormScreenRes.h"

namespace {

// Pictures of the program's windows for a person to look at, in Spanish and
// English: build/app-pictures/.
class ScreenshotTest : public AppTest {
protected:
    static QString folder()
    {
        const QString path = QStringLiteral(ECG_BINARY_DIR "/app-pictures");
        // mkpath succeeds when the folder already exists, so calling it on every save is harmless.
        QDir().mkpath(path);
        return path;
    }
    static void save(QWidget& window, const QString& name)
    {
        // Lets show() and resize() take effect before grab() paints the widget into a pixmap.
        QApplication::processEvents();
        const QImage picture = window.grab().toImage();
        // A failed ASSERT here returns only from save(), not from the calling test, so the test
        // goes on to its next window.
        ASSERT_FALSE(picture.isNull());
        ASSERT_TRUE(picture.save(folder() + "/" + name));
    }
};

TEST_F(ScreenshotTest, MainWindowWithItsStartPageAndTheSmallWindows)
{
    for (const char* language : {"es", "en", "pt"}) {
        CatalogueTranslator::setProgramLanguage(language);
        TMainForm form;
        form.resize(1280, 800);
        form.show();
        // Gives the 1280x800 main window time to finish its layout beyond the single
        // processEvents() in save().
        QTest::qWait(50);
        save(form, QString("main-window-%1.png").arg(language));

        TAboutBox about;
        about.show();
        save(about, QString("about-box-%1.png").arg(language));
        TFormScreenRes warning(nullptr, QSize(1024, 576));
        warning.show();
        save(warning, QString("screen-resolution-%1.png").arg(language));
        TFormPreStudyDialog preStudy;
        preStudy.setDevices({"KORIN ECG 0012", "KORIN ECG 0047"});
        preStudy.show();
        save(preStudy, QString("pre-study-%1.png").arg(language));
    }
}

// With the program in one language, every window shows that language only:
// its own texts, its dates, and the standard buttons and dialogs that Qt
// draws. The program is built as start-up builds it.
TEST_F(ScreenshotTest, DatesAndQtsOwnDialogsFollowTheProgramLanguage)
{
    struct Case {
        const char* language;
        const char* date;
        const char* yes;
        const char* no;
        const char* saveAs;
        const char* cancel;
    };
    const Case cases[] = {
        {"es", "14/12/26", "&Sí", "&No", "Guardar como", "Cancelar"},
        {"en", "12/14/26", "&Yes", "&No", "Save As", "Cancel"},
        {"pt", "14/12/2026", "&Sim", "&Não", "Salvar como", "Cancelar"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.language);
        CatalogueTranslator::setProgramLanguage(c.language);
        // For 14 December 2026 the short date is 14/12/26 in es, 12/14/26 in en and 14/12/2026 in
        // pt, matching the table above.
        EXPECT_EQ(QLocale().toString(QDate(2026, 12, 14), QLocale::ShortFormat).toStdString(), c.date);

        QMessageBox question(QMessageBox::Question, QStringLiteral("Heltrix ECG Portátil"),
                             QCoreApplication::translate("TMainForm", "Datos del estudio"),
                             QMessageBox::Yes | QMessageBox::No);
        EXPECT_EQ(question.button(QMessageBox::Yes)->text().toStdString(), c.yes);
        EXPECT_EQ(question.button(QMessageBox::No)->text().toStdString(), c.no);
        question.show();
        save(question, QString("question-%1.png").arg(c.language));
        question.hide();

        QFileDialog saveAs(nullptr);
        // Qt's own widget dialog is drawn rather than the platform's, so its title comes from Qt's
        // translations and it can be grabbed like any widget.
        saveAs.setOption(QFileDialog::DontUseNativeDialog);
        saveAs.setAcceptMode(QFileDialog::AcceptSave);
        saveAs.show();
        EXPECT_EQ(saveAs.windowTitle().toStdString(), c.saveAs);
        save(saveAs, QString("save-as-%1.png").arg(c.language));
        saveAs.hide();

        // Each pass builds the program and tears it down at the end, so the next language gets
        // newly built MainForm and FormStudyData windows.
        buildProgram();
        MainForm->resize(1280, 800);
        MainForm->show();
        // Menu items carry their own picture or none.
        EXPECT_TRUE(MainForm->action("FileNew")->icon().isNull());
        EXPECT_TRUE(MainForm->action("ConfigFilter")->icon().isNull());
        EXPECT_FALSE(MainForm->action("ShowECG")->icon().isNull());
        FormStudyData->newStudy = true;
        FormStudyData->resize(1000, 600);
        FormStudyData->show();
        auto* start = FormStudyData->findChild<QLabel*>("lbStudyDateTime");
        ASSERT_NE(start, nullptr);
        // The label must begin with the study start date in the current locale's short format; its
        // full text is printed on failure.
        EXPECT_TRUE(start->text().startsWith(QLocale().toString(FormStudyData->studyStart().date(), QLocale::ShortFormat)))
            << start->text().toStdString();
        EXPECT_EQ(FormStudyData->findChild<QPushButton*>("btCancel")->text().toStdString(), c.cancel);
        save(*FormStudyData, QString("study-data-%1.png").arg(c.language));
        FormStudyData->hide();
        QMenu* file = MainForm->findChild<QMenu*>("Archivo1");
        ASSERT_NE(file, nullptr);
        // The menu has to be popped up to be visible and grabbable; it is hidden again before
        // teardown.
        file->popup(QPoint(0, 0));
        save(*file, QString("file-menu-%1.png").arg(c.language));
        file->hide();
        tearDownProgram();
    }
    // Puts the program back in Spanish so that tests run afterwards start in that language.
    CatalogueTranslator::setProgramLanguage("es");
}

} // namespace
