// Program B keeps a conclusion whose save was refused (program A holds the
// study) after closing its study window all the same. Quitting B, by
// Archivo > Salir or by the window's close, asks first with "No" as the
// default; "No" keeps the program running with the text kept, offered again
// beside the stored conclusion when the study is opened.
#include <gtest/gtest.h>

#include <QMdiArea>
#include <QMessageBox>
#include <QTextEdit>
#include <QTimer>

#include <memory>
#include <string>
#include <vector>

#include "../study/ChildProcess.h"
#include "AppTestSupport.h"
#include "MainFormTestSupport.h"
#include "WiredProgramStudy.h"
#include "app/TFormStudy.h"
#include "app/TFrameConclusionView.h"
#include "dialogs/CatalogueTranslator.h"
#include "dialogs/TFrameRichEdit.h"

namespace {

// A message asked while `act` runs, with whether its default was "No".
struct Asked {
    QString text;
    bool defaultNo = false;
};

// Runs act, answering each message box in turn with the next answer ("Ok"
// once they run out); what they asked.
template <typename Act>
std::vector<Asked> answering(const std::vector<QMessageBox::StandardButton>& answers, Act act,
                             const std::string& picture = {})
{
    std::vector<Asked> asked;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        const bool defaultNo = box->defaultButton() && box->defaultButton() == box->button(QMessageBox::No);
        asked.push_back({box->text(), defaultNo});
        if (defaultNo && !picture.empty())
            box->grab().save(QString::fromStdString(picturesFolder() + "/" + picture + ".png"));
        const QMessageBox::StandardButton answer =
            asked.size() <= answers.size() ? answers[asked.size() - 1] : QMessageBox::Ok;
        (box->button(answer) ? box->button(answer) : box->button(QMessageBox::Ok))->click();
    });
    timer.start(5);
    act();
    handlePostedEvents();
    return asked;
}

class QuitWithAKeptConclusion : public WiredProgramStudyTest {
protected:
    void TearDown() override
    {
        CatalogueTranslator::setProgramLanguage("es");
        if (holder)
            holder->end();
        WiredProgramStudyTest::TearDown();
    }

    TFrameConclusionView* conclusionView()
    {
        auto* window = dynamic_cast<TFormStudy*>(form->activeStudyForm());
        if (!window)
            return nullptr;
        window->showView("conclusion");
        return dynamic_cast<TFrameConclusionView*>(window->getView("conclusion"));
    }

    std::unique_ptr<Child> holder;
};

} // namespace

TEST_F(QuitWithAKeptConclusion, QuittingAsksFirstAndNoKeepsTheProgramAndTheText)
{
    // A opens the study, saves its conclusion and keeps it open.
    const std::string path = folder;
    const int study = studyId;
    holder = std::make_unique<Child>(
        [path, study] {
            auto* other = new TVclErgoDatabase(path);
            TErgoStudy* s = other->openStudy(study);
            s->setProperty("conclusion", "Conclusión de A");
            other->saveStudy(s);
            return std::string(other->isStudyHeldElsewhere(study) ? "reader" : "owner");
        },
        true);
    holder->start();
    ASSERT_EQ(holder->answer(), "owner");

    // B types a conclusion and closes the study: saving is refused, and it
    // closes all the same, keeping the text.
    openStudyFromTheMenu(*form, studyId);
    TFrameConclusionView* view = conclusionView();
    ASSERT_NE(view, nullptr);
    QTextEdit* editor = view->frmConclusionEdit->richEditText;
    editor->setFocus();
    QTest::keyClick(editor, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(editor, "Escrita en B");
    std::vector<Asked> asked = answering({QMessageBox::Yes, QMessageBox::Ok, QMessageBox::Yes},
                                         [&] { form->action("FileClose")->trigger(); });
    ASSERT_EQ(asked.size(), 3u);
    ASSERT_TRUE(asked[2].defaultNo);
    QTRY_VERIFY_WITH_TIMEOUT(form->getMdiArea()->subWindowList().isEmpty(), 10000);
    ASSERT_TRUE(TFrameConclusionView::anyKept());

    const struct {
        const char* language;
        const char* how;
        QString question;
    } quits[] = {
        {"es", "menu",
         QString::fromUtf8("Hay conclusiones escritas que no se pudieron guardar: se conservan solo mientras este "
                           "programa siga abierto. Si sale, se pierden. ¿Desea salir de todos modos?")},
        {"en", "close",
         QStringLiteral("Some conclusions written could not be saved: they are kept only while this program stays "
                        "open. If you quit, they are lost. Do you want to quit anyway?")},
    };
    for (const auto& q : quits) {
        SCOPED_TRACE(q.how);
        CatalogueTranslator::setProgramLanguage(q.language);
        asked = answering(
            {QMessageBox::No},
            [&] {
                if (std::string(q.how) == "menu")
                    form->action("FileExit")->trigger();
                else
                    form->close();
            },
            std::string("quit-with-a-kept-conclusion-") + q.language);
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_EQ(asked[0].text, q.question) << asked[0].text.toStdString();
        EXPECT_TRUE(asked[0].defaultNo);
        EXPECT_TRUE(form->isVisible()) << "No keeps the program running";
        EXPECT_TRUE(TFrameConclusionView::anyKept());
    }
    CatalogueTranslator::setProgramLanguage("es");

    // The text is still there: once A lets the study go, B opens it and
    // finds it beside A's conclusion.
    holder->end();
    holder.reset();
    openStudyFromTheMenu(*form, studyId);
    asked = answering({}, [&] { view = conclusionView(); });
    ASSERT_NE(view, nullptr);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_TRUE(asked[0].text.startsWith(QString::fromUtf8("Otro programa tenía abierto este estudio")))
        << asked[0].text.toStdString();
    EXPECT_TRUE(view->frKept->isVisible());
    EXPECT_EQ(view->frmKeptEdit->richEditText->toPlainText(), QStringLiteral("Escrita en B"));
}
