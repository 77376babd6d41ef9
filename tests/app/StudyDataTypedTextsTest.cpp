// "Datos del estudio" typed into as a person types, every text field and
// memo, plain and accented letters: past what the study stores, OK names the
// fields and the dialog stays open with what was typed; typed to the limit,
// accented letters count one each, as the study's files store them, and a
// fresh program shows field by field what the dialog showed at OK.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include <map>
#include <string>

#include "AppTestSupport.h"
#include "MainFormTestSupport.h"
#include "MessageOverDialog.h"
#include "WiredProgramStudy.h"
#include "app/ProgramWindows.h"
#include "dialogs/CatalogueTranslator.h"
#include "dialogs/TFormStudyData.h"

namespace {

// Every typed text of the dialog and the characters the study keeps of it.
struct Typed {
    const char* control;
    int keep;
};
const Typed typedTexts[] = {
    {"edSurname", 49},         {"edName", 49},
    {"edPersonID", 15},        {"edHospitalID", 15},
    {"edSocialSecurity", 30},  {"edPhoneNumber", 49},
    {"edAddress", 49},         {"edState", 49},
    {"edCity", 49},            {"cbInstitutionName", 49},
    {"cbDoctorName", 49},      {"cbReferringDoctorName", 49},
    {"memoIndication", 99},    {"memoTreatment", 99},
    {"memoComments", 99},
};

// n characters, plain and accented letters in turn.
QString letters(int n)
{
    const QString pattern = QString::fromUtf8("aéñÁbüÑó");
    QString out;
    for (int i = 0; i < n; ++i)
        out += pattern[i % pattern.size()];
    return out;
}

QWidget* control(QWidget& dialog, const char* name)
{
    if (auto* box = dialog.findChild<QComboBox*>(name))
        return box->lineEdit();
    return dialog.findChild<QWidget*>(name);
}

QString shown(QWidget& dialog, const char* name)
{
    QWidget* w = control(dialog, name);
    if (auto* memo = qobject_cast<QPlainTextEdit*>(w))
        return memo->toPlainText();
    return qobject_cast<QLineEdit*>(w)->text();
}

// Keys as a keyboard with accented letters gives them: each its key and its
// text.
void keyClicks(QWidget* w, const QString& text)
{
    for (const QChar c : text) {
        if (c.unicode() < 0x80)
            QTest::keyClick(w, c.toLatin1());
        else
            QTest::sendKeyEvent(QTest::Click, w, Qt::Key(c.toUpper().unicode()), QString(c), Qt::NoModifier);
    }
}

// All of the field's text replaced by keys: the memo of two lines gets its
// text on two.
void typeInto(QWidget& dialog, const char* name, const QString& text)
{
    QWidget* w = control(dialog, name);
    ASSERT_NE(w, nullptr) << name;
    w->setFocus();
    QTest::keyClick(w, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(w, Qt::Key_Delete);
    if (std::string(name) == "memoTreatment") {
        const int first = static_cast<int>(text.size()) / 2;
        keyClicks(w, text.left(first));
        QTest::keyClick(w, Qt::Key_Return);
        keyClicks(w, text.mid(first));
    } else {
        keyClicks(w, text);
    }
}

class StudyDataTypedTexts : public WiredProgramStudyTest {
protected:
    void TearDown() override
    {
        CatalogueTranslator::setProgramLanguage("es");
        WiredProgramStudyTest::TearDown();
    }

    // The program ended and started again on the same folder, as start-up
    // wires it.
    void restartProgram()
    {
        dropPendingModalActs();
        for (QMdiSubWindow* sub : form->getMdiArea()->subWindowList())
            delete sub;
        destroyProgramWindows();
        form.reset();
        form = std::make_unique<TMainForm>();
        createProgramWindows(form.get());
        connectProgramWindows(*form);
        form->resize(1280, 800);
        form->show();
    }

    // OK pressed with the texts typed; the message it shows, if any, is
    // answered and kept as a picture over the dialog.
    static QStringList pressOk(QWidget& dialog, const std::string& picture)
    {
        return clickPicturingMessages(dialog, dialog.findChild<QPushButton*>("btOK"),
                                      picturesFolder() + "/" + picture);
    }
};

} // namespace

TEST_F(StudyDataTypedTexts, PastTheLimitsOkNamesTheFieldsAndToThemAFreshProgramShowsWhatWasTyped)
{
    openStudyFromTheMenu(*form, studyId);
    const struct {
        const char* language;
        QString told;
    } refusals[] = {
        {"es", QString::fromUtf8(
                   "No se guardó nada.\n\nEstos textos son más largos de lo que el estudio guarda. Acorte: Apellido "
                   "(hasta 49 caracteres), Nombre (hasta 49 caracteres), DNI/otro (hasta 15 caracteres), Historia "
                   "Clínica (hasta 15 caracteres), Obra social (hasta 30 caracteres), Teléfono (hasta 49 "
                   "caracteres), Dirección (hasta 49 caracteres), Provincia (hasta 49 caracteres), Localidad (hasta "
                   "49 caracteres), Convenio (hasta 49 caracteres), Responsable (hasta 49 caracteres), Solicitante "
                   "(hasta 49 caracteres), Medicación/tratamiento (hasta 99 caracteres).\n\nCada salto de línea "
                   "cuenta como 2 caracteres.")},
        {"en", QString::fromUtf8(
                   "Nothing was saved.\n\nThese texts are longer than the study stores. Shorten: Surname (at most 49 "
                   "characters), Name (at most 49 characters), ID/other (at most 15 characters), Medical record (at most "
                   "15 characters), Health plan (at most 30 characters), Telephone (at most 49 characters), "
                   "Address (at most 49 characters), State (at most 49 characters), City (at most 49 characters), "
                   "Plan (at most 49 characters), Physician in charge (at most 49 characters), Referred by "
                   "(at most 49 characters), Medication/treatment (at most 99 characters).\n\nEach line break counts "
                   "as 2 characters.")},
    };
    for (const auto& r : refusals) {
        SCOPED_TRACE(r.language);
        CatalogueTranslator::setProgramLanguage(r.language);
        bool stayedOpen = false;
        QStringList told;
        std::map<std::string, QString> typed;
        onNextModal([&](QWidget* modal) {
            auto* dialog = qobject_cast<TFormStudyData*>(modal);
            ASSERT_NE(dialog, nullptr);
            dialog->resize(1000, 700);
            // The memos of one line take 80 characters as they are typed.
            for (const Typed& t : typedTexts) {
                typeInto(*dialog, t.control, letters(t.keep + 4));
                typed[t.control] = shown(*dialog, t.control);
            }
            told = pressOk(*dialog, std::string("study-data-typed-too-long-") + r.language);
            stayedOpen = dialog->isVisible();
            for (const Typed& t : typedTexts)
                EXPECT_EQ(shown(*dialog, t.control), typed[t.control]) << t.control << ": what was typed stays";
            QTest::mouseClick(dialog->findChild<QPushButton*>("btCancel"), Qt::LeftButton);
        });
        form->action("StudyData")->trigger();
        handlePostedEvents();
        EXPECT_TRUE(stayedOpen);
        ASSERT_EQ(told.size(), 1);
        EXPECT_EQ(told[0], r.told) << told[0].toStdString();
    }
    CatalogueTranslator::setProgramLanguage("es");

    // Typed to each limit as stored (the memo of two lines with its break
    // counted as two): OK stores it all.
    std::map<std::string, QString> atOk;
    onNextModal([&](QWidget* modal) {
        auto* dialog = qobject_cast<TFormStudyData*>(modal);
        ASSERT_NE(dialog, nullptr);
        for (const Typed& t : typedTexts)
            typeInto(*dialog, t.control,
                     letters(std::string(t.control) == "memoTreatment" ? t.keep - 2
                             : std::string(t.control).rfind("memo", 0) == 0 ? 80
                                                                             : t.keep));
        for (const Typed& t : typedTexts)
            atOk[t.control] = shown(*dialog, t.control);
        EXPECT_TRUE(pressOk(*dialog, "study-data-typed-at-the-limits").isEmpty());
        EXPECT_FALSE(dialog->isVisible());
        if (dialog->isVisible())
            QTest::mouseClick(dialog->findChild<QPushButton*>("btCancel"), Qt::LeftButton);
    });
    form->action("StudyData")->trigger();
    handlePostedEvents();
    ASSERT_EQ(atOk.size(), std::size(typedTexts));
    EXPECT_EQ(atOk["edSurname"].size(), 49);
    EXPECT_EQ(atOk["memoTreatment"].count(QChar('\n')), 1);

    restartProgram();
    openStudyFromTheMenu(*form, studyId);
    bool seen = false;
    onNextModal([&](QWidget* modal) {
        auto* dialog = qobject_cast<TFormStudyData*>(modal);
        ASSERT_NE(dialog, nullptr);
        seen = true;
        for (const Typed& t : typedTexts)
            EXPECT_EQ(shown(*dialog, t.control), atOk[t.control]) << t.control;
        dialog->resize(1000, 700);
        dialog->grab().save(QString::fromStdString(picturesFolder() + "/study-data-typed-in-a-fresh-program.png"));
        QTest::mouseClick(dialog->findChild<QPushButton*>("btCancel"), Qt::LeftButton);
    });
    form->action("StudyData")->trigger();
    handlePostedEvents();
    EXPECT_TRUE(seen);
}
