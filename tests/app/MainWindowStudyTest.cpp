#include <gtest/gtest.h>

#include <QAction>
#include <QDir>
#include <QFileDialog>
#include <QTemporaryDir>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMessageBox>
#include <QTextEdit>
#include <QToolButton>
#include <QTreeView>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

#include <memory>

#include "AppTestSupport.h"
#include "MainFormTestSupport.h"
#include "RecordedStudy.h"
#include "app/StudyOpening.h"
#include "app/TFormStudy.h"
#include "app/PhraseLibrary.h"
#include "app/TFrameConclusionView.h"
#include "app/TFrameDataView.h"
#include "app/TFrameECGView.h"
#include "dialogs/CatalogueTranslator.h"
#include "dialogs/TFormOpenStudy.h"
#include "dialogs/TFormStudyData.h"
#include "dialogs/TFrameRichEdit.h"
#include "study/TVclErgoDatabase.h"

namespace {

// The main window with the study review plugged into its actions, and a
// stored study recorded from the first minute of record 119.
class MainWindowStudyTest : public AppTest {
protected:
    void SetUp() override
    {
        form = std::make_unique<TMainForm>();
        form->resize(1400, 900);
        form->show();
        FormOpenStudy = new TFormOpenStudy(form.get());
        StudyOpening::connectStudyReview(*form);
        TErgoStudy* study = recordStudy(*ergoDatabase, mitdbRecord("119"), 60.0);
        StudyOpening::classifyBeats(form.get(), study, true);
        studyId = study->getId();
        ergoDatabase->closeStudy(study);
    }

    void TearDown() override
    {
        StudyOpening::setWindowHost({});
        for (QMdiSubWindow* sub : form->getMdiArea()->subWindowList())
            delete sub;
        delete FormOpenStudy;
        FormOpenStudy = nullptr;
        form.reset();
    }

    // "Abrir estudio", choosing the study in the dialog.
    void openFromTheMenu() { openStudyFromTheMenu(*form, studyId); }

    // The study opened from the menu, showing its conclusion view (null
    // when either is missing).
    TFrameConclusionView* openConclusion(TFormStudy*& window)
    {
        openFromTheMenu();
        window = dynamic_cast<TFormStudy*>(form->activeStudyForm());
        if (!window)
            return nullptr;
        form->action("ShowConclusion")->trigger();
        QApplication::processEvents();
        return dynamic_cast<TFrameConclusionView*>(window->getView("conclusion"));
    }

    std::unique_ptr<TMainForm> form;
    int studyId = 0;
};

TEST_F(MainWindowStudyTest, AStoredStudyOpensFromTheMainWindowAndClosesWithIt)
{
    openFromTheMenu();
    auto* window = dynamic_cast<TFormStudy*>(form->activeStudyForm());
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(ergoDatabase->isStudyOpen(studyId));
    EXPECT_TRUE(form->action("ShowECG")->isChecked());
    EXPECT_NE(window->getView("conclusion"), nullptr);

    // The view actions drive the window.
    form->action("ShowConclusion")->trigger();
    EXPECT_TRUE(window->isViewVisible("conclusion"));
    form->action("ShowConclusion")->trigger();
    EXPECT_FALSE(window->isViewVisible("conclusion"));

    // The study cannot be opened twice: OK tells so and the dialog stays.
    QString told;
    onNextModal([&told](QWidget* modal) {
        auto* dialog = qobject_cast<TFormOpenStudy*>(modal);
        ASSERT_NE(dialog, nullptr);
        dialog->listStudies->setCurrentItem(dialog->listStudies->topLevelItem(0));
        onNextModal([&told](QWidget* box) {
            if (auto* message = qobject_cast<QMessageBox*>(box))
                told = message->text();
            static_cast<QDialog*>(box)->accept();
        });
        QTest::mouseClick(dialog->btOK, Qt::LeftButton);
        EXPECT_TRUE(QTest::qWaitFor([&] { return !told.isEmpty(); }, 10000));
        EXPECT_TRUE(dialog->isVisible());
        dialog->reject();
    });
    form->action("FileOpen")->trigger();
    EXPECT_EQ(told.toStdString(), "El estudio seleccionado ya se encuentra abierto en edición");
    EXPECT_EQ(form->getMdiArea()->subWindowList().size(), 1);

    // "Cerrar estudio" runs the window's closing steps.
    form->action("FileClose")->trigger();
    QApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(form->getMdiArea()->subWindowList().isEmpty());
    EXPECT_FALSE(ergoDatabase->isStudyOpen(studyId));
}

TEST_F(MainWindowStudyTest, StudyDataAreEditedAndSavedOnlyWithOK)
{
    openFromTheMenu();
    auto* window = dynamic_cast<TFormStudy*>(form->activeStudyForm());
    ASSERT_NE(window, nullptr);
    TErgoStudy* study = window->getStudy();
    auto edit = [this](const char* name, const char* button) {
        onNextModal([name, button](QWidget* modal) {
            auto* dialog = qobject_cast<TFormStudyData*>(modal);
            ASSERT_NE(dialog, nullptr);
            EXPECT_FALSE(dialog->newStudy);
            EXPECT_EQ(dialog->findChild<QLineEdit*>("edSurname")->text(), QString("MIT-BIH 119"));
            dialog->findChild<QLineEdit*>("edName")->setText(name);
            QTest::mouseClick(dialog->findChild<QPushButton*>(button), Qt::LeftButton);
        });
        form->action("StudyData")->trigger();
        QApplication::processEvents();
    };
    edit("Otro", "btCancel");
    EXPECT_EQ(study->getProperty("patient/name"), "Registro");

    edit("Juana", "btOK");
    EXPECT_EQ(study->getProperty("patient/name"), "Juana");
    TErgoDatabase::PatientData stored;
    ASSERT_TRUE(ergoDatabase->findPatient(study->getPatientId(), stored));
    EXPECT_STREQ(stored.name.bytes, "Juana");
}

TEST_F(MainWindowStudyTest, TheStudyWindowReadsInEnglish)
{
    CatalogueTranslator::setProgramLanguage("en");
    form->retranslateUi();
    openFromTheMenu();
    auto* window = dynamic_cast<TFormStudy*>(form->activeStudyForm());
    ASSERT_NE(window, nullptr);
    window->showView("data");
    QApplication::processEvents();
    auto* data = dynamic_cast<TFrameDataView*>(window->getView("data"));
    ASSERT_NE(data, nullptr);
    EXPECT_TRUE(data->treeData->topLevelItem(0)->text(0).startsWith("Beat  [id="));
    EXPECT_TRUE(window->windowTitle().startsWith("Study: "));
    EXPECT_TRUE(form->grab().save(QString::fromStdString(picturesFolder() + "/main-window-study-en.png")));
}

}  // namespace

namespace {

// The conclusion as the physician meets it in the program: typed, a phrase
// picked in the library with one click, its group renamed, the diskette
// pressed. Nothing is asked, nothing typed is lost, and the text is there
// when the study is opened again.
TEST_F(MainWindowStudyTest, TheConclusionIsSavedByTheDisketteWithoutAQuestion)
{
    TFormStudy* window = nullptr;
    TFrameConclusionView* view = openConclusion(window);
    ASSERT_NE(view, nullptr);
    PhraseLibrary* library = view->getLibrary();
    QStandardItem* group = library->addGroup();
    library->setLabel(group, "Ritmo");
    QStandardItem* phrase = library->addPhrase(group);
    library->setPhrase(phrase, "Sinusal", "{\\rtf1\\ansi Ritmo sinusal.\\par}");
    view->tvPhrases->expandAll();
    QApplication::setActiveWindow(form.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));

    QStringList asked;
    onNextModal([&asked](QWidget* modal) {
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            asked << box->text();
            box->button(QMessageBox::No) ? box->button(QMessageBox::No)->click() : box->reject();
        }
    });
    QTextEdit* editor = view->frmConclusionEdit->richEditText;
    QTest::mouseClick(editor->viewport(), Qt::LeftButton);
    QTest::keyClicks(editor, "Eje normal.");
    QTest::mouseClick(view->tvPhrases->viewport(), Qt::LeftButton, {},
                      view->tvPhrases->visualRect(phrase->index()).center());
    QApplication::processEvents();

    // Renaming the group in place.
    view->tvPhrases->setCurrentIndex(group->index());
    view->acEditNode->trigger();
    auto* line = view->tvPhrases->findChild<QLineEdit*>();
    ASSERT_NE(line, nullptr);
    line->selectAll();
    QTest::keyClicks(line, "Ritmo cardiaco");
    QTest::keyClick(line, Qt::Key_Return);
    EXPECT_TRUE(QTest::qWaitFor([&] { return group->text() == "Ritmo cardiaco"; }, 10000)) << group->text().toStdString();
    EXPECT_EQ(editor->toPlainText(), "Eje normal.");

    QTest::mouseClick(view->tvPhrases->viewport(), Qt::LeftButton, {},
                      view->tvPhrases->visualRect(phrase->index()).center());
    QTest::mouseClick(view->frmConclusionEdit->findChild<QToolButton*>("ToolButton1"), Qt::LeftButton);
    // Saved: a question, had there been one, came and was answered before.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !editor->document()->isModified(); }, 10000));
    EXPECT_TRUE(asked.isEmpty()) << asked.join("|").toStdString();
    EXPECT_EQ(editor->toPlainText(), "Eje normal.");
    EXPECT_FALSE(editor->document()->isModified());
    dropPendingModalActs();

    // Closed and opened again: the conclusion is there.
    form->action("FileClose")->trigger();
    QApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(asked.isEmpty()) << asked.join("|").toStdString();
    openFromTheMenu();
    window = dynamic_cast<TFormStudy*>(form->activeStudyForm());
    ASSERT_NE(window, nullptr);
    view = dynamic_cast<TFrameConclusionView*>(window->getView("conclusion"));
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->frmConclusionEdit->richEditText->toPlainText(), "Eje normal.");
}

// A conclusion the report's page cannot hold, and the report asked for from
// the main window ("Guardar informe", Ctrl+G; "Imprimir informe", Ctrl+I):
// refused once, with the reason, before any dialog asks where to save or
// print, and nothing is written.
TEST_F(MainWindowStudyTest, ATooLongConclusionRefusesTheReportOnceBeforeAnyDialog)
{
    TFormStudy* window = nullptr;
    TFrameConclusionView* view = openConclusion(window);
    ASSERT_NE(view, nullptr);
    QTextEdit* editor = view->frmConclusionEdit->richEditText;
    QTest::mouseClick(editor->viewport(), Qt::LeftButton);
    for (int line = 1; line <= 14; ++line) {
        QTest::keyClicks(editor, QStringLiteral("Linea %1 de la conclusion.").arg(line));
        if (line < 14)
            QTest::keyClick(editor, Qt::Key_Return);
    }
    QTest::mouseClick(view->frmConclusionEdit->findChild<QToolButton*>("ToolButton1"), Qt::LeftButton);
    ASSERT_FALSE(view->frmConclusionEdit->textFits());

    QTemporaryDir elsewhere;
    // Every window that comes up: a message is answered, a file dialog is
    // given a file (so that a report that went on would be written), any
    // other dialog is cancelled.
    QStringList shown;
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            shown << box->text();
            box->accept();
        } else if (auto* files = qobject_cast<QFileDialog*>(modal)) {
            shown << QStringLiteral("QFileDialog");
            files->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(elsewhere.filePath("informe.pdf"));
            QMetaObject::invokeMethod(files, "accept");
        } else if (auto* dialog = qobject_cast<QDialog*>(modal)) {
            shown << QString::fromLatin1(dialog->metaObject()->className());
            dialog->reject();
        }
    });
    answer.start(10);
    for (const char* keys : {"Ctrl+G", "Ctrl+I"}) {
        shown.clear();
        QApplication::setActiveWindow(form.get());
        ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
        QTest::keySequence(form.get(), QKeySequence(QString::fromLatin1(keys)));
        EXPECT_EQ(shown.join(" | ").toStdString(), "El texto de las conclusiones es demasiado largo.") << keys;
        EXPECT_TRUE(QDir(elsewhere.path()).isEmpty()) << keys;
        EXPECT_FALSE(window->isViewVisible("report")) << keys;
    }
}

}  // namespace
