#include <gtest/gtest.h>

#include <QComboBox>
#include <QContextMenuEvent>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>
#include <QToolTip>
#include <QPainter>
#include <QPdfWriter>
#include <QPointer>
#include <QProcess>
#include <QRegularExpression>
#include <QSpinBox>
#include <QTest>
#include <QTextDocument>
#include <QTreeView>

#include <cerrno>
#include <filesystem>
#include <map>
#include <optional>

#include "AppTestSupport.h"
#include "app/PhraseLibrary.h"
#include "app/TFormPhraseEdit.h"
#include "app/TFormStudy.h"
#include "app/TFrameConclusionView.h"
#include "dialogs/CatalogueTranslator.h"
#include "dialogs/ModalHelper.h"
#include "dialogs/RtfTextDocument.h"
#include "dialogs/TFrameRichEdit.h"
#include "platform/MessageCatalogue.h"
#include "platform/RtfReader.h"
#include "platform/WriteSteps.h"
#include "reports/TFormEcgReport.h"
#include "reports/engine/ReportObjects.h"
#include "../platform/BoundedChild.h"
#include "study/ChildProcess.h"
#include "study/StudyHandle.h"
#include "study/TErgoProtocol.h"

using namespace richtext;

namespace {

// A conclusion as the rich-edit control writes it: accents, a centred
// title, bold and italic, a bullet list, another font and size.
const std::string formattedConclusion =
    "{\\rtf1\\ansi\\ansicpg1252\\deff0\\deflang3082{\\fonttbl{\\f0\\fswiss\\fcharset0 Tahoma;}"
    "{\\f1\\froman\\fcharset0 DejaVu Serif;}{\\f2\\fnil\\fcharset2 Symbol;}}\r\n"
    "{\\colortbl ;\\red160\\green0\\blue0;}\r\n\\viewkind4\\uc1"
    "\\pard\\qc\\f0\\fs24\\b Conclusiones\\b0\\par\r\n"
    "\\pard\\f0\\fs18 Ritmo sinusal con frecuencia card\\'edaca de 72 lpm. Eje el\\'e9ctrico \\i normal\\i0 .\\par\r\n"
    "\\pard{\\pntext\\f2\\'b7\\tab}{\\*\\pn\\pnlvlblt\\pnf2\\pnindent0{\\pntxtb\\'b7}}\\fi-720\\li720 "
    "\\cf1\\b Extras\\'edstoles ventriculares\\cf0\\b0  aisladas, monomorfas.\\par\r\n"
    "{\\pntext\\f2\\'b7\\tab}Bloqueo incompleto de rama derecha.\\par\r\n"
    "\\pard\\qr\\f1\\fs20\\i Dr. Jos\\'e9 P\\'e9rez \\endash  Cardiolog\\'eda\\i0\\par\r\n}\r\n";

std::string phraseRtf(const std::string& text)
{
    return "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0\\fnil\\fcharset0 Tahoma;}}\\viewkind4\\uc1"
           "\\pard\\f0\\fs18\\b " +
           text + "\\b0\\par\r\n}\r\n";
}

// Study windows with the conclusion view alone (the other views belong to
// other tests), on studies of a scratch database.
class ConclusionViewTest : public StudyDatabaseFixture {
protected:
    void SetUp() override
    {
        StudyDatabaseFixture::SetUp();
        for (const QString& name : TFormStudy::registeredViews())
            if (name != "conclusion")
                saved[name] = TFormStudy::registerView(name, {});
    }

    void TearDown() override
    {
        for (auto& w : windows)
            delete w.data();
        for (auto& [name, factory] : saved)
            TFormStudy::registerView(name, factory);
        StudyDatabaseFixture::TearDown();
    }

    TFormStudy* openWindow(TErgoStudy* study)
    {
        auto* window = new TFormStudy(nullptr, study, db.get());
        window->setWindowState(Qt::WindowNoState);
        window->resize(1100, 700);
        window->show();
        window->showView("conclusion");
        windows.emplace_back(window);
        return window;
    }

    static TFrameConclusionView* viewOf(TFormStudy* window)
    {
        return dynamic_cast<TFrameConclusionView*>(window->getView("conclusion"));
    }

    // A group with one phrase in the view's library.
    static QStandardItem* addPhrase(TFrameConclusionView* view, const QString& group, const QString& label,
                                    const std::string& rtf)
    {
        PhraseLibrary* library = view->getLibrary();
        QStandardItem* g = nullptr;
        for (int r = 0; r < library->rowCount(); ++r)
            if (library->item(r)->text() == group)
                g = library->item(r);
        if (!g) {
            g = library->addGroup();
            library->setLabel(g, group);
        }
        QStandardItem* phrase = library->addPhrase(g);
        library->setPhrase(phrase, label, rtf);
        view->tvPhrases->expandAll();
        return phrase;
    }

    static void doubleClick(TFrameConclusionView* view, QStandardItem* item)
    {
        view->tvPhrases->setCurrentIndex(item->index());
        const QRect rect = view->tvPhrases->visualRect(item->index());
        QTest::mouseClick(view->tvPhrases->viewport(), Qt::LeftButton, {}, rect.center());
        QTest::mouseDClick(view->tvPhrases->viewport(), Qt::LeftButton, {}, rect.center());
    }

    // Clicks the editor's save button; answers the text of the message box
    // the save showed, whose picture is kept under that name.
    static QString saveTellingWhy(TFrameConclusionView* view, const std::string& picture)
    {
        QString shown;
        QTimer grabber;
        QObject::connect(&grabber, &QTimer::timeout, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || !shown.isEmpty())
                return;
            shown = box->text();
            box->grab().save(QString::fromStdString(picturesFolder() + "/" + picture + ".png"));
            box->accept();
        });
        grabber.start(5);
        QTest::mouseClick(view->frmConclusionEdit->findChild<QToolButton*>("ToolButton1"), Qt::LeftButton);
        return shown;
    }

    static RichDocument conclusionOf(TFrameConclusionView* view)
    {
        return readRtf(view->frmConclusionEdit->getRtf()).document;
    }

    static void setCaretToEnd(TFrameRichEdit* editor)
    {
        QTextCursor c = editor->richEditText->textCursor();
        c.movePosition(QTextCursor::End);
        editor->richEditText->setTextCursor(c);
    }

    std::map<QString, TFormStudy::ViewFactory> saved;
    std::vector<QPointer<TFormStudy>> windows;
};

TEST_F(ConclusionViewTest, PhrasesOfTwoLanguagesGoIntoTheConclusion)
{
    db->setConfigString("language/application", "es");
    TFrameConclusionView* spanish = viewOf(openWindow(createStudy("Ana", "Pérez")));
    ASSERT_NE(spanish, nullptr);
    EXPECT_EQ(spanish->getLanguage(), "es");
    QStandardItem* sinus = addPhrase(spanish, "Ritmo", "Sinusal", phraseRtf("Ritmo sinusal normal."));
    doubleClick(spanish, sinus);
    RichDocument d = conclusionOf(spanish);
    ASSERT_EQ(d.plainText(), "Ritmo sinusal normal.");
    EXPECT_TRUE(d.paragraphs[0].runs[0].format.bold);

    // A group is no phrase: double-clicking it inserts nothing.
    doubleClick(spanish, sinus->parent());
    EXPECT_EQ(conclusionOf(spanish).plainText(), "Ritmo sinusal normal.");

    db->setConfigString("language/application", "PT");
    TFrameConclusionView* portuguese = viewOf(openWindow(createStudy("João", "Silva")));
    EXPECT_NE(portuguese->getLibrary(), spanish->getLibrary());
    EXPECT_EQ(portuguese->getLibrary()->rowCount(), 0) << "each language has its own library";
    QStandardItem* pt = addPhrase(portuguese, "Ritmo", "Sinusal", phraseRtf("Ritmo sinusal sem altera\\'e7\\'f5es."));
    QStandardItem* axis = addPhrase(portuguese, "Eixo", "Normal", phraseRtf("Eixo el\\'e9trico normal."));
    doubleClick(portuguese, pt);
    QTest::keyClick(portuguese->frmConclusionEdit->richEditText, Qt::Key_Space);
    doubleClick(portuguese, axis);
    EXPECT_EQ(conclusionOf(portuguese).plainText(), "Ritmo sinusal sem alterações. Eixo elétrico normal.");
    EXPECT_TRUE(std::filesystem::exists(folder() / "SENTENCES.PT"));
    EXPECT_TRUE(std::filesystem::exists(folder() / "SENTENCES.ES"));

    // The phrase replaces the selection of the conclusion.
    QTextCursor c = spanish->frmConclusionEdit->richEditText->textCursor();
    c.setPosition(6);
    c.setPosition(13, QTextCursor::KeepAnchor);
    spanish->frmConclusionEdit->richEditText->setTextCursor(c);
    QStandardItem* af = addPhrase(spanish, "Ritmo", "FA", phraseRtf("auricular"));
    doubleClick(spanish, af);
    EXPECT_EQ(conclusionOf(spanish).plainText(), "Ritmo auricular normal.");
}

// Two study windows of one language show one library: what one window
// changes, the other shows, and neither overwrites the other's edits.
TEST_F(ConclusionViewTest, WindowsOfOneLanguageShareTheLibrary)
{
    TFrameConclusionView* first = viewOf(openWindow(createStudy("Ana", "Pérez")));
    TFrameConclusionView* second = viewOf(openWindow(createStudy("Luis", "Gómez")));
    ASSERT_EQ(first->getLibrary(), second->getLibrary());
    QStandardItem* phrase = addPhrase(first, "Ritmo", "Sinusal", phraseRtf("Ritmo sinusal."));
    second->tvPhrases->setCurrentIndex(phrase->index());
    EXPECT_EQ(second->frmPhraseEdit->richEditText->toPlainText(), "Ritmo sinusal.");
    first->getLibrary()->setPhrase(phrase, "Sinusal", phraseRtf("Ritmo sinusal regular."));
    EXPECT_EQ(second->frmPhraseEdit->richEditText->toPlainText(), "Ritmo sinusal regular.");
    addPhrase(second, "Eje", "Normal", phraseRtf("Eje normal."));
    const std::string file = ScratchEnvironment::readFile(folder() / "SENTENCES.ES");
    EXPECT_NE(file.find("regular"), std::string::npos);
    EXPECT_NE(file.find("Eje normal"), std::string::npos);
}

TEST_F(ConclusionViewTest, FormattedConclusionSurvivesSaveReopenAndTheReport)
{
    TErgoStudy* study = createStudy();
    const int id = study->getId();
    TFormStudy* window = openWindow(study);
    TFrameConclusionView* view = viewOf(window);
    // Long enough that the study file, not the index record, keeps it whole.
    std::string text = formattedConclusion.substr(0, formattedConclusion.rfind('}'));
    text += "\\pard\\f0\\fs16 ";
    for (int i = 0; i < 40; ++i)
        text += "{\\b Sin} {\\i cambios} {\\ul hoy}. ";
    text += "\\par}";
    view->frmConclusionEdit->setRtf(text);
    view->frmConclusionEdit->richEditText->document()->setModified(true);
    const RichDocument written = conclusionOf(view);
    ASSERT_EQ(written, readRtf(text).document);

    QTest::mouseClick(view->frmConclusionEdit->findChild<QToolButton*>("ToolButton1"), Qt::LeftButton);
    EXPECT_FALSE(view->frmConclusionEdit->richEditText->document()->isModified());
    EXPECT_EQ(readRtf(study->getProperty("conclusion")).document, written);
    window->close();
    QApplication::processEvents();

    // Reopened from the database: the same text and formatting.
    TErgoStudy* reopened = db->openStudy(id);
    ASSERT_NE(reopened, nullptr);
    const std::string stored = reopened->getProperty("conclusion");
    EXPECT_GT(stored.size(), sizeof(TErgoDatabase::StudyData::conclusion));
    EXPECT_EQ(readRtf(stored).document, written);
    TFrameConclusionView* again = viewOf(openWindow(reopened));
    EXPECT_EQ(conclusionOf(again), written);
    EXPECT_FALSE(again->frmConclusionEdit->richEditText->document()->isModified());

    // The report draws the stored RTF through the same reader into its PDF.
    const std::filesystem::path pdf = std::filesystem::path(ECG_BINARY_DIR) / "app-pictures" / "conclusion-report.pdf";
    std::filesystem::create_directories(pdf.parent_path());
    {
        QPdfWriter writer(QString::fromStdString(pdf.string()));
        writer.setResolution(300);
        QPainter painter(&writer);
        // Laid out at the screen's 96 dots per inch like the editor; a box in
        // the lower half of the page, as a report's rich-text object.
        const double scale = writer.resolution() / 96.0;
        painter.scale(scale, scale);
        const QRectF bounds(40, writer.height() / scale / 2, writer.width() / scale - 80, writer.height() / scale / 3);
        ASSERT_TRUE(drawRtf(painter, bounds, stored, QFont("Tahoma", 8)));
    }
    QProcess pdftotext;
    pdftotext.start("pdftotext", {QString::fromStdString(pdf.string()), "-"});
    ASSERT_TRUE(pdftotext.waitForFinished(20000));
    const QString shown = QString::fromUtf8(pdftotext.readAllStandardOutput());
    EXPECT_TRUE(shown.contains(QString::fromUtf8("Ritmo sinusal con frecuencia cardíaca de 72 lpm.")))
        << shown.toStdString();
    EXPECT_TRUE(shown.contains(QString::fromUtf8("Extrasístoles ventriculares aisladas, monomorfas.")));
    EXPECT_TRUE(shown.contains(QString::fromUtf8("Dr. José Pérez – Cardiología")));

    // The report engine's own rich-text object carries the stored conclusion.
    const std::filesystem::path objectPdf = pdf.parent_path() / "conclusion-report-object.pdf";
    {
        QPdfWriter writer(QString::fromStdString(objectPdf.string()));
        writer.setResolution(300);
        QPainter painter(&writer);
        rpt::RichText object;
        object.setBounds(10, 20, 180, 120);
        object.setContent(stored);
        rpt::DrawContext context;
        context.painter = &painter;
        context.scaleX = context.scaleY = writer.resolution() / 25.4;
        context.printer = true;
        object.draw(context);
    }
    pdftotext.start("pdftotext", {QString::fromStdString(objectPdf.string()), "-"});
    ASSERT_TRUE(pdftotext.waitForFinished(20000));
    const QString printed = QString::fromUtf8(pdftotext.readAllStandardOutput());
    EXPECT_TRUE(printed.contains(QString::fromUtf8("Extrasístoles ventriculares aisladas, monomorfas.")))
        << printed.toStdString();
}

// A disk that fills up as the conclusion is saved (the study table cannot
// be put in place, after the .study file was): the window says which file
// and why, the typed text stays in the editor unsaved, and the study here,
// the table and another program opening the study all hold the conclusion
// stored before; saved again once there is room, it is stored everywhere.
TEST_F(ConclusionViewTest, ASaveRefusedByAFullDiskSaysWhyAndLeavesTheStoredConclusionEverywhere)
{
    TErgoStudy* study = createStudy();
    const int id = study->getId();
    const std::string stored = phraseRtf("Ritmo sinusal.");
    study->setProperty("conclusion", stored);
    db->saveStudy(study);
    // The step at which the study table takes its place in a save of a
    // changed conclusion, counted.
    writeSteps::failStep(0, 0);
    int tableRename = 0;
    writeSteps::watch([&](const std::string& step) {
        if (step.starts_with("rename STUDIES.tmp-") && step.ends_with(" STUDIES"))
            tableRename = writeSteps::taken();
    });
    study->setProperty("conclusion", phraseRtf("Borrador"));
    db->saveStudy(study);
    writeSteps::watch({});
    ASSERT_GT(tableRename, 0);
    study->setProperty("conclusion", stored);
    db->saveStudy(study);
    const std::string path = folder().string();
    // A text as the files keep it: lines end in a line feed, none at the end.
    const auto asKept = [](std::string text) {
        std::erase(text, '\r');
        while (!text.empty() && text.back() == '\n')
            text.pop_back();
        return text;
    };
    // The conclusion as another program opening the study reads it.
    const auto conclusionElsewhere = [path, id] {
        const BoundedResult opened = runBounded(
            [path, id] {
                TVclErgoDatabase other(path);
                ergoDatabase = &other;
                TErgoStudy* s = other.openStudy(id);
                const std::string conclusion = s ? s->getProperty("conclusion") : "not listed";
                if (s)
                    other.closeStudy(s);
                return conclusion;
            },
            512LL << 20, 60);
        EXPECT_TRUE(opened.finished) << "the other program ended by signal " << opened.signal;
        return opened.text;
    };

    TFormStudy* window = openWindow(study);
    TFrameConclusionView* view = viewOf(window);
    view->frmConclusionEdit->setRtf(phraseRtf("Taquicardia sinusal."));
    view->frmConclusionEdit->richEditText->document()->setModified(true);
    const std::string typed = view->frmConclusionEdit->getRtf();
    writeSteps::failStep(tableRename, ENOSPC);
    const QString shown = saveTellingWhy(view, "conclusion-full-disk");
    writeSteps::failStep(0, 0);

    EXPECT_EQ(shown, QString::fromUtf8("No se pudo escribir el archivo '%1/STUDIES': no queda espacio en el disco.")
                         .arg(QString::fromStdString(path)));
    EXPECT_TRUE(view->frmConclusionEdit->richEditText->document()->isModified());
    EXPECT_EQ(view->frmConclusionEdit->getRtf(), typed);
    EXPECT_EQ(study->getProperty("conclusion"), stored);
    TErgoDatabase::StudyData listed;
    ASSERT_TRUE(db->getFirstStudy(listed));
    EXPECT_EQ(asKept(fieldText(listed.conclusion)), asKept(stored));
    EXPECT_EQ(asKept(conclusionElsewhere()), asKept(stored));

    QTest::mouseClick(view->frmConclusionEdit->findChild<QToolButton*>("ToolButton1"), Qt::LeftButton);
    EXPECT_FALSE(view->frmConclusionEdit->richEditText->document()->isModified());
    EXPECT_EQ(study->getProperty("conclusion"), typed);
    ASSERT_TRUE(db->getFirstStudy(listed));
    EXPECT_EQ(asKept(fieldText(listed.conclusion)), asKept(typed));
    EXPECT_EQ(asKept(conclusionElsewhere()), asKept(typed));
}

// A study window here whose study another program changed after it was
// opened: the other program stored "Conclusión del otro programa" while
// this window's conclusion was typed; the diskette's save is refused.
class ConclusionChangedElsewhereTest : public ConclusionViewTest {
protected:
    static constexpr const char* othersConclusion = "Conclusión del otro programa";

    // Opens the study so changed, types the conclusion and saves it with the
    // diskette; the refusal's text is kept in refusal.
    void openChangedAndRefuse()
    {
        TErgoStudy* made = createStudy();
        id = made->getId();
        db->saveStudy(made);
        db->closeStudy(made);
        const std::string path = folder().string();
        const int study = id;
        // Made before this process opens the study, so that they inherit none
        // of its locks: one keeps the study while it is opened here, the other
        // changes it once the first has let it go.
        Child holder(
            [path, study] {
                auto* other = new TVclErgoDatabase(path);
                ergoDatabase = other;
                other->openStudy(study);
                return std::string(other->isStudyHeldElsewhere(study) ? "reader" : "owner");
            },
            true);
        Child changer([path, study] {
            TVclErgoDatabase other(path);
            ergoDatabase = &other;
            TErgoStudy* s = other.openStudy(study);
            s->setProperty("conclusion", othersConclusion);
            other.saveStudy(s);
            other.closeStudy(s);
            return std::string("saved");
        });
        holder.start();
        ASSERT_EQ(holder.answer(), "owner");
        TErgoStudy* opened = db->openStudy(id);
        ASSERT_NE(opened, nullptr);
        window = openWindow(opened);
        view = viewOf(window);
        holder.end();
        changer.start();
        ASSERT_EQ(changer.answer(), "saved");
        changer.end();
        typeAndRefuse("conclusion-changed-elsewhere");
    }

    // Types the conclusion into the window's editor and saves it with the
    // diskette; the refusal's text is kept in refusal, its picture under
    // that name.
    void typeAndRefuse(const std::string& picture)
    {
        view->frmConclusionEdit->setRtf(phraseRtf(typedRtf));
        view->frmConclusionEdit->richEditText->document()->setModified(true);
        ModalAnswer refused([&](QWidget* box) {
            box->grab().save(QString::fromStdString(picturesFolder() + "/" + picture + ".png"));
            qobject_cast<QMessageBox*>(box)->button(QMessageBox::Ok)->click();
        });
        QTest::mouseClick(view->frmConclusionEdit->findChild<QToolButton*>("ToolButton1"), Qt::LeftButton);
        ASSERT_TRUE(refused.shown());
        refusal = refused.text();
    }

    // The stored conclusion, as the database lists it and as its study file
    // keeps it.
    std::string listedConclusion()
    {
        TErgoDatabase::StudyData listed;
        return db->getFirstStudy(listed) ? fieldText(listed.conclusion) : std::string();
    }

    // The study opened again in a new window, its conclusion view entered.
    TFrameConclusionView* openAgain()
    {
        TErgoStudy* stored = db->openStudy(id);
        if (!stored)
            return nullptr;
        window = openWindow(stored);
        view = viewOf(window);
        window->activateWindow();
        QApplication::setActiveWindow(window);
        view->frmConclusionEdit->richEditText->setFocus();
        QApplication::processEvents();
        return view;
    }

    // Closes the window, answering its message boxes in turn (a box that
    // has not the answer's button is closed with "Aceptar"); what they said.
    // The question whether to close all the same, the one whose default is
    // "No", is pictured under that name, and what it said kept in
    // askedDefaultNo.
    std::vector<QString> closeAnswering(const std::vector<QMessageBox::StandardButton>& answers, bool& closed,
                                        const std::string& picture = "conclusion-closed-keeping-it")
    {
        std::vector<QString> asked;
        askedDefaultNo.clear();
        QTimer answering;
        QObject::connect(&answering, &QTimer::timeout, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box)
                return;
            asked.push_back(box->text());
            if (box->defaultButton() && box->defaultButton() == box->button(QMessageBox::No)) {
                askedDefaultNo.push_back(box->text());
                box->grab().save(QString::fromStdString(picturesFolder() + "/" + picture + ".png"));
            }
            const QMessageBox::StandardButton answer =
                asked.size() <= answers.size() ? answers[asked.size() - 1] : QMessageBox::Ok;
            (box->button(answer) ? box->button(answer) : box->button(QMessageBox::Ok))->click();
        });
        answering.start(5);
        closed = window->close();
        QApplication::processEvents();
        return asked;
    }

    void clickDiskette()
    {
        QTest::mouseClick(view->frmConclusionEdit->findChild<QToolButton*>("ToolButton1"), Qt::LeftButton);
    }

    bool modified() const { return view->frmConclusionEdit->richEditText->document()->isModified(); }

    static constexpr const char* typedRtf = "Conclusi\\'f3n escrita aqu\\'ed";
    const std::string typed = "Conclusión escrita aquí";
    int id = 0;
    QString refusal;
    std::vector<QString> askedDefaultNo;
    TFormStudy* window = nullptr;
    TFrameConclusionView* view = nullptr;
};

// Saving takes nothing over: it says the study was changed in another
// program and leaves the typed text in the editor, unsaved, and the other
// program's conclusion stored. Closing, "Sí" is refused the same way and the
// window stays unless closed all the same. "No" to saving it discards it for
// good: the study opened again shows the stored conclusion alone, and a save
// without typing leaves it as stored.
TEST_F(ConclusionChangedElsewhereTest, ARefusedConclusionAnsweredNoIsGoneAndTheStoredOneStays)
{
    ASSERT_NO_FATAL_FAILURE(openChangedAndRefuse());
    EXPECT_EQ(refusal, QString::fromUtf8("El estudio %1 fue modificado en otro programa: ábralo de nuevo para "
                                         "guardar cambios.\n\nLa conclusión escrita sigue en pantalla sin guardar. "
                                         "Si cierra el estudio sin descartarla, se conserva mientras este programa "
                                         "siga abierto: al abrirlo de nuevo se ofrece junto a la conclusión guardada "
                                         "ahora.")
                           .arg(id));
    EXPECT_TRUE(modified());
    EXPECT_EQ(listedConclusion(), othersConclusion);

    const QString saveChanges = QString::fromUtf8("El informe ha sido modificado ¿Desea guardar los cambios?");
    const QString closeAllTheSame = QString::fromUtf8(
        "La conclusión escrita no se pudo guardar. ¿Desea cerrar el estudio de todos modos? Mientras este programa "
        "siga abierto, la conclusión escrita se conserva y, al abrir el estudio de nuevo, se ofrece junto a la "
        "guardada.");
    // "Sí" is refused again; not closing all the same keeps the window and
    // the typed text.
    bool closed = true;
    std::vector<QString> asked = closeAnswering({QMessageBox::Yes, QMessageBox::Ok, QMessageBox::No}, closed);
    EXPECT_FALSE(closed);
    ASSERT_EQ(asked.size(), 3u);
    EXPECT_EQ(asked[0], saveChanges);
    EXPECT_EQ(asked[1], refusal);
    EXPECT_EQ(asked[2], closeAllTheSame);
    EXPECT_EQ(conclusionOf(view).plainText(), typed);
    EXPECT_TRUE(modified());

    asked = closeAnswering({QMessageBox::No}, closed);
    EXPECT_TRUE(closed);
    EXPECT_EQ(asked, std::vector<QString>{saveChanges});

    MessageBoxAnswerer told;
    ASSERT_NE(openAgain(), nullptr);
    EXPECT_EQ(conclusionOf(view).plainText(), othersConclusion);
    EXPECT_FALSE(modified());
    EXPECT_FALSE(view->frKept->isVisible()) << "nothing is offered beside the stored conclusion";
    const std::string file = ScratchEnvironment::readFile(folder() / StudyHandle::fileName(id, "study"));
    clickDiskette();
    EXPECT_EQ(listedConclusion(), othersConclusion);
    EXPECT_TRUE(ScratchEnvironment::readFile(folder() / StudyHandle::fileName(id, "study")) == file)
        << "a save of nothing typed writes nothing";
    EXPECT_TRUE(told.texts.empty()) << told.texts.front().toStdString();
}

// Closing after "Sí" was refused, the operator closes all the same: the
// typed text is kept. The study opened again shows the stored conclusion in
// the editor and the kept one beside it, and says so; a save without
// choosing the kept one keeps the stored one, the offer survives closing and
// opening again, and only moving it into the editor and saving replaces the
// stored conclusion. "Descartar" takes the offer away for good.
TEST_F(ConclusionChangedElsewhereTest, AKeptConclusionIsOfferedBesideTheStoredOne)
{
    ASSERT_NO_FATAL_FAILURE(openChangedAndRefuse());
    bool closed = false;
    const std::vector<QString> asked =
        closeAnswering({QMessageBox::Yes, QMessageBox::Ok, QMessageBox::Yes}, closed);
    EXPECT_TRUE(closed);
    ASSERT_EQ(asked.size(), 3u);
    EXPECT_EQ(asked[1], refusal);
    EXPECT_TRUE(asked[2].startsWith(QString::fromUtf8("La conclusión escrita no se pudo guardar. ¿Desea cerrar")));
    QApplication::processEvents();
    EXPECT_EQ(listedConclusion(), othersConclusion);

    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round == 1 ? "opened again" : "closed without a choice and opened again");
        MessageBoxAnswerer told;
        ASSERT_NE(openAgain(), nullptr);
        QTRY_COMPARE_WITH_TIMEOUT(told.texts.size(), std::size_t(1), 20000);
        EXPECT_EQ(told.texts.front(), QString::fromUtf8("Otro programa cambió este estudio: el editor muestra la "
                                                        "conclusión guardada ahora. A su lado está la conclusión "
                                                        "escrita aquí que no se pudo guardar: puede pasarla al editor "
                                                        "o descartarla."));
        EXPECT_EQ(conclusionOf(view).plainText(), othersConclusion);
        EXPECT_FALSE(modified());
        ASSERT_TRUE(view->frKept->isVisible());
        EXPECT_EQ(view->frmKeptEdit->richEditText->toPlainText().toStdString(), typed);
        EXPECT_TRUE(view->frmKeptEdit->richEditText->isReadOnly());
        clickDiskette();
        EXPECT_EQ(listedConclusion(), othersConclusion) << "saving without choosing it keeps the stored one";
        EXPECT_EQ(told.texts.size(), 1u);
        EXPECT_TRUE(window->close());
        QApplication::processEvents();
    }

    ModalAnswer told([](QWidget* box) {
        box->grab().save(QString::fromStdString(picturesFolder() + "/conclusion-kept-offered.png"));
        qobject_cast<QMessageBox*>(box)->button(QMessageBox::Ok)->click();
    });
    ASSERT_NE(openAgain(), nullptr);
    QTRY_VERIFY_WITH_TIMEOUT(told.shown(), 20000);
    MessageBoxAnswerer later;
    window->grab().save(QString::fromStdString(picturesFolder() + "/conclusion-kept-for-the-study-opened-again.png"));
    MessageCatalogue::instance().setLocaleFolder(ECG_BINARY_DIR "/locale");
    CatalogueTranslator::install();
    CatalogueTranslator::setProgramLanguage("en");
    // The texts change, then the layout that holds them.
    QApplication::processEvents();
    QApplication::processEvents();
    EXPECT_EQ(view->btKeptTake->text(), "Move into the editor");
    EXPECT_EQ(view->frmKeptEdit->pnTitle->text(), "Conclusion written here that could not be saved");
    window->grab().save(
        QString::fromStdString(picturesFolder() + "/conclusion-kept-for-the-study-opened-again-en.png"));
    CatalogueTranslator::setProgramLanguage("es");
    QApplication::processEvents();

    QTest::mouseClick(view->btKeptTake, Qt::LeftButton);
    EXPECT_EQ(conclusionOf(view).plainText(), typed);
    EXPECT_TRUE(modified());
    EXPECT_FALSE(view->frKept->isVisible());
    EXPECT_EQ(listedConclusion(), othersConclusion) << "stored until the physician saves";
    clickDiskette();
    EXPECT_FALSE(modified());
    EXPECT_EQ(readRtf(listedConclusion()).document.plainText(), typed);
    EXPECT_TRUE(later.texts.empty()) << "the save went through without a message";
}

TEST_F(ConclusionChangedElsewhereTest, ADiscardedConclusionIsOfferedNoMore)
{
    ASSERT_NO_FATAL_FAILURE(openChangedAndRefuse());
    {
        MessageBoxAnswerer yes(QMessageBox::Yes);
        EXPECT_TRUE(window->close());
    }
    QApplication::processEvents();
    MessageBoxAnswerer told;
    ASSERT_NE(openAgain(), nullptr);
    ASSERT_TRUE(view->frKept->isVisible());
    QTest::mouseClick(view->btKeptDiscard, Qt::LeftButton);
    EXPECT_FALSE(view->frKept->isVisible());
    EXPECT_EQ(conclusionOf(view).plainText(), othersConclusion);
    EXPECT_TRUE(window->close());
    QApplication::processEvents();

    ASSERT_NE(openAgain(), nullptr);
    EXPECT_FALSE(view->frKept->isVisible());
    EXPECT_EQ(conclusionOf(view).plainText(), othersConclusion);
    EXPECT_EQ(listedConclusion(), othersConclusion);
}

// A study another program (A) holds: A opened it, saved its conclusion and
// keeps it open; this window (B) opened it too, and its conclusion's save is
// refused.
class ConclusionHeldElsewhereTest : public ConclusionChangedElsewhereTest {
protected:
    void openHeldAndRefuse()
    {
        TErgoStudy* made = createStudy();
        id = made->getId();
        db->saveStudy(made);
        db->closeStudy(made);
        const std::string path = folder().string();
        const int study = id;
        // Made before this process opens the study, so that it inherits none
        // of its locks; it keeps its database, and the study, open until it
        // is told to end.
        holder = std::make_unique<Child>(
            [path, study] {
                auto* other = new TVclErgoDatabase(path);
                TErgoStudy* s = other->openStudy(study);
                s->setProperty("conclusion", othersConclusion);
                other->saveStudy(s);
                return std::string(other->isStudyHeldElsewhere(study) ? "reader" : "owner");
            },
            true);
        holder->start();
        ASSERT_EQ(holder->answer(), "owner");
        TErgoStudy* opened = db->openStudy(id);
        ASSERT_NE(opened, nullptr);
        window = openWindow(opened);
        view = viewOf(window);
        ASSERT_TRUE(db->isStudyHeldElsewhere(id));
        typeAndRefuse("conclusion-held-elsewhere");
    }

    // The window's language for what follows, its texts and layout changed.
    static void speak(const char* language)
    {
        MessageCatalogue::instance().setLocaleFolder(ECG_BINARY_DIR "/locale");
        CatalogueTranslator::install();
        CatalogueTranslator::setProgramLanguage(language);
        QApplication::processEvents();
        QApplication::processEvents();
    }

    std::unique_ptr<Child> holder;
};

// Saving while A holds the study says so and keeps the typed text in the
// editor. Closing, "Sí" is refused the same way, and the window asks
// whether to close all the same ("No" first: it stays, the text with it).
// Closed so, the text is kept: once A has let the study go, the study
// opened again shows A's stored conclusion in the editor and the kept one
// beside it, which moved into the editor saves.
TEST_F(ConclusionHeldElsewhereTest, ARefusedConclusionIsKeptOnClosingAndOfferedBesideTheStoredOne)
{
    ASSERT_NO_FATAL_FAILURE(openHeldAndRefuse());
    EXPECT_EQ(refusal.toStdString(), "El estudio " + std::to_string(id) +
                                         " se encuentra abierto en otro programa: se puede consultar, pero no se "
                                         "puede guardar ningún cambio.\n\nLa conclusión escrita sigue en pantalla "
                                         "sin guardar. Si cierra el estudio sin descartarla, se conserva mientras "
                                         "este programa siga abierto: al abrirlo de nuevo se ofrece junto a la "
                                         "conclusión guardada ahora.");
    EXPECT_TRUE(modified());
    EXPECT_EQ(listedConclusion(), othersConclusion);

    const QString saveChanges = QString::fromUtf8("El informe ha sido modificado ¿Desea guardar los cambios?");
    const QString closeAllTheSame = QString::fromUtf8(
        "La conclusión escrita no se pudo guardar. ¿Desea cerrar el estudio de todos modos? Mientras este programa "
        "siga abierto, la conclusión escrita se conserva y, al abrir el estudio de nuevo, se ofrece junto a la "
        "guardada.");
    speak("en");
    bool closed = true;
    std::vector<QString> asked =
        closeAnswering({QMessageBox::Yes, QMessageBox::Ok, QMessageBox::No}, closed, "conclusion-held-close-en");
    speak("es");
    EXPECT_FALSE(closed);
    ASSERT_EQ(asked.size(), 3u);
    EXPECT_EQ(askedDefaultNo, std::vector<QString>{asked[2]});
    EXPECT_TRUE(asked[2].startsWith("The conclusion written could not be saved. Do you want to close the study anyway?"))
        << asked[2].toStdString();
    EXPECT_EQ(conclusionOf(view).plainText(), typed);
    EXPECT_TRUE(modified());

    asked = closeAnswering({QMessageBox::Yes, QMessageBox::Ok, QMessageBox::Yes}, closed, "conclusion-held-close");
    EXPECT_TRUE(closed);
    EXPECT_EQ(asked, (std::vector<QString>{saveChanges, refusal, closeAllTheSame}));
    EXPECT_EQ(askedDefaultNo, std::vector<QString>{closeAllTheSame});
    QApplication::processEvents();
    EXPECT_EQ(listedConclusion(), othersConclusion);

    holder->end();
    ModalAnswer told([](QWidget* box) {
        box->grab().save(QString::fromStdString(picturesFolder() + "/conclusion-held-kept-offered.png"));
        qobject_cast<QMessageBox*>(box)->button(QMessageBox::Ok)->click();
    });
    ASSERT_NE(openAgain(), nullptr);
    QTRY_VERIFY_WITH_TIMEOUT(told.shown(), 20000);
    EXPECT_EQ(told.text().toStdString(), "Otro programa tenía abierto este estudio: el editor muestra la conclusión "
                                         "guardada ahora. A su lado está la conclusión escrita aquí que no se pudo "
                                         "guardar: puede pasarla al editor o descartarla.");
    EXPECT_EQ(conclusionOf(view).plainText(), othersConclusion);
    EXPECT_FALSE(modified());
    ASSERT_TRUE(view->frKept->isVisible());
    EXPECT_EQ(view->frmKeptEdit->richEditText->toPlainText().toStdString(), typed);
    EXPECT_EQ(view->lbKeptNote->text(),
              QString::fromUtf8("Otro programa tenía abierto este estudio: el editor muestra la conclusión guardada "
                                "ahora, que sigue guardada mientras no pase esta al editor y la guarde."));
    window->grab().save(QString::fromStdString(picturesFolder() + "/conclusion-held-kept-opened-again.png"));
    speak("en");
    EXPECT_EQ(view->lbKeptNote->text(), "Another program had this study open: the editor shows the conclusion stored "
                                        "now, which stays stored unless you move this one into the editor and save it.");
    window->grab().save(QString::fromStdString(picturesFolder() + "/conclusion-held-kept-opened-again-en.png"));
    speak("es");

    MessageBoxAnswerer later;
    QTest::mouseClick(view->btKeptTake, Qt::LeftButton);
    EXPECT_EQ(conclusionOf(view).plainText(), typed);
    EXPECT_FALSE(view->frKept->isVisible());
    clickDiskette();
    EXPECT_FALSE(modified());
    EXPECT_EQ(readRtf(listedConclusion()).document.plainText(), typed);
    EXPECT_TRUE(later.texts.empty()) << later.texts.front().toStdString();
}

// "No" to saving the conclusion while A holds the study discards it: the
// window closes, and the study opened again shows A's conclusion alone.
TEST_F(ConclusionHeldElsewhereTest, ARefusedConclusionAnsweredNoIsGone)
{
    ASSERT_NO_FATAL_FAILURE(openHeldAndRefuse());
    bool closed = false;
    EXPECT_EQ(closeAnswering({QMessageBox::No}, closed),
              std::vector<QString>{QString::fromUtf8("El informe ha sido modificado ¿Desea guardar los cambios?")});
    EXPECT_TRUE(closed);
    QApplication::processEvents();
    holder->end();
    MessageBoxAnswerer told;
    ASSERT_NE(openAgain(), nullptr);
    EXPECT_EQ(conclusionOf(view).plainText(), othersConclusion);
    EXPECT_FALSE(view->frKept->isVisible());
    EXPECT_TRUE(told.texts.empty()) << told.texts.front().toStdString();
}

// A study whose stored conclusion is far longer than the editor holds (a
// long font name shared by thousands of runs, as a damaged or crafted study
// file can bring): the view loads the first characters, says the rest is
// refused, and the report's rich-text object lays out no more.
TEST_F(ConclusionViewTest, OverlongStoredConclusionIsCutWithAMessage)
{
    TErgoStudy* study = createStudy();
    const int id = study->getId();
    std::string rtf = "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 " + std::string(65536, 'N') + ";}}\\pard\\f0 ";
    for (int i = 0; i < 10000; ++i)
        rtf += "\\b a\\b0 a";
    rtf += "}";
    study->setProperty("conclusion", rtf);
    db->saveStudy(study);
    db->closeStudy(study);
    TErgoStudy* reopened = db->openStudy(id);
    ASSERT_NE(reopened, nullptr);

    MessageBoxAnswerer answerer;
    TFrameConclusionView* view = viewOf(openWindow(reopened));
    ASSERT_NE(view, nullptr);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !answerer.texts.empty(); }, 5000));
    ASSERT_EQ(answerer.texts.size(), 1u);
    EXPECT_TRUE(answerer.texts[0].contains("950")) << answerer.texts[0].toStdString();
    EXPECT_EQ(view->frmConclusionEdit->textLength(), TFrameRichEdit::maxLength);
    EXPECT_FALSE(view->frmConclusionEdit->richEditText->document()->isModified());
    view->window()->grab().save(QString::fromStdString(picturesFolder() + "/conclusion-cut.png"));

    // The report's object reads the same stored text no further.
    rpt::RichText object;
    object.setBounds(10, 20, 180, 120);
    object.setContent(rtf);
    QImage page(800, 600, QImage::Format_RGB32);
    QPainter painter(&page);
    rpt::DrawContext context;
    context.painter = &painter;
    context.scaleX = context.scaleY = 4;
    object.draw(context);
    EXPECT_LE(object.contentHeight(), 120.0);
}

TEST_F(ConclusionViewTest, PhraseDialogAddsCancelsAndRefusesAPhraseWithoutText)
{
    TFrameConclusionView* view = viewOf(openWindow(createStudy()));
    PhraseLibrary* library = view->getLibrary();
    QStandardItem* group = library->addGroup();
    library->setLabel(group, "Ritmo");
    view->tvPhrases->setCurrentIndex(group->index());
    ASSERT_TRUE(view->acAddItem->isEnabled());
    EXPECT_FALSE(view->acEditItem->isEnabled());

    // Cancelled: the new phrase goes, and the file is saved without it.
    ModalAnswer cancel([](QWidget* w) {
        auto* dialog = qobject_cast<TFormPhraseEdit*>(w);
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->windowTitle(), "Frase predefinida");
        QTest::mouseClick(dialog->btCancel, Qt::LeftButton);
    });
    view->acAddItem->trigger();
    EXPECT_TRUE(cancel.shown());
    EXPECT_EQ(group->rowCount(), 0);
    EXPECT_EQ(ScratchEnvironment::readFile(folder() / "SENTENCES.ES").find("phrase="), std::string::npos);

    // A title without text is refused; then a text makes it.
    std::optional<ModalAnswer> refusal;
    ModalAnswer write([&refusal](QWidget* w) {
        auto* dialog = qobject_cast<TFormPhraseEdit*>(w);
        ASSERT_NE(dialog, nullptr);
        QTest::keyClicks(dialog->edPhraseTitle, "Sinusal");
        refusal.emplace(ModalAnswer::button(QMessageBox::Ok));
        QTest::mouseClick(dialog->btOk, Qt::LeftButton);
        EXPECT_TRUE(refusal->shown());
        EXPECT_EQ(refusal->text(), "Debe ingresar un texto a la frase.");
        EXPECT_TRUE(dialog->isVisible()) << "the dialog stays open";
        QTest::keyClicks(dialog->frmEdit->richEditText, "Ritmo sinusal.");
        const std::filesystem::path dir = std::filesystem::path(ECG_BINARY_DIR) / "app-pictures";
        std::filesystem::create_directories(dir);
        dialog->grab().save(QString::fromStdString((dir / "phrase-dialog.png").string()));
        QTest::mouseClick(dialog->btOk, Qt::LeftButton);
    });
    view->acAddItem->trigger();
    EXPECT_TRUE(write.shown());
    ASSERT_EQ(group->rowCount(), 1);
    EXPECT_EQ(group->child(0)->text(), "Sinusal");
    EXPECT_EQ(readRtf(group->child(0)->data(PhraseLibrary::PhraseRole).toByteArray().toStdString())
                  .document.plainText(),
              "Ritmo sinusal.");
    EXPECT_NE(ScratchEnvironment::readFile(folder() / "SENTENCES.ES").find("label=\"Sinusal\""), std::string::npos);
    EXPECT_EQ(view->frmPhraseEdit->richEditText->toPlainText(), "Ritmo sinusal.") << "the preview shows it";
}

// The phrase dialog refuses a title another phrase of the group has, and
// stays open with everything typed; another title is taken.
TEST_F(ConclusionViewTest, PhraseDialogRefusesATitleAnotherPhraseOfTheGroupHas)
{
    TFrameConclusionView* view = viewOf(openWindow(createStudy()));
    addPhrase(view, "Eje", "Normal", phraseRtf("Eje normal."));
    QStandardItem* left = addPhrase(view, "Eje", "Izquierdo", phraseRtf("Eje desviado a la izquierda."));
    const std::string stored = ScratchEnvironment::readFile(folder() / "SENTENCES.ES");
    view->tvPhrases->setCurrentIndex(left->index());

    const std::filesystem::path dir = std::filesystem::path(ECG_BINARY_DIR) / "app-pictures";
    std::filesystem::create_directories(dir);
    std::optional<ModalAnswer> refusal;
    ModalAnswer write([&](QWidget* w) {
        auto* dialog = qobject_cast<TFormPhraseEdit*>(w);
        ASSERT_NE(dialog, nullptr);
        dialog->edPhraseTitle->clear();
        QTest::keyClicks(dialog->edPhraseTitle, "normal");
        QTest::keyClicks(dialog->frmEdit->richEditText, " Extremo.");
        refusal.emplace([&dir, dialog](QWidget* box) {
            dialog->grab().save(QString::fromStdString((dir / "phrase-title-taken-dialog.png").string()));
            box->grab().save(QString::fromStdString((dir / "phrase-title-taken.png").string()));
            qobject_cast<QMessageBox*>(box)->button(QMessageBox::Ok)->click();
        });
        QTest::mouseClick(dialog->btOk, Qt::LeftButton);
        EXPECT_TRUE(refusal->shown());
        EXPECT_EQ(refusal->text(), QString::fromUtf8("Ya hay una frase «normal» en este grupo: elija otro título."));
        EXPECT_TRUE(dialog->isVisible()) << "the dialog stays open";
        EXPECT_EQ(dialog->edPhraseTitle->text(), "normal");
        EXPECT_TRUE(dialog->frmEdit->richEditText->toPlainText().endsWith(" Extremo."));
        EXPECT_EQ(ScratchEnvironment::readFile(folder() / "SENTENCES.ES"), stored);
        dialog->edPhraseTitle->clear();
        QTest::keyClicks(dialog->edPhraseTitle, "Izquierdo extremo");
        QTest::mouseClick(dialog->btOk, Qt::LeftButton);
    });
    view->acEditItem->trigger();
    ASSERT_TRUE(write.shown());
    EXPECT_EQ(left->text(), "Izquierdo extremo");
    EXPECT_EQ(readRtf(left->data(PhraseLibrary::PhraseRole).toByteArray().toStdString()).document.plainText(),
              "Eje desviado a la izquierda. Extremo.");
    EXPECT_NE(ScratchEnvironment::readFile(folder() / "SENTENCES.ES").find("label=\"Izquierdo extremo\""),
              std::string::npos);

    // In English.
    MessageCatalogue::instance().setLocaleFolder(ECG_BINARY_DIR "/locale");
    CatalogueTranslator::install();
    CatalogueTranslator::setProgramLanguage("en");
    ModalAnswer english([&dir](QWidget* w) {
        auto* dialog = qobject_cast<TFormPhraseEdit*>(w);
        ASSERT_NE(dialog, nullptr);
        ModalAnswer box([&dir](QWidget* b) {
            b->grab().save(QString::fromStdString((dir / "phrase-title-taken-en.png").string()));
            qobject_cast<QMessageBox*>(b)->button(QMessageBox::Ok)->click();
        });
        dialog->edPhraseTitle->setText("Normal");
        QTest::mouseClick(dialog->btOk, Qt::LeftButton);
        EXPECT_EQ(box.text(), QString::fromUtf8("There is already a phrase “Normal” in this group: choose another title."));
        QTest::mouseClick(dialog->btCancel, Qt::LeftButton);
    });
    view->acEditItem->trigger();
    EXPECT_TRUE(english.shown());
    CatalogueTranslator::setProgramLanguage("es");
    QApplication::processEvents();
}

TEST_F(ConclusionViewTest, LeavingTheViewAsksOnlyAboutEdits)
{
    TErgoStudy* study = createStudy();
    study->setProperty("conclusion", phraseRtf("Ritmo sinusal."));
    TFormStudy* window = openWindow(study);
    auto* elsewhere = new QLineEdit(window);
    elsewhere->show();
    QApplication::setActiveWindow(window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    TFrameConclusionView* view = viewOf(window);
    view->frmConclusionEdit->richEditText->setFocus();
    QApplication::processEvents();

    // Only read: leaving asks nothing.
    ModalAnswer none = ModalAnswer::button(QMessageBox::No);
    elsewhere->setFocus();
    QApplication::processEvents();
    EXPECT_FALSE(none.shown());

    // Edited, then "No": the stored conclusion comes back.
    view->frmConclusionEdit->richEditText->setFocus();
    QApplication::processEvents();
    setCaretToEnd(view->frmConclusionEdit);
    QTest::keyClicks(view->frmConclusionEdit->richEditText, " Borrador");
    elsewhere->setFocus();
    QApplication::processEvents();
    EXPECT_TRUE(none.shown());
    EXPECT_EQ(none.text(), QString::fromUtf8("El informe ha sido modificado ¿Desea guardar los cambios?"));
    EXPECT_EQ(conclusionOf(view).plainText(), "Ritmo sinusal.");

    // Edited, then the window closes: "Yes" saves it.
    view->frmConclusionEdit->richEditText->setFocus();
    QApplication::processEvents();
    setCaretToEnd(view->frmConclusionEdit);
    QTest::keyClicks(view->frmConclusionEdit->richEditText, " Final");
    ModalAnswer yes = ModalAnswer::button(QMessageBox::Yes);
    EXPECT_TRUE(view->queryClose());
    EXPECT_TRUE(yes.shown());
    EXPECT_EQ(readRtf(study->getProperty("conclusion")).document.plainText(), "Ritmo sinusal. Final");
}

// A group needs a name: a blank one typed in place is refused with a
// message, an existing group keeps its name, and a new group left without a
// name is not made.
TEST_F(ConclusionViewTest, AGroupIsNeverLeftWithoutAName)
{
    TFrameConclusionView* view = viewOf(openWindow(createStudy()));
    PhraseLibrary* library = view->getLibrary();
    auto renameInPlace = [&](const QString& typed, Qt::Key end) {
        auto* line = view->tvPhrases->findChild<QLineEdit*>();
        ASSERT_NE(line, nullptr);
        line->selectAll();
        if (!typed.isEmpty())
            QTest::keyClicks(line, typed);
        else
            QTest::keyClick(line, Qt::Key_Delete);
        QTest::keyClick(line, end);
    };

    struct Case {
        const char* name;
        QString typed;
        Qt::Key end;
        bool refused;
    } newGroups[] = {
        {"blank", "   ", Qt::Key_Return, true},
        {"empty", "", Qt::Key_Return, true},
        {"escaped", "", Qt::Key_Escape, false},
    };
    for (const Case& c : newGroups) {
        SCOPED_TRACE(c.name);
        std::optional<ModalAnswer> message;
        if (c.refused)
            message.emplace(ModalAnswer::button(QMessageBox::Ok));
        view->acAddNode->trigger();
        renameInPlace(c.typed, c.end);
        EXPECT_TRUE(QTest::qWaitFor([&] { return library->rowCount() == 0; }, 2000));
        if (message) {
            EXPECT_TRUE(QTest::qWaitFor([&] { return message->shown(); }, 2000));
            EXPECT_EQ(message->text(), "Debe ingresar un nombre al grupo.");
        }
        EXPECT_EQ(ScratchEnvironment::readFile(folder() / "SENTENCES.ES").find("<item"), std::string::npos);
    }

    // Named, then renamed to blanks: the name stays.
    view->acAddNode->trigger();
    renameInPlace("Ritmo", Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return library->rowCount() == 1 && library->item(0)->text() == "Ritmo"; },
                                2000));
    ModalAnswer message = ModalAnswer::button(QMessageBox::Ok);
    view->tvPhrases->setCurrentIndex(library->item(0)->index());
    view->acEditNode->trigger();
    renameInPlace(" ", Qt::Key_Return);
    EXPECT_TRUE(QTest::qWaitFor([&] { return message.shown(); }, 2000));
    EXPECT_EQ(message.text(), "Debe ingresar un nombre al grupo.");
    EXPECT_EQ(library->item(0)->text(), "Ritmo");
    EXPECT_NE(ScratchEnvironment::readFile(folder() / "SENTENCES.ES").find("label=\"Ritmo\""), std::string::npos);

    // A new group given the name of another: refused, and not made.
    ModalAnswer taken = ModalAnswer::button(QMessageBox::Ok);
    view->acAddNode->trigger();
    renameInPlace("ritmo", Qt::Key_Return);
    EXPECT_TRUE(QTest::qWaitFor([&] { return taken.shown() && library->rowCount() == 1; }, 2000));
    EXPECT_EQ(taken.text(), QString::fromUtf8("Ya hay un grupo «ritmo» en la lista de frases: elija otro nombre."));
    const std::string file = ScratchEnvironment::readFile(folder() / "SENTENCES.ES");
    EXPECT_EQ(file.find("<item"), file.rfind("<item")) << file;
}

// Another program adds a group while this one shows the library. The
// operator opens the library's menu on a group (which brings the other's
// group in), chooses "Agregar Frase" and writes the phrase: both programs'
// groups are stored, and the tree shows them.
TEST_F(ConclusionViewTest, APhraseAddedThroughTheMenuKeepsAnotherProgramsGroup)
{
    const std::string path = folder().string();
    Child other([path] {
        TVclErgoDatabase otherDatabase(path);
        ergoDatabase = &otherDatabase;
        std::shared_ptr<PhraseLibrary> library = PhraseLibrary::open(&otherDatabase, "ES", {});
        QStandardItem* axis = library->addGroup();
        library->setLabel(axis, "Eje");
        library->setPhrase(library->addPhrase(axis), "Normal", phraseRtf("Eje normal."));
        return std::string("saved");
    });
    TFrameConclusionView* view = viewOf(openWindow(createStudy()));
    PhraseLibrary* library = view->getLibrary();
    QStandardItem* rhythm = library->addGroup();
    library->setLabel(rhythm, "Ritmo");
    other.start();
    ASSERT_EQ(other.answer(), "saved");

    ModalAnswer write([](QWidget* w) {
        auto* dialog = qobject_cast<TFormPhraseEdit*>(w);
        ASSERT_NE(dialog, nullptr);
        QTest::keyClicks(dialog->edPhraseTitle, "Sinusal");
        QTest::keyClicks(dialog->frmEdit->richEditText, "Ritmo sinusal.");
        QTest::mouseClick(dialog->btOk, Qt::LeftButton);
    });
    bool chosen = false;
    QTimer chooser;
    QObject::connect(&chooser, &QTimer::timeout, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu || chosen)
            return;
        chosen = true;
        for (QAction* entry : menu->actions())
            if (entry->objectName() == "AgregarItem1")
                menu->setActiveAction(entry);
        QTest::keyClick(menu, Qt::Key_Return);
    });
    chooser.start(10);
    const QPoint at = view->tvPhrases->visualRect(rhythm->index()).center();
    QContextMenuEvent click(QContextMenuEvent::Mouse, at, view->tvPhrases->viewport()->mapToGlobal(at));
    QApplication::sendEvent(view->tvPhrases->viewport(), &click);
    chooser.stop();
    ASSERT_TRUE(chosen);
    EXPECT_TRUE(write.shown());

    const std::string file = ScratchEnvironment::readFile(folder() / "SENTENCES.ES");
    EXPECT_NE(file.find("label=\"Sinusal\""), std::string::npos) << file;
    EXPECT_NE(file.find("label=\"Eje\""), std::string::npos) << file;
    EXPECT_NE(file.find("label=\"Normal\""), std::string::npos) << file;
    ASSERT_EQ(library->rowCount(), 2);
    EXPECT_EQ(library->item(0)->text(), "Ritmo");
    EXPECT_EQ(library->item(1)->text(), "Eje");
    view->tvPhrases->expandAll();
    QApplication::processEvents();
    view->window()->grab().save(QString::fromStdString(picturesFolder() + "/phrases-of-two-programs.png"));
}

// A phrase edited here in a group another program deleted: the operator is
// told why the change was not saved, and the tree shows the library as
// stored, the other's deletion kept.
TEST_F(ConclusionViewTest, APhraseOfAGroupDeletedInAnotherProgramIsNotSavedAndSaysWhy)
{
    const std::string path = folder().string();
    Child other([path] {
        TVclErgoDatabase otherDatabase(path);
        ergoDatabase = &otherDatabase;
        std::shared_ptr<PhraseLibrary> library = PhraseLibrary::open(&otherDatabase, "ES", {});
        library->remove(library->item(0));
        return std::to_string(library->rowCount());
    });
    TFrameConclusionView* view = viewOf(openWindow(createStudy()));
    QStandardItem* sinus = addPhrase(view, "Ritmo", "Sinusal", phraseRtf("Ritmo sinusal."));
    other.start();
    ASSERT_EQ(other.answer(), "0");
    const std::string stored = ScratchEnvironment::readFile(folder() / "SENTENCES.ES");

    view->tvPhrases->setCurrentIndex(sinus->index());
    std::optional<ModalAnswer> message;
    ModalAnswer write([&message](QWidget* w) {
        auto* dialog = qobject_cast<TFormPhraseEdit*>(w);
        ASSERT_NE(dialog, nullptr);
        QTest::keyClicks(dialog->frmEdit->richEditText, " Regular.");
        message.emplace([](QWidget* box) {
            box->grab().save(QString::fromStdString(picturesFolder() + "/phrase-refused.png"));
            qobject_cast<QMessageBox*>(box)->button(QMessageBox::Ok)->click();
        });
        QTest::mouseClick(dialog->btOk, Qt::LeftButton);
    });
    view->acEditItem->trigger();
    ASSERT_TRUE(write.shown());
    ASSERT_TRUE(message && message->shown());
    EXPECT_EQ(message->text().toStdString(), "Error al guardar frase.\nOtro programa eliminó «Sinusal» de la lista de "
                                             "frases: el cambio hecho aquí no se guardó.");
    EXPECT_EQ(ScratchEnvironment::readFile(folder() / "SENTENCES.ES"), stored);
    EXPECT_EQ(view->getLibrary()->rowCount(), 0);
}

TEST_F(ConclusionViewTest, PhraseThatWouldOverflowTheConclusionIsRefused)
{
    TErgoStudy* study = createStudy();
    const std::string full = "{\\rtf1\\ansi\\pard " + std::string(TFrameRichEdit::maxLength - 5, 'x') + "\\par}";
    study->setProperty("conclusion", full);
    TFrameConclusionView* view = viewOf(openWindow(study));
    const std::string before = view->frmConclusionEdit->getRtf();
    QStandardItem* phrase = addPhrase(view, "Ritmo", "Sinusal", phraseRtf("Ritmo sinusal."));
    doubleClick(view, phrase);
    // Said under the editor, with the room left.
    auto* note = view->frmConclusionEdit->findChild<QLabel*>("lbTextNote");
    ASSERT_NE(note, nullptr);
    EXPECT_TRUE(note->isVisible());
    EXPECT_EQ(note->text(),
              QString::fromUtf8("No cabe más texto: el máximo es de 950 caracteres (libres: 5)."));
    EXPECT_EQ(view->frmConclusionEdit->getRtf(), before);
}

// The conclusion editor says in the view, when it refuses text, what fits:
// typing past its 950 characters (the room left), and a text the report
// cannot print whole when it is saved with the diskette or the report is
// asked for (how many of its characters the report holds). The text saved
// is the physician's, whole. In the program's language.
TEST_F(ConclusionViewTest, TheEditorSaysWhatItRefusesAndWhatFits)
{
    TErgoStudy* study = createStudy();
    study->getProtocol()->setType(ProtocolType::ECG);
    study->setProperty("conclusion",
                       "{\\rtf1\\ansi\\pard " + std::string(TFrameRichEdit::maxLength - 2, 'x') + "\\par}");
    TFormStudy* window = openWindow(study);
    TFrameConclusionView* view = viewOf(window);
    TFrameRichEdit* editor = view->frmConclusionEdit;
    auto* note = editor->findChild<QLabel*>("lbTextNote");
    ASSERT_NE(note, nullptr);
    EXPECT_FALSE(note->isVisible());
    editor->richEditText->setFocus();
    setCaretToEnd(editor);

    // Two characters go in, the third is refused: said at once.
    QTest::keyClicks(editor->richEditText, "abc");
    EXPECT_EQ(editor->textLength(), TFrameRichEdit::maxLength);
    EXPECT_TRUE(note->isVisible());
    EXPECT_EQ(note->text(), QString::fromUtf8("No cabe más texto: el máximo es de 950 caracteres (libres: 0)."));
    const std::filesystem::path dir = std::filesystem::path(ECG_BINARY_DIR) / "app-pictures";
    std::filesystem::create_directories(dir);
    ASSERT_TRUE(view->grab().save(QString::fromStdString((dir / "conclusion-full.png").string())));
    // An edit that goes in takes the note away.
    QTest::keyClick(editor->richEditText, Qt::Key_Backspace);
    EXPECT_FALSE(note->isVisible());

    // A conclusion within the limit that the page's box cannot hold, typed
    // and saved with the diskette: saved whole, and said so.
    editor->richEditText->selectAll();
    QTest::keyClick(editor->richEditText, Qt::Key_Delete);
    for (int line = 1; line <= 14; ++line) {
        QTest::keyClicks(editor->richEditText, QStringLiteral("Linea %1 de la conclusion.").arg(line));
        if (line < 14)
            QTest::keyClick(editor->richEditText, Qt::Key_Return);
    }
    const int typed = editor->textLength();
    auto* diskette = editor->findChild<QToolButton*>("ToolButton1");
    ASSERT_NE(diskette, nullptr);
    QTest::mouseClick(diskette, Qt::LeftButton);
    EXPECT_NE(study->getProperty("conclusion").find("Linea 14 de la conclusion."), std::string::npos);
    ASSERT_TRUE(note->isVisible());
    const QRegularExpression said(QString::fromUtf8(
        "^El texto de las conclusiones es demasiado largo: en el informe caben (\\d+) de sus (\\d+) caracteres\\.$"));
    const QRegularExpressionMatch match = said.match(note->text());
    ASSERT_TRUE(match.hasMatch()) << note->text().toStdString();
    EXPECT_EQ(match.captured(2).toInt(), typed);
    // The count is what the report holds: that beginning of the text prints
    // whole, one more character does not.
    const int fits = match.captured(1).toInt();
    auto beginning = [&](int count) {
        std::unique_ptr<QTextDocument> part(editor->richEditText->document()->clone());
        QTextCursor cursor(part.get());
        cursor.setPosition(count);
        cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
        return documentRtf(*part);
    };
    EXPECT_GT(fits, 0);
    EXPECT_LT(fits, typed);
    EXPECT_TRUE(TFormEcgReport::conclusionFits(beginning(fits)));
    EXPECT_FALSE(TFormEcgReport::conclusionFits(beginning(fits + 1)));
    ASSERT_TRUE(view->grab().save(QString::fromStdString((dir / "conclusion-too-long.png").string())));

    // "Informe" refuses it too: the message, with what fits.
    QString informative;
    ModalAnswer box([&](QWidget* modal) {
        if (auto* b = qobject_cast<QMessageBox*>(modal)) {
            informative = b->informativeText();
            b->accept();
        }
    });
    window->showView("report");
    EXPECT_TRUE(QTest::qWaitFor([&] { return box.shown(); }, 2000));
    EXPECT_EQ(box.text(), "El texto de las conclusiones es demasiado largo.");
    EXPECT_EQ(informative, note->text());

    // In the program's language.
    MessageCatalogue::instance().setLocaleFolder(ECG_BINARY_DIR "/locale");
    CatalogueTranslator::install();
    CatalogueTranslator::setProgramLanguage("en");
    QApplication::processEvents();
    EXPECT_EQ(note->text(), QStringLiteral("The text of the conclusions is too long: the report holds %1 of its %2 "
                                           "characters.")
                                .arg(fits)
                                .arg(typed));
    ASSERT_TRUE(view->grab().save(QString::fromStdString((dir / "conclusion-too-long-en.png").string())));
    CatalogueTranslator::setProgramLanguage("pt");
    QApplication::processEvents();
    EXPECT_TRUE(note->text().startsWith(QString::fromUtf8("O texto das conclusões é longo demais")))
        << note->text().toStdString();
    CatalogueTranslator::setProgramLanguage("es");
    QApplication::processEvents();
}

// The study window's gate lays the conclusion out as the study's own report
// prints it: a resting ECG's conclusion box holds a few lines, not eleven
// short ones nor a long 14-point paragraph, whatever their width as one line;
// the stress-test report gives the conclusion a page.
TEST_F(ConclusionViewTest, TheGateMeasuresTheConclusionAsTheStudysReportPrintsIt)
{
    auto rtf = [](int lines, int halfPoints, const std::string& line) {
        std::string text = "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Arial;}}\\pard\\f0\\fs" + std::to_string(halfPoints) + " ";
        for (int i = 0; i < lines; ++i)
            text += line + "\\par ";
        return text + "}";
    };
    std::string paragraph;
    for (int i = 0; i < 6; ++i)
        paragraph += "Ritmo sinusal con frecuencia normal y eje electrico conservado. ";
    struct Case {
        const char* name;
        ProtocolType type;
        std::string conclusion;
        bool fits;
    };
    const Case cases[] = {
        {"three short lines", ProtocolType::ECG, rtf(3, 20, "Sin cambios."), true},
        {"eleven short lines", ProtocolType::ECG, rtf(11, 20, "Sin cambios."), false},
        {"a 14-point paragraph", ProtocolType::ECG, rtf(1, 28, paragraph + "FIN DEL INFORME."), false},
        {"eleven short lines, stress test", ProtocolType::TREADMILL, rtf(11, 20, "Sin cambios."), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TErgoStudy* study = createStudy();
        study->getProtocol()->setType(c.type);
        study->setProperty("conclusion", c.conclusion);
        TFormStudy* window = openWindow(study);
        MessageBoxAnswerer answerer;
        EXPECT_EQ(window->checkConclusionLength(), c.fits);
        const std::vector<QString> refusal{QStringLiteral("El texto de las conclusiones es demasiado largo.")};
        EXPECT_EQ(answerer.texts, c.fits ? std::vector<QString>{} : refusal);
    }
}

// The tips a person reads over the editor's font boxes and its buttons are
// in the program's language, with no word of the other: in Spanish too,
// where the font boxes' own texts are not Spanish.
TEST_F(ConclusionViewTest, TheEditorsTipsAreInTheProgramsLanguage)
{
    MessageCatalogue::instance().setLocaleFolder(ECG_BINARY_DIR "/locale");
    CatalogueTranslator::install();
    TFormStudy* window = openWindow(createStudy());
    TFrameRichEdit* editor = viewOf(window)->frmConclusionEdit;
    QApplication::processEvents();
    // What the tip shown over the widget says, its picture kept under that
    // name.
    const auto hover = [](QWidget* widget, const std::string& picture) {
        QToolTip::hideText();
        const QPoint centre = widget->rect().center();
        QHelpEvent event(QEvent::ToolTip, centre, widget->mapToGlobal(centre));
        QApplication::sendEvent(widget, &event);
        QApplication::processEvents();
        for (QWidget* top : QApplication::topLevelWidgets())
            if (top->inherits("QTipLabel") && top->isVisible())
                top->grab().save(QString::fromStdString(picturesFolder() + "/" + picture + ".png"));
        return QToolTip::text();
    };
    const QRegularExpression wordPattern(QStringLiteral("\\w+"), QRegularExpression::UseUnicodePropertiesOption);
    const auto words = [&](const QString& text) {
        QStringList found;
        for (auto it = wordPattern.globalMatch(text.toLower()); it.hasNext();)
            found << it.next().captured();
        return found;
    };
    const struct {
        const char* language;
        QStringList tips;
        QStringList foreign;
    } languages[] = {
        {"es",
         {"Fuente", "Seleccionar la fuente", QString::fromUtf8("Tamaño de la fuente"),
          QString::fromUtf8("Seleccionar el tamaño de la fuente")},
         {"font", "name", "select", "size", "bold", "italic", "underline", "copy", "cut", "paste", "undo", "save"}},
        {"en",
         {"Font Name", "Select font name", "Font Size", "Select font size"},
         {"fuente", "seleccionar", "tamaño", "negrita", "subrayado", "copiar", "cortar", "pegar", "deshacer",
          "guardar"}},
    };
    for (const auto& language : languages) {
        SCOPED_TRACE(language.language);
        CatalogueTranslator::setProgramLanguage(language.language);
        QApplication::processEvents();
        const std::string suffix = std::string(language.language) == "es" ? "" : "-en";
        EXPECT_EQ(hover(editor->cbFontName, "conclusion-font-name-tip" + suffix).toStdString(), language.tips[0].toStdString());
        EXPECT_EQ(editor->cbFontName->statusTip().toStdString(), language.tips[1].toStdString());
        EXPECT_EQ(hover(editor->edFontSize, "conclusion-font-size-tip" + suffix).toStdString(), language.tips[2].toStdString());
        EXPECT_EQ(editor->edFontSize->statusTip().toStdString(), language.tips[3].toStdString());
        QStringList shown;
        for (QWidget* widget : editor->findChildren<QWidget*>())
            shown << widget->toolTip() << widget->statusTip();
        for (QAction* action : editor->findChildren<QAction*>())
            shown << action->toolTip() << action->statusTip();
        for (const QString& text : shown)
            for (const QString& word : words(text))
                EXPECT_FALSE(language.foreign.contains(word)) << text.toStdString();
        window->grab().save(QString::fromStdString(picturesFolder() + "/conclusion-editor" + suffix + ".png"));
    }
    CatalogueTranslator::setProgramLanguage("es");
    QApplication::processEvents();
}

// A picture of the view with a formatted conclusion, its library and the
// preview of a phrase, for a person to look at.
TEST_F(ConclusionViewTest, Screenshot)
{
    TErgoStudy* study = createStudy();
    study->setProperty("conclusion", formattedConclusion);
    TFormStudy* window = openWindow(study);
    TFrameConclusionView* view = viewOf(window);
    addPhrase(view, "Ritmo", "Ritmo sinusal", phraseRtf("Ritmo sinusal normal."));
    addPhrase(view, "Ritmo", QString::fromUtf8("Fibrilación auricular"),
              phraseRtf("Fibrilaci\\'f3n auricular con respuesta ventricular controlada."));
    addPhrase(view, QString::fromUtf8("Conducción"), "Bloqueo AV de primer grado",
              phraseRtf("Bloqueo auriculoventricular de primer grado (PR 0,24 s)."));
    QStandardItem* brd = addPhrase(view, QString::fromUtf8("Conducción"), "Bloqueo de rama derecha",
                                   phraseRtf("Bloqueo completo de rama derecha."));
    addPhrase(view, "Repolarización", "Sin alteraciones", phraseRtf("Repolarizaci\\'f3n sin alteraciones."));
    view->tvPhrases->setCurrentIndex(brd->index());
    view->loadConclusion();
    QApplication::processEvents();
    const std::filesystem::path dir = std::filesystem::path(ECG_BINARY_DIR) / "app-pictures";
    std::filesystem::create_directories(dir);
    const QImage picture = view->grab().toImage();
    ASSERT_TRUE(picture.save(QString::fromStdString((dir / "conclusion-view.png").string())));
    EXPECT_GT(picture.width(), 800);

    // The same in English, through the program's catalogues.
    MessageCatalogue::instance().setLocaleFolder(ECG_BINARY_DIR "/locale");
    CatalogueTranslator::install();
    CatalogueTranslator::setProgramLanguage("en");
    QApplication::processEvents();
    EXPECT_EQ(view->Panel8->text(), "Phrase list");
    EXPECT_EQ(view->frmConclusionEdit->pnTitle->text(), "Conclusions");
    ASSERT_TRUE(view->grab().toImage().save(QString::fromStdString((dir / "conclusion-view-en.png").string())));
    CatalogueTranslator::setProgramLanguage("es");
    QApplication::processEvents();
    EXPECT_EQ(view->Panel8->text(), "Lista de frases");
}

}  // namespace
