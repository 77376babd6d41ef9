#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMessageBox>
#include <QPushButton>
#include <QPointer>
#include <QTest>
#include <QTextEdit>
#include <QTimer>

#include <deque>
#include <memory>
#include <string>

#include "AppTestSupport.h"
#include "MainFormTestSupport.h"
#include "RecordedStudy.h"
#include "WiredProgramStudy.h"
#include "app/ProgramWindows.h"
#include "app/TFormStudy.h"
#include "app/TFrameConclusionView.h"
#include "app/TFrameECGView.h"
#include "app/TMainForm.h"
#include "dialogs/TFrameRichEdit.h"
#include "study/TErgoStudy.h"
#include "study/TRawFileSignal.h"
#include "study/TVclErgoDatabase.h"
#include "support/PausedWriter.h"
#include "support/ShortWaitLimit.h"

namespace {

// Answers the message boxes as an operator does, with the queued buttons in
// turn, keeping their texts (and, given a clock, when each came up); the box
// of the given number (from 0) is saved as a picture before it is answered.
class BoxAnswers {
public:
    BoxAnswers(std::deque<QMessageBox::StandardButton> buttons, int pictured, std::string picture,
               const QElapsedTimer* clock = nullptr)
        : buttons(std::move(buttons)), pictured(pictured), picture(std::move(picture)), clock(clock)
    {
        QObject::connect(&timer, &QTimer::timeout, [this] { poll(); });
        timer.start(5);
    }
    QStringList texts;
    QList<qint64> shownAt;

private:
    void poll()
    {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible() || box == answered)
            return;
        answered = box;
        if (texts.size() == pictured)
            box->grab().save(QString::fromStdString(picture));
        texts << box->text();
        if (clock)
            shownAt << clock->elapsed();
        QAbstractButton* button = nullptr;
        if (!buttons.empty()) {
            button = box->button(buttons.front());
            buttons.pop_front();
        }
        if (!button)
            button = box->defaultButton();
        if (button)
            button->click();
    }
    std::deque<QMessageBox::StandardButton> buttons;
    int pictured;
    std::string picture;
    const QElapsedTimer* clock;
    QPointer<QMessageBox> answered;
    QTimer timer;
};

// A stored study open in the program as start-up wires it, its conclusion
// typed and not saved yet.
class ClosingWhileFolderHeldTest : public WiredProgramStudyTest {
protected:
    // The study opened from the menu with "Eje normal." typed in its
    // conclusion; null when something is missing.
    TFormStudy* openWithTypedConclusion()
    {
        openStudyFromTheMenu(*form, studyId);
        auto* window = dynamic_cast<TFormStudy*>(form->activeStudyForm());
        if (!window)
            return nullptr;
        form->action("ShowConclusion")->trigger();
        QApplication::processEvents();
        auto* view = dynamic_cast<TFrameConclusionView*>(window->getView("conclusion"));
        if (!view)
            return nullptr;
        editor = view->frmConclusionEdit->richEditText;
        QTest::mouseClick(editor->viewport(), Qt::LeftButton);
        QTest::keyClicks(editor, "Eje normal.");
        return editor->document()->isModified() ? window : nullptr;
    }

    QTextEdit* editor = nullptr;
};

// Another program is stopped while it holds the database folder, and the
// operator closes the study window ("Cerrar estudio") or quits ("Salir"),
// saving the conclusion when asked. Early in the wait the program shows that
// it waits and for which study, and it keeps running its timers all through
// the wait (a busy machine may hold a timer up, never for the wait); a second
// close or quit meanwhile does nothing. The wait given up, the operator
// reads in the program's language (never the lock's own words) that the
// conclusion was not saved and is kept: the window stays open with the text,
// which is saved once the other program has let the folder go.
TEST_F(ClosingWhileFolderHeldTest, AWaitForAnotherProgramShowsItselfKeepsTheProgramRunningAndSpeaksItsLanguage)
{
    struct Case {
        const char* action;
        const char* language;
        const char* waiting;
        QString lastMessage;
    };
    const Case cases[] = {
        {"FileClose", "es", "Esperando a otro programa",
         QString::fromUtf8("La conclusión no se pudo guardar:\nOtro programa sigue usando la carpeta de estudios.\n\n"
                           "Sigue en pantalla sin guardar y el estudio queda abierto: puede guardarla más tarde.")},
        {"FileExit", "en", "Waiting for another program",
         QString::fromUtf8("The conclusion could not be saved:\nAnother program is still using the study folder.\n\n"
                           "It stays on the screen unsaved and the study stays open: it can be saved later.")},
    };
    // Long enough that a program frozen for the wait is told from one on a
    // busy machine.
    constexpr qint64 wait = 6000;
    const ShortWaitLimit shortWait(std::chrono::milliseconds{wait});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.action);
        CatalogueTranslator::setProgramLanguage(c.language);
        form->retranslateUi();
        TFormStudy* opened = openWithTypedConclusion();
        ASSERT_NE(opened, nullptr);
        QPointer<TFormStudy> window(opened);
        QPointer<QMdiSubWindow> sub(qobject_cast<QMdiSubWindow*>(opened->parentWidget()));
        ASSERT_NE(sub, nullptr);
        auto writer = std::make_unique<PausedWriter>(ergoDatabase->getFolder());
        ASSERT_TRUE(writer->isHolding());

        const std::string prefix = picturesFolder() + "/folder-wait-" + c.language;
        {
            // Save the conclusion; leave the wait; read why.
            QElapsedTimer clock;
            clock.start();
            BoxAnswers answers({QMessageBox::Yes, QMessageBox::No, QMessageBox::Ok}, 2, prefix + "-message.png",
                               &clock);
            qint64 panelSeen = -1;
            QList<qint64> tickTimes;
            QString panelText;
            QTimer ticks;
            ticks.setInterval(100);
            QObject::connect(&ticks, &QTimer::timeout, [&] { tickTimes << clock.elapsed(); });
            QTimer watcher;
            watcher.setInterval(20);
            QObject::connect(&watcher, &QTimer::timeout, [&] {
                auto* label = form->findChild<QLabel*>("lbClassificationStage");
                if (panelSeen >= 0 || !label || !label->isVisible() || !label->text().startsWith(c.waiting))
                    return;
                panelSeen = clock.elapsed();
                panelText = label->text();
                form->grab().save(QString::fromStdString(prefix + "-panel.png"));
                // Closing and quitting again while the program waits.
                if (sub)
                    sub->close();
                form->close();
            });
            ticks.start();
            watcher.start();
            form->action(c.action)->trigger();
            ticks.stop();
            watcher.stop();

            // Asked once, whatever was asked again meanwhile.
            ASSERT_EQ(answers.texts.size(), 3) << answers.texts.join(" | ").toStdString();
            // The wait: from the save asked for (the first box) to the
            // question whether to wait again (the second).
            const qint64 waitStart = answers.shownAt[0];
            const qint64 waitEnd = answers.shownAt[1];
            EXPECT_GE(waitEnd - waitStart, wait * 9 / 10);
            EXPECT_GE(panelSeen, 0) << "nothing showed that the program waited";
            EXPECT_LT(panelSeen - waitStart, wait / 2);
            EXPECT_TRUE(panelText.contains("MIT-BIH 119")) << panelText.toStdString();
            qint64 lastTick = waitStart;
            qint64 longestGap = 0;
            int ticksInWait = 0;
            for (const qint64 tick : tickTimes) {
                if (tick <= waitStart || tick >= waitEnd)
                    continue;
                longestGap = std::max(longestGap, tick - lastTick);
                lastTick = tick;
                ++ticksInWait;
            }
            longestGap = std::max(longestGap, waitEnd - lastTick);
            EXPECT_GE(ticksInWait, 10) << "the program's timers stopped while it waited";
            EXPECT_LT(longestGap, wait / 2) << "a timer of the program was held up for most of the wait";
            EXPECT_EQ(answers.texts[2], c.lastMessage) << answers.texts[2].toStdString();
            for (const QString& text : answers.texts)
                EXPECT_FALSE(text.contains("error locking") || text.contains("waited")) << text.toStdString();
        }
        ASSERT_FALSE(window.isNull());
        ASSERT_FALSE(sub.isNull());
        EXPECT_EQ(form->getMdiArea()->subWindowList().size(), 1);
        EXPECT_TRUE(ergoDatabase->isStudyOpen(studyId));
        EXPECT_TRUE(form->isVisible());
        EXPECT_EQ(editor->toPlainText(), "Eje normal.");
        EXPECT_TRUE(editor->document()->isModified());
        EXPECT_FALSE(form->panelClassificationProgress->isVisible());

        // The other program goes on: the window closes, its conclusion saved.
        writer->resume();
        {
            BoxAnswers saving({QMessageBox::Yes}, -1, std::string());
            sub->close();
            EXPECT_TRUE(QTest::qWaitFor([&] { return form->getMdiArea()->subWindowList().isEmpty(); }, 30000));
            EXPECT_EQ(saving.texts.size(), 1) << saving.texts.join(" | ").toStdString();
        }
        EXPECT_FALSE(ergoDatabase->isStudyOpen(studyId));
        TErgoStudy* stored = ergoDatabase->openStudy(studyId);
        ASSERT_NE(stored, nullptr);
        EXPECT_NE(stored->getProperty("conclusion").find("Eje normal."), std::string::npos);
        stored->setProperty("conclusion", "");
        ergoDatabase->saveStudy(stored);
        ergoDatabase->closeStudy(stored);
    }
}

// The heart axis typed in the ECG view and saved beside another program's
// hold: the program shows that it waits, and the wait given up, says in its
// language that the change was not saved, keeps the typed axis to save
// again and the study as stored; once the other program lets go, the same
// click saves it.
TEST_F(ClosingWhileFolderHeldTest, AnAxisSavedBesideAHeldFolderShowsTheWaitAndIsKeptToSaveAgain)
{
    const ShortWaitLimit shortWait(std::chrono::milliseconds(1500));
    CatalogueTranslator::setProgramLanguage("en");
    form->retranslateUi();
    openStudyFromTheMenu(*form, studyId);
    auto* window = dynamic_cast<TFormStudy*>(form->activeStudyForm());
    ASSERT_NE(window, nullptr);
    form->action("ShowECG")->trigger();
    QApplication::processEvents();
    auto* view = window->findChild<TFrameECGView*>();
    ASSERT_NE(view, nullptr);
    auto* axis = view->findChild<QLineEdit*>("edHeartAxis");
    auto* save = view->findChild<QPushButton*>("btSaveElec");
    ASSERT_NE(axis, nullptr);
    ASSERT_NE(save, nullptr);
    axis->clear();
    QTest::keyClicks(axis, "60");
    ASSERT_TRUE(save->isEnabled());

    auto writer = std::make_unique<PausedWriter>(ergoDatabase->getFolder());
    ASSERT_TRUE(writer->isHolding());
    {
        // Leave the wait; read why.
        BoxAnswers answers({QMessageBox::No, QMessageBox::Ok}, -1, std::string());
        QElapsedTimer clock;
        qint64 panelSeen = -1;
        QTimer watcher;
        watcher.setInterval(20);
        QObject::connect(&watcher, &QTimer::timeout, [&] {
            auto* label = form->findChild<QLabel*>("lbClassificationStage");
            if (panelSeen < 0 && label && label->isVisible() && label->text().startsWith("Waiting for another program"))
                panelSeen = clock.elapsed();
        });
        clock.start();
        watcher.start();
        save->click();
        watcher.stop();
        EXPECT_GE(panelSeen, 0) << "nothing showed that the program waited";
        EXPECT_LT(panelSeen, 1000);
        ASSERT_EQ(answers.texts.size(), 2) << answers.texts.join(" | ").toStdString();
        EXPECT_EQ(answers.texts[1], "Another program is still using the study folder.\n\n"
                                    "The change was not saved: it can be made again later.");
    }
    EXPECT_TRUE(save->isEnabled());
    EXPECT_EQ(axis->text(), "60");
    EXPECT_NE(window->getStudy()->getSignal()->getHeartAxis(), "60");

    writer->resume();
    save->click();
    EXPECT_FALSE(save->isEnabled());
    for (QMdiSubWindow* sub : form->getMdiArea()->subWindowList())
        delete sub;
    ASSERT_FALSE(ergoDatabase->isStudyOpen(studyId));
    TErgoStudy* stored = ergoDatabase->openStudy(studyId);
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(stored->getSignal()->getHeartAxis(), "60");
    ergoDatabase->closeStudy(stored);
}

} // namespace
