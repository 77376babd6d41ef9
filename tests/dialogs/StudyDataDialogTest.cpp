/*
 * Drives the study-data dialog through its real widgets with Qt's test helpers, and checks what it
 * shows, what it refuses and what it writes back into its patient and study records. Each test
 * gets a fresh StudyDataDialogTest: a database from DatabaseHolder, a stage dialog handed to the
 * study dialog, and risk factors loaded before anything is shown. Widgets are found by object name
 * through child, and messages the dialog raises are read from answerer.messages. Actions are
 * checked in the TraceLog text written since a mark. TearDown resets the DialogServices singleton,
 * because tests replace its chooseStudy and editReferenceList hooks.
 */
#include <gtest/gtest.h>

#include <QComboBox>
#include <QDateEdit>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QTabWidget>
#include <QTest>
#include <QTimeEdit>
#include <QToolButton>

#include "DialogTestSupport.h"
#include "dialogs/BirthDateEdit.h"
#include "dialogs/DialogServices.h"
#include "dialogs/TFormProtocolStageEdit.h"
#include "dialogs/TFormStudyData.h"
#include "dialogs/TFrameProtocolEdit.h"
#include "study/FixedText.h"
#include "study/TErgoStudy.h"

namespace {

// Finds a descendant widget by type and object name. EXPECT_NE, not ASSERT, records a failure
// naming the missing widget and lets the test go on, so the caller then gets nullptr.
template <typename T>
T* child(QWidget* w, const char* name)
{
    T* found = w->findChild<T*>(name);
    EXPECT_NE(found, nullptr) << name;
    return found;
}

// Replaces the text the way a user would: focus, select all, Backspace to clear, then one key
// event per character. Unlike setText, key input goes through textEdited and key handling, which
// the locale and unit conversions in the body-mass tests rely on.
void type(QLineEdit* edit, const QString& text)
{
    edit->setFocus();
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Backspace);
    QTest::keyClicks(edit, text);
}

// Members are destroyed in reverse order: dialog goes before the stage dialog it was given, and
// holder, declared first, outlives both, so the database is still there while the dialogs close.
class StudyDataDialogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The stage dialog is built first because TFormStudyData takes its pointer at
        // construction.
        stageDialog = std::make_unique<TFormProtocolStageEdit>(holder.db.get());
        dialog = std::make_unique<TFormStudyData>(holder.db.get(), stageDialog.get());
        answerer.ignore(dialog.get());
        // Risk factors come from the database before any test shows the dialog; the Esc test reads
        // entries 2 and 14 of riskFactors from them.
        dialog->setRiskFactors(holder.db->getRiskFactors());
    }
    // Assigning a default-constructed DialogServices clears hooks set by one test, so a later test
    // sees no editor or chooser unless it installs its own.
    void TearDown() override { DialogServices::instance() = DialogServices(); }

    // newStudy is set before show because the dialog prepares its pages and fields for a new study
    // when it is shown. A failed ASSERT here returns only from this helper, not from the calling
    // test.
    void showNew()
    {
        dialog->newStudy = true;
        dialog->show();
        dialog->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(dialog.get()));
    }
    // A real mouse click on OK. The tests then judge acceptance by whether the dialog is still
    // visible.
    void ok() { QTest::mouseClick(child<QPushButton>(dialog.get(), "btOK"), Qt::LeftButton); }
    QLineEdit* edit(const char* name) { return child<QLineEdit>(dialog.get(), name); }
    // A study record the database takes: a start and the signal's form.
    static TErgoDatabase::StudyData storableStudy()
    {
        TErgoDatabase::StudyData record;
        // Fourteen digits, year through seconds, the same form the editing test expects to come
        // back unchanged.
        setField(record.studyDateTime, "20261214080000");
        setField(record.ECGSamplingRate, "800");
        setField(record.ECGChannels, "13");
        setField(record.ECGResolution, "12");
        return record;
    }
    // Sets the date directly on the BirthDateEdit, without key input.
    void setBirth(const QDate& d) { child<BirthDateEdit>(dialog.get(), "dtBirthDate")->setDate(d); }

    DatabaseHolder holder;
    ModalAnswerer answerer;
    std::unique_ptr<TFormProtocolStageEdit> stageDialog;
    std::unique_ptr<TFormStudyData> dialog;
};

// A new study shows only the data page. The protocol is "ECG" in both the dialog's field and its
// protocol frame, with study type 2, and no Next button or training-zone maximum is visible.
TEST_F(StudyDataDialogTest, NewStudyShowsOnlyTheDataPageWithTheEcgProtocol)
{
    showNew();
    QTabWidget* pages = dialog->pages();
    EXPECT_TRUE(pages->isTabVisible(pages->indexOf(dialog->dataPage())));
    EXPECT_FALSE(pages->isTabVisible(pages->indexOf(dialog->risksPage())));
    EXPECT_EQ(dialog->studyType, 2);
    EXPECT_EQ(dialog->protocolName, "ECG");
    EXPECT_EQ(dialog->protocolFrame()->protocol.getName(), "ECG");
    EXPECT_EQ(child<QPushButton>(dialog.get(), "btOK")->text(), "Aceptar");
    EXPECT_FALSE(child<QPushButton>(dialog.get(), "btNext")->isVisible());
    EXPECT_FALSE(edit("edPatientTrainingZoneMax")->isVisible());
    EXPECT_TRUE(edit("edSurname")->text().isEmpty());
    EXPECT_FALSE(child<BirthDateEdit>(dialog.get(), "dtBirthDate")->hasDate());
    // An empty birth date shows no text at all, not a placeholder date.
    EXPECT_EQ(child<BirthDateEdit>(dialog.get(), "dtBirthDate")->text(), "");
}

TEST_F(StudyDataDialogTest, PatientNameIsRequired)
{
    // Either surname or name is enough; only both blank is refused.
    struct Case {
        const char* surname;
        const char* name;
        bool accepted;
    };
    for (const Case& c : {Case{"", "", false}, Case{"Pérez", "", true}, Case{"", "Ana", true}}) {
        // Shown again each round, because an accepted round closes the dialog.
        showNew();
        edit("edSurname")->setText(QString::fromUtf8(c.surname));
        edit("edName")->setText(c.name);
        // Messages and trace are reset or marked so each round's checks see only what its own OK
        // produced.
        answerer.messages.clear();
        const std::size_t traceMark = TraceLog::instance().mark();
        ok();
        EXPECT_EQ(dialog->isVisible(), !c.accepted) << c.surname << "/" << c.name;
        if (c.accepted) {
            EXPECT_TRUE(answerer.messages.isEmpty());
            EXPECT_NE(TraceLog::instance().since(traceMark).find("Click en fStudyData.Aceptar"), std::string::npos);
            // An accepted OK copies the surname into patientData, accent included.
            EXPECT_EQ(fieldText(dialog->patientData.surname), c.surname);
        } else {
            EXPECT_EQ(answerer.messages, QStringList({"Debe ingresar los datos del paciente"}));
            // A refused dialog stays open, so it is rejected here before the next showNew.
            dialog->reject();
        }
    }
}

// A text longer than its field keeps, or with a character the study's files
// cannot hold, is refused on OK naming its field; the dialog stays open with
// it. At the limit, accented letters count as one character each, as the
// files store them, and are kept whole.
TEST_F(StudyDataDialogTest, TextsTheirFieldsCannotHoldAreRefusedNamingThemAndTheRestAreKeptWhole)
{
    showNew();
    const QString accented = QString::fromUtf8("áéíóúñÁÉÍÓÚÑü");
    // Builds exactly n characters by cycling the unit and cutting. For unit "ab" and n 5, out
    // grows "ab", "abab", "ababab", then left(5) gives "ababa"; n 0 gives an empty string.
    const auto repeat = [](const QString& unit, int n) {
        QString out;
        while (out.size() < n)
            out += unit;
        return out.left(n);
    };
    // 50 characters, one over the 49 the message names for Apellido. The ID and social-security
    // texts below are likewise one over their 15 and 30.
    edit("edSurname")->setText(repeat(accented, 50));
    edit("edName")->setText("Ana");
    edit("edPersonID")->setText(repeat(accented, 16));
    edit("edSocialSecurity")->setText(repeat(QStringLiteral("s"), 31));
    // The euro sign is the character the study cannot hold, so Localidad is named in the second
    // group of the message.
    edit("edCity")->setText(QString::fromUtf8("Córdoba €"));
    child<QPlainTextEdit>(dialog.get(), "memoTreatment")
        ->setPlainText(repeat(accented, 50) + "\n" + repeat(accented, 48));
    ok();
    EXPECT_TRUE(dialog->isVisible());
    // All faults come in one message: first the too-long group, then the bad-character group, then
    // the note on line breaks.
    EXPECT_EQ(answerer.messages,
              QStringList(QString::fromUtf8(
                  "No se guardó nada.\n\nEstos textos son más largos de lo que el estudio guarda. Acorte: Apellido "
                  "(hasta 49 caracteres), DNI/otro (hasta 15 caracteres), Obra social (hasta 30 caracteres), "
                  "Medicación/tratamiento (hasta 99 caracteres).\n\nEstos textos tienen caracteres que el estudio "
                  "no puede guardar (€). Reemplácelos en: Localidad.\n\nCada salto de línea cuenta como 2 "
                  "caracteres.")));
    EXPECT_EQ(edit("edSurname")->text(), repeat(accented, 50)) << "what was typed stays to be shortened";

    answerer.messages.clear();
    // Each text is now exactly at its limit. The memo is 50 + 2 + 47 = 99 counted characters, so
    // the next OK must accept.
    edit("edSurname")->setText(repeat(accented, 49));
    edit("edPersonID")->setText(repeat(accented, 15));
    edit("edSocialSecurity")->setText(repeat(accented, 30));
    edit("edCity")->setText(QString::fromUtf8("Córdoba"));
    child<QPlainTextEdit>(dialog.get(), "memoTreatment")
        ->setPlainText(repeat(accented, 50) + "\n" + repeat(accented, 47));
    ok();
    // ASSERT so that a refusal prints its message and the stored-field checks are skipped.
    ASSERT_FALSE(dialog->isVisible()) << answerer.messages.join("|").toStdString();
    EXPECT_EQ(fieldText(dialog->patientData.surname), repeat(accented, 49).toStdString());
    EXPECT_EQ(fieldText(dialog->patientData.personID), repeat(accented, 15).toStdString());
    EXPECT_EQ(fieldText(dialog->patientData.socialSecurity), repeat(accented, 30).toStdString());
    EXPECT_EQ(fieldText(dialog->patientData.city), "Córdoba");
    // The typed "\n" is stored as "\r\n", the two characters the limit counted for it.
    EXPECT_EQ(fieldText(dialog->studyData.treatment),
              (repeat(accented, 50) + "\r\n" + repeat(accented, 47)).toStdString());
}

// The expected values fit a base of 210 for female and 220 otherwise, maximum = base − age, and
// submaximum = 85% of maximum rounded half up: 170 × 0.85 = 144.5 gives 145, and 210 × 0.85 =
// 178.5 gives 179.
TEST_F(StudyDataDialogTest, TrainingZoneFollowsSexAndAge)
{
    struct Case {
        int gender; // -1 none, 0 female, 1 male
        const char* age;
        const char* maximum;
        const char* submaximum;
    };
    const Case cases[] = {
        {0, "40", "170", "145"}, {1, "40", "180", "153"}, {-1, "40", "180", "153"},
        {-1, "", "220", "187"},  {0, "", "210", "179"},   {1, "abc", "220", "187"},
    };
    showNew();
    for (const Case& c : cases) {
        // Index −1 leaves no sex chosen, which uses the 220 base like male.
        child<QComboBox>(dialog.get(), "cbGender")->setCurrentIndex(c.gender);
        // An empty or non-numeric age counts as 0, so "abc" gives the full 220 and 187.
        edit("edPatientAge")->setText(c.age);
        EXPECT_EQ(edit("edPatientTrainingZoneMax")->text(), c.maximum) << c.gender << " " << c.age;
        EXPECT_EQ(edit("edPatientTrainingZoneSubMax")->text(), c.submaximum) << c.gender << " " << c.age;
    }
    // After the last case (male, "abc") the base held by the dialog is 220.
    EXPECT_EQ(dialog->maxHeartRateBase, 220);
}

// ageOn is one less when the birthday has not yet come by the study date. A birth on 29 February
// counts as turned on 1 March of a non-leap year.
TEST_F(StudyDataDialogTest, AgeCountsWholeYearsToTheStudyDate)
{
    struct Case {
        QDate birth;
        QDate on;
        int age;
    };
    const Case cases[] = {
        {QDate(1980, 6, 15), QDate(2026, 6, 15), 46}, {QDate(1980, 6, 16), QDate(2026, 6, 15), 45},
        {QDate(1980, 7, 1), QDate(2026, 6, 30), 45},  {QDate(1980, 2, 29), QDate(2026, 3, 1), 46},
        {QDate(1980, 12, 31), QDate(2026, 1, 1), 45},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TFormStudyData::ageOn(c.birth, c.on), c.age) << c.birth.toString().toStdString();

    // Through the widgets: the age follows the birth date and the study date.
    showNew();
    // SBRecordEdit is clicked before the record date is set. The age is then recomputed both when
    // the birth date changes and when the study date changes.
    child<QToolButton>(dialog.get(), "SBRecordEdit")->click();
    child<QDateEdit>(dialog.get(), "DTPRecordDate")->setDate(QDate(2026, 6, 15));
    setBirth(QDate(1980, 6, 16));
    EXPECT_EQ(edit("edPatientAge")->text(), "45");
    // One day later the birthday is reached, so the age goes from 45 to 46.
    child<QDateEdit>(dialog.get(), "DTPRecordDate")->setDate(QDate(2026, 6, 16));
    EXPECT_EQ(edit("edPatientAge")->text(), "46");
}

// Each case applies its own locale for that round only, shows the dialog anew and rejects it at
// the end.
TEST_F(StudyDataDialogTest, BodyMassIndexInTheLocaleForm)
{
    struct Case {
        const char* locale;
        const char* weight;
        const char* height;
        const char* heightShown;
        const char* bmi;
    };
    // 70 / 1.75² = 70 / 3.0625 = 22.857, shown as 22,86 or 22.86. 162.5 cm becomes 1.625 m, and 70
    // / 2.640625 = 26.509 gives 26.51. A zero, a blank or 1000 leaves the index empty.
    const Case cases[] = {
        {"es_AR", "70", "1.75", "1,75", "22,86"}, // "." typed becomes the locale's ","
        {"en_US", "70", "1,75", "1.75", "22.86"},
        {"es_AR", "70", "175", "1,75", "22,86"}, // centimetres become metres
        {"en_US", "70", "162.5", "1.625", "26.51"},
        {"es_AR", "70", "0", "0", ""},
        {"es_AR", "0", "1,75", "1,75", ""},
        {"es_AR", "70", "", "", ""},
        {"es_AR", "", "1,75", "1,75", ""},
        {"es_AR", "70", "1000", "1000", ""}, // neither metres nor centimetres
    };
    for (const Case& c : cases) {
        LocaleGuard locale(c.locale);
        showNew();
        EXPECT_EQ(child<QLabel>(dialog.get(), "lbWeightUnit")->text(), "kg");
        EXPECT_EQ(child<QLabel>(dialog.get(), "lbHeightUnit")->text(), "m");
        type(edit("edPatientWeight"), c.weight);
        type(edit("edPatientHeight"), c.height);
        // Focus leaves the height field before the shown height and index are checked.
        edit("edSurname")->setFocus();
        EXPECT_EQ(edit("edPatientHeight")->text(), c.heightShown) << c.locale << " " << c.height;
        EXPECT_EQ(edit("edIMC")->text(), c.bmi) << c.locale << " " << c.weight << " / " << c.height;
        dialog->reject();
    }
}

// Values nobody can have are refused on OK with a message naming the field,
// and nothing is stored; a height typed in centimetres is stored in metres.
TEST_F(StudyDataDialogTest, RefusesABirthAfterTheStudyAndAHeightOrWeightNobodyHas)
{
    LocaleGuard locale("es_AR");
    const QDate today = QDate::currentDate();
    struct Case {
        QDate birth;
        const char* height;
        const char* refusal;  // start of the message, empty when accepted
        const char* storedHeight;
        // Cases that give only four values keep this default weight.
        const char* weight = "70";
    };
    // A birth today is accepted with age 0; tomorrow, or later, is refused.
    const Case cases[] = {
        {today.addYears(4), "1,75", "Fecha de nacimiento", ""},
        {today.addDays(1), "", "Fecha de nacimiento", ""},
        {today, "", "", ""},
        {QDate(1980, 5, 2), "1000", "Altura", ""},
        {QDate(1980, 5, 2), "0", "Altura", ""},
        {QDate(1980, 5, 2), "0,0000001", "Altura", ""},
        {QDate(1980, 5, 2), "175", "", "1,75"},
        {QDate(1980, 5, 2), "1,75", "Peso", "", "0,00000001"},
        {QDate(1980, 5, 2), "1,75", "Peso", "", "7000"},
        {QDate(1980, 5, 2), "1,75", "", "1,75", ""},
    };
    for (const Case& c : cases) {
        // Both records are cleared each round, so a blank surname after a refusal proves nothing
        // of this round was stored.
        dialog->patientData = TErgoDatabase::PatientData();
        dialog->studyData = TErgoDatabase::StudyData();
        showNew();
        edit("edSurname")->setText("Paz");
        setBirth(c.birth);
        edit("edPatientWeight")->setText(c.weight);
        edit("edPatientHeight")->setText(c.height);
        answerer.messages.clear();
        // Enter in the height field: OK without leaving it.
        edit("edPatientHeight")->setFocus();
        // Return triggers OK while focus is still in the height field, so the centimetre
        // conversion and range check must also happen on OK, not only on leaving the field.
        QTest::keyClick(edit("edPatientHeight"), Qt::Key_Return);
        const std::string what = c.birth.toString(Qt::ISODate).toStdString() + " " + c.height + " " + c.weight;
        // A non-empty refusal expects exactly one message starting with that field's name.
        if (*c.refusal) {
            EXPECT_TRUE(dialog->isVisible()) << what;
            ASSERT_EQ(answerer.messages.size(), 1) << what;
            EXPECT_TRUE(answerer.messages[0].startsWith(c.refusal)) << answerer.messages[0].toStdString();
            EXPECT_EQ(fieldText(dialog->patientData.surname), "") << what;
            dialog->reject();
        } else {
            EXPECT_FALSE(dialog->isVisible()) << what << answerer.messages.join("|").toStdString();
            EXPECT_EQ(fieldText(dialog->studyData.patientHeight), c.storedHeight);
            // The stored age has no minus sign, even for a birth on the study day.
            EXPECT_EQ(fieldText(dialog->studyData.patientAge).find('-'), std::string::npos);
        }
    }
    // Editing a study: a birth after the study's own date is refused too.
    TErgoDatabase::PatientData patient;
    setField(patient.surname, "Paz");
    setField(patient.birthDate, "2024-03-01");
    holder.db->addPatient(patient);
    dialog->newStudy = false;
    dialog->studyData = TErgoDatabase::StudyData();
    dialog->studyData.patientId = patient.id;
    setField(dialog->studyData.studyDateTime, "20230105080000");
    dialog->show();
    answerer.messages.clear();
    ok();
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(answerer.messages.size(), 1);
    dialog->reject();
}

// limitLines keeps the first n line breaks and turns the rest into spaces: "a\nb\nc" with 1 gives
// "a\nb c". A "\r\n" counts as one break, and text without breaks is unchanged.
TEST_F(StudyDataDialogTest, MemosKeepTheirLineLimits)
{
    EXPECT_EQ(TFormStudyData::limitLines("a\nb\nc", 1), "a\nb c");
    EXPECT_EQ(TFormStudyData::limitLines("a\r\nb\r\nc", 0), "a b c");
    EXPECT_EQ(TFormStudyData::limitLines("abc", 0), "abc");

    showNew();
    edit("edSurname")->setText("Díaz");
    child<QPlainTextEdit>(dialog.get(), "memoTreatment")->setPlainText("enalapril\natenolol\naspirina");
    child<QPlainTextEdit>(dialog.get(), "memoIndication")->setPlainText("control\nanual");
    ok();
    // Treatment keeps one break, written as "\r\n"; indication keeps none, so its two lines are
    // joined by a space.
    EXPECT_EQ(fieldText(dialog->studyData.treatment), "enalapril\r\natenolol aspirina");
    EXPECT_EQ(fieldText(dialog->studyData.indication), "control anual");
}

// The start has non-zero seconds and the locales differ in date order and decimal sign, so loading
// and saving must not round the time or reread the dates in the local form.
TEST_F(StudyDataDialogTest, EditingKeepsTheSecondsOfTheStartAndTheBirthDateAcrossLocales)
{
    TErgoDatabase::PatientData patient;
    setField(patient.surname, "Gómez");
    setField(patient.name, "Luis");
    setField(patient.birthDate, "1970-12-14");
    setField(patient.gender, "Masculino");
    holder.db->addPatient(patient);

    TErgoDatabase::StudyData study;
    study.id = 77;
    study.patientId = patient.id;
    setField(study.studyDateTime, "20261214102345");
    setField(study.patientWeight, "70.5");
    setField(study.patientHeight, "1.75");
    for (const char* localeName : {"en_US", "es_AR", "de_DE"}) {
        LocaleGuard locale(localeName);
        // Reset each round, because OK writes back into studyData.
        dialog->newStudy = false;
        dialog->studyData = study;
        dialog->show();
        EXPECT_EQ(edit("edSurname")->text(), "Gómez");
        EXPECT_EQ(child<BirthDateEdit>(dialog.get(), "dtBirthDate")->date(), QDate(1970, 12, 14)) << localeName;
        EXPECT_EQ(child<QComboBox>(dialog.get(), "cbGender")->currentIndex(), 1);
        // The stored "70.5" is shown with the locale's decimal sign: a comma for es_AR and de_DE.
        EXPECT_EQ(edit("edPatientWeight")->text(), localeName == std::string("en_US") ? "70.5" : "70,5");
        ok();
        ASSERT_FALSE(dialog->isVisible()) << answerer.messages.join("|").toStdString();
        EXPECT_STREQ(dialog->studyData.studyDateTime, "20261214102345") << localeName;
        EXPECT_STREQ(dialog->patientData.birthDate, "1970-12-14") << localeName;
    }
}

// The sex stored by either data dialog, in any of the program's languages,
// survives an edit that leaves it alone, and counts for the heart-rate base.
TEST_F(StudyDataDialogTest, EditingKeepsTheStoredSexWhoeverWroteIt)
{
    struct Case {
        const char* stored;
        int item;
        int heartRateBase;
    };
    // Short, English, Portuguese and lower-case forms map to the same items; "Otro" maps to no
    // item and the 220 base.
    for (const Case& c : {Case{"Femenino", 0, 210}, Case{"Masculino", 1, 220}, Case{"F", 0, 210}, Case{"M", 1, 220},
                          Case{"Female", 0, 210}, Case{"male", 1, 220}, Case{"Feminino", 0, 210},
                          Case{"Otro", -1, 220}}) {
        TErgoDatabase::PatientData patient;
        setField(patient.surname, "Gómez");
        setField(patient.gender, c.stored);
        // A new patient each round, so each stored text is read fresh.
        holder.db->addPatient(patient);
        dialog->newStudy = false;
        dialog->studyData = TErgoDatabase::StudyData();
        dialog->studyData.patientId = patient.id;
        setField(dialog->studyData.studyDateTime, "20261214102345");
        dialog->show();
        EXPECT_EQ(child<QComboBox>(dialog.get(), "cbGender")->currentIndex(), c.item) << c.stored;
        EXPECT_EQ(dialog->maxHeartRateBase, c.heartRateBase) << c.stored;
        // Another field is changed so that OK writes the patient back; the sex must come back as
        // stored, not as the item's text.
        type(edit("edCity"), "Rosario");
        ok();
        ASSERT_FALSE(dialog->isVisible()) << answerer.messages.join("|").toStdString();
        EXPECT_EQ(fieldText(dialog->patientData.gender), c.stored);
        EXPECT_EQ(fieldText(dialog->patientData.city), "Rosario");
    }
    // Choosing the other item stores that item's text.
    dialog->show();
    child<QComboBox>(dialog.get(), "cbGender")->setCurrentIndex(1);
    ok();
    EXPECT_EQ(fieldText(dialog->patientData.gender), "Masculino");
}

TEST_F(StudyDataDialogTest, EditingAStudyWhosePatientIsMissingShowsNoOtherPatient)
{
    TErgoDatabase::PatientData other;
    setField(other.surname, "Otro");
    holder.db->addPatient(other);
    dialog->newStudy = false;
    dialog->studyData = TErgoDatabase::StudyData();
    // The id points past any added patient, so the dialog must show blanks and keep id 0, not fall
    // back to another patient.
    dialog->studyData.patientId = other.id + 50;
    setField(dialog->studyData.studyDateTime, "20260101080000");
    dialog->show();
    EXPECT_TRUE(edit("edSurname")->text().isEmpty());
    EXPECT_EQ(dialog->patientData.id, 0);
}

TEST_F(StudyDataDialogTest, CopiesThePatientOfTheChosenStudyByItsPatientId)
{
    // Two patients; the study chosen belongs to the second, whose id differs
    // from the study's.
    TErgoDatabase::PatientData first;
    setField(first.surname, "Primero");
    holder.db->addPatient(first);
    TErgoDatabase::PatientData second;
    setField(second.surname, "Segundo");
    setField(second.name, "Eva");
    setField(second.birthDate, "12/03/1965"); // an older record in a short date
    setField(second.gender, "Femenino");
    setField(second.city, "Rosario");
    holder.db->addPatient(second);
    TErgoDatabase::StudyData record = storableStudy();
    // A first study is created and closed only to advance study ids, so that the chosen study's id
    // equals the id of the wrong patient added next; the ASSERTs below hold the test to that
    // setup.
    holder.db->closeStudy(holder.db->createStudy(record));
    // The patient whose id is the chosen study's: not that study's patient.
    TErgoDatabase::PatientData wrong;
    setField(wrong.surname, "Equivocado");
    holder.db->addPatient(wrong);
    setField(record.ECGSamplingRate, "800");
    setField(record.ECGChannels, "13");
    setField(record.ECGResolution, "12");
    setField(record.patientWeight, "61");
    setField(record.patientHeight, "1.6");
    TErgoStudy* study = holder.db->createStudy(record);
    holder.db->setStudyPatient(study, second.id);
    holder.db->saveStudy(study);
    const int studyId = study->getId();
    holder.db->closeStudy(study);
    ASSERT_NE(studyId, second.id);
    ASSERT_EQ(studyId, wrong.id);

    // The chooser hook returns the prepared study as if the user had picked it.
    DialogServices::instance().chooseStudy = [studyId](QWidget*) { return studyId; };
    LocaleGuard locale("es_AR");
    setRegionalSetting(holder.env, "es_AR.UTF-8");
    showNew();
    // SpeedButton3 fills the patient from the chosen study.
    child<QToolButton>(dialog.get(), "SpeedButton3")->click();
    EXPECT_EQ(edit("edSurname")->text(), "Segundo");
    EXPECT_EQ(edit("edName")->text(), "Eva");
    EXPECT_EQ(edit("edCity")->text(), "Rosario");
    // The short form "12/03/1965" is read day first, as 12 March.
    EXPECT_EQ(child<BirthDateEdit>(dialog.get(), "dtBirthDate")->date(), QDate(1965, 3, 12));
    EXPECT_EQ(child<QComboBox>(dialog.get(), "cbGender")->currentIndex(), 0);
    EXPECT_EQ(edit("edPatientWeight")->text(), "61");
    EXPECT_EQ(edit("edPatientHeight")->text(), "1,6");
    // 61 / 1.6² = 61 / 2.56 = 23.828, shown as 23,83.
    EXPECT_EQ(edit("edIMC")->text(), "23,83");
}

// Picking an earlier patient fills every field of the pick from that patient
// alone: where the second patient has a blank, the field is blank, never the
// first patient's value, and the records handed back on OK hold the blanks.
TEST_F(StudyDataDialogTest, PickingAPatientFillsEveryFieldBlanksIncluded)
{
    // Adds the patient, creates a study with age 76 and the given weight and height, attaches it
    // to that patient and returns the study's id.
    auto studyOf = [this](TErgoDatabase::PatientData& patient, const char* weight, const char* height) {
        holder.db->addPatient(patient);
        TErgoDatabase::StudyData record = storableStudy();
        setField(record.patientAge, "76");
        setField(record.patientWeight, weight);
        setField(record.patientHeight, height);
        TErgoStudy* study = holder.db->createStudy(record);
        holder.db->setStudyPatient(study, patient.id);
        holder.db->saveStudy(study);
        const int id = study->getId();
        holder.db->closeStudy(study);
        return id;
    };
    TErgoDatabase::PatientData full;
    setField(full.surname, "Lleno");
    setField(full.name, "Juan");
    setField(full.gender, "Masculino");
    setField(full.birthDate, "1950-04-01");
    setField(full.personID, "20111222");
    setField(full.hospitalID, "HC-7");
    setField(full.socialSecurity, "OSDE");
    setField(full.phoneNumber, "555-1234");
    setField(full.address, "Calle 1");
    setField(full.state, "Santa Fe");
    setField(full.city, "Rosario");
    const int fullStudy = studyOf(full, "82", "1.8");
    TErgoDatabase::PatientData blanks;
    setField(blanks.surname, "Vacío");
    const int blankStudy = studyOf(blanks, "", "");

    int chosen = fullStudy;
    // chosen is captured by reference, so changing it changes what the next pick returns.
    DialogServices::instance().chooseStudy = [&chosen](QWidget*) { return chosen; };
    showNew();
    auto* pick = child<QToolButton>(dialog.get(), "SpeedButton3");
    auto* gender = child<QComboBox>(dialog.get(), "cbGender");
    auto* birth = child<BirthDateEdit>(dialog.get(), "dtBirthDate");
    pick->click();
    ASSERT_EQ(gender->currentText(), "Masculino");
    ASSERT_EQ(birth->date(), QDate(1950, 4, 1));
    ASSERT_EQ(edit("edCity")->text(), "Rosario");
    // 82 / 1.8² = 82 / 3.24 = 25.31, so the index is filled before the blank patient is picked.
    ASSERT_FALSE(edit("edIMC")->text().isEmpty());

    chosen = blankStudy;
    // The second pick lands on fields already filled by the first, which is what the blank checks
    // below test.
    pick->click();
    EXPECT_EQ(edit("edSurname")->text(), "Vacío");
    for (const char* name : {"edName", "edPatientAge", "edPatientWeight", "edPatientHeight", "edIMC", "edPersonID",
                             "edHospitalID", "edSocialSecurity", "edPhoneNumber", "edAddress", "edState", "edCity"})
        EXPECT_EQ(edit(name)->text(), "") << name;
    EXPECT_EQ(gender->currentIndex(), -1);
    EXPECT_FALSE(birth->hasDate());
    // With no birth date, the birth editor's note stays hidden.
    EXPECT_FALSE(birth->note()->isVisible());

    ok();
    ASSERT_FALSE(dialog->isVisible());
    const TErgoDatabase::PatientData& p = dialog->patientData;
    const TErgoDatabase::StudyData& s = dialog->studyData;
    EXPECT_EQ(fieldText(p.surname), "Vacío");
    // Each stored field must come back as an empty C string.
    const std::pair<const char*, const char*> stored[] = {
        {"name", p.name.bytes},         {"gender", p.gender},       {"birthDate", p.birthDate},
        {"personID", p.personID.bytes}, {"hospitalID", p.hospitalID.bytes}, {"socialSecurity", p.socialSecurity.bytes},
        {"phoneNumber", p.phoneNumber.bytes}, {"address", p.address.bytes}, {"state", p.state.bytes},
        {"city", p.city.bytes},         {"patientAge", s.patientAge}, {"patientWeight", s.patientWeight},
        {"patientHeight", s.patientHeight}};
    for (const auto& [name, value] : stored)
        EXPECT_STREQ(value, "") << name;
}

TEST_F(StudyDataDialogTest, EscInARiskCommentRestoresItAndKeepsTheDialogOpen)
{
    dialog->show();
    // The risks page is hidden for a new study, so it is shown and selected by hand.
    dialog->pages()->setTabVisible(dialog->pages()->indexOf(dialog->risksPage()), true);
    dialog->pages()->setCurrentWidget(dialog->risksPage());
    auto* comment = edit("edComment2");
    comment->setFocus();
    QTest::keyClicks(comment, "desde 2010");
    // Return commits the typed comment into riskFactors.
    QTest::keyClick(comment, Qt::Key_Return);
    EXPECT_EQ(dialog->riskFactors[2].comment, "desde 2010");
    comment->setFocus();
    QTest::keyClicks(comment, " borrar");
    // Esc returns the field to the last committed text instead of closing the dialog, as Esc would
    // by default.
    QTest::keyClick(comment, Qt::Key_Escape);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(comment->text(), "desde 2010");
    // Yes gives state 0, No gives state 1.
    child<QRadioButton>(dialog.get(), "rbYes14")->click();
    EXPECT_EQ(dialog->riskFactors[14].state, 0);
    child<QRadioButton>(dialog.get(), "rbNo14")->click();
    EXPECT_EQ(dialog->riskFactors[14].state, 1);
    std::vector<RiskFactorData> out;
    // getRiskFactors copies the dialog's factors out, with the committed comment.
    dialog->getRiskFactors(out);
    EXPECT_EQ(out[2].comment, "desde 2010");
}

TEST_F(StudyDataDialogTest, CancelTracesAndKeepsTheRecords)
{
    showNew();
    edit("edSurname")->setText("Nadie");
    const std::size_t traceMark = TraceLog::instance().mark();
    // Cancel rejects, writes its own trace line and copies nothing from the fields into
    // patientData.
    QTest::mouseClick(child<QPushButton>(dialog.get(), "btCancel"), Qt::LeftButton);
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(dialog->result(), QDialog::Rejected);
    EXPECT_NE(TraceLog::instance().since(traceMark).find("Click en fStudyData.Cancelar"), std::string::npos);
    EXPECT_EQ(fieldText(dialog->patientData.surname), "");
}

TEST_F(StudyDataDialogTest, ReferenceButtonsSayPlainlyWhenTheEditorIsMissing)
{
    showNew();
    // No editReferenceList hook is installed, so the click raises exactly one message.
    child<QToolButton>(dialog.get(), "sbPlan")->click();
    EXPECT_EQ(answerer.messages.size(), 1);
    // With an editor: the list is edited, saved and reloaded into the combo.
    DialogServices::instance().editReferenceList = [](QWidget*, const QString& title,
                                                      std::vector<std::string>& list) {
        EXPECT_EQ(title, "Responsable:");
        list.push_back("Dr. Nuevo");
        return true;
    };
    child<QToolButton>(dialog.get(), "SpeedButton1")->click();
    auto* doctors = child<QComboBox>(dialog.get(), "cbDoctorName");
    EXPECT_GE(doctors->findText("Dr. Nuevo"), 0);
    // The database is reopened so the check sees the saved list, not only the combo's items.
    holder.reopen();
    const auto& saved = holder.db->getDoctors();
    EXPECT_NE(std::find(saved.begin(), saved.end(), "Dr. Nuevo"), saved.end());
}

} // namespace

namespace {

TEST_F(StudyDataDialogTest, PictureOfTheFilledDialog)
{
    LocaleGuard locale("es_AR");
    showNew();
    dialog->resize(1000, 600);
    edit("edSurname")->setText("Fernández");
    edit("edName")->setText("María José");
    setBirth(QDate(1958, 4, 23));
    child<QComboBox>(dialog.get(), "cbGender")->setCurrentIndex(0);
    edit("edPatientWeight")->setText("64,5");
    edit("edPatientHeight")->setText("1,62");
    child<QPlainTextEdit>(dialog.get(), "memoIndication")->setPlainText("Control preoperatorio");
    // create_directories does nothing if the folder already exists.
    const std::filesystem::path folder = std::filesystem::path(ECG_BINARY_DIR) / "dialogs-pictures";
    std::filesystem::create_directories(folder);
    // grab renders the dialog as it is laid out, with the typed values, into an image saved as a
    // PNG.
    const QImage picture = dialog->grab().toImage();
    ASSERT_TRUE(picture.save(QString::fromStdString((folder / "study-data.png").string())));
    dialog->reject();
}

} // namespace
