/*
 * Implements the modal dialog that edits one study and its patient. On each show, newStudy and
 * keepEntry choose one of three starts: keep what is entered with a fresh start time, clear
 * everything, or load studyData and its patient from the database. buildDataPage builds the data
 * page. The risk and protocol pages, the page buttons and the training-zone box exist but are
 * hidden. On OK, done runs validate, then storeRecords writes the controls into studyData and
 * patientData; for an edited study the database then says whether the study's signal file can hold
 * them. Any refusal keeps the dialog open. loadedTexts holds each typed field's text as loaded, so
 * unchanged texts can be told from new ones.
 */
#include "dialogs/TFormStudyData.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QDateEdit>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QTabWidget>
#include <QTimeEdit>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <exception>

#include "dialogs/BirthDateEdit.h"
#include "dialogs/DecimalText.h"
#include "dialogs/DialogServices.h"
#include "dialogs/PatientGender.h"
#include "dialogs/StudyDates.h"
#include "dialogs/TFrameProtocolEdit.h"
#include "dialogs/TFrameRampConfig.h"
#include "dialogs/TypedTextRefusal.h"
#include "dialogs/UiSupport.h"
#include "platform/CNumber.h"
#include "platform/StorageError.h"
#include "study/FixedText.h"
#include "study/PatientMeasures.h"
#include "study/TVclErgoDatabase.h"
#include "trace/Traza.h"

// Null until the program creates the dialog at start-up.
TFormStudyData* FormStudyData = nullptr;

namespace {

// The widest text each record field keeps (its width less the zero, or less
// where the record keeps fewer characters).
constexpr int keepAge = 9;
constexpr int keepName = 49;
constexpr int keepMemo = 99;
constexpr int keepGender = 9;
constexpr int keepBirthDate = 15;
constexpr int keepPersonID = 15;
constexpr int keepHospitalID = 15;
constexpr int keepSocialSecurity = 30;

// Plain char fields: the text goes through cutText with the given keep before setField writes it.
template <std::size_t N>
void storeText(char (&field)[N], const QString& text, int keep)
{
    setField(field, cutText(text.toStdString(), static_cast<std::size_t>(keep)));
}

// A typed text whole: the dialog refused it beforehand when the field
// cannot hold it.
template <std::size_t Width>
void storeText(TextField<Width>& field, const QString& text)
{
    setField(field, text.toStdString());
}

// Reads a stored field back through fieldText, for both kinds of record field.
template <std::size_t N>
QString text(const char (&field)[N])
{
    return QString::fromStdString(fieldText(field));
}

template <std::size_t Width>
QString text(const TextField<Width>& field)
{
    return QString::fromStdString(fieldText(field));
}

// The locale's short date with the year in four digits.
void useLocaleDateFormat(QDateEdit* d)
{
    // The locale is set again on every call, so the date edits follow a locale changed since the
    // last show.
    d->setLocale(QLocale());
    d->setDisplayFormat(fourDigitYearDateFormat());
}

QDateEdit* dateEdit(QWidget* parent, const char* name)
{
    auto* d = new QDateEdit(parent);
    d->setObjectName(name);
    d->setCalendarPopup(true);
    useLocaleDateFormat(d);
    // Dates before 1900 cannot be picked.
    d->setMinimumDate(QDate(1900, 1, 1));
    return d;
}

// A number formatted in the C locale's way, shown with the locale's decimal
// separator.
QString localeNumber(const char* format, double value)
{
    // The printf-style format works in the C locale, so its '.' is swapped for the locale's
    // separator, and trimmed() drops width padding. "%5.2f" with 7.5 gives " 7.50", then "7,50"
    // where the separator is a comma.
    QString number = QString::fromStdString(formatCNumber(format, value)).trimmed();
    number.replace(QChar('.'), localeDecimalSeparator());
    return number;
}

// Memos with at most that many characters.
void limitLength(QPlainTextEdit* memo, int maximum)
{
    // Runs on every change and cuts the text to maximum characters, so a 100-character paste into
    // an 80-character memo keeps the first 80. The blocker stops setPlainText from firing this
    // handler again, and the cursor goes to the end of the cut text.
    QObject::connect(memo, &QPlainTextEdit::textChanged, memo, [memo, maximum] {
        const QString t = memo->toPlainText();
        if (t.size() > maximum) {
            const QSignalBlocker block(memo);
            memo->setPlainText(t.left(maximum));
            memo->moveCursor(QTextCursor::End);
        }
    });
}

// Memo texts are kept in the records with CR LF line breaks.
QString memoToRecord(const QString& memoText)
{
    // CR LF is folded to LF first so that existing pairs are not doubled: "a\r\nb\nc" becomes
    // "a\r\nb\r\nc".
    QString t = memoText;
    t.replace("\r\n", "\n");
    t.replace("\n", "\r\n");
    return t;
}

QString recordToMemo(const QString& recordText)
{
    // Turns record line breaks back into the single LF that the memo edits use.
    QString t = recordText;
    t.replace("\r\n", "\n");
    return t;
}

} // namespace

TFormStudyData::TFormStudyData(TVclErgoDatabase* db, TFormProtocolStageEdit* stageDialog, QWidget* parent)
    : QDialog(parent), database(db)
{
    setObjectName("FormStudyData");
    setModal(true);

    // The tab order is data, risks, protocol; btNext and btPrevious step through the visible ones
    // in that order.
    PageControl1 = new QTabWidget(this);
    PageControl1->setObjectName("PageControl1");
    tsData = new QWidget;
    tsData->setObjectName("tsData");
    tsRisks = new QWidget;
    tsRisks->setObjectName("tsRisks");
    tsProtocol = new QWidget;
    tsProtocol->setObjectName("tsProtocol");
    PageControl1->addTab(tsData, QString());
    PageControl1->addTab(tsRisks, QString());
    PageControl1->addTab(tsProtocol, QString());

    buildDataPage();

    // Risk factors: a header and one row per factor in a scroll box.
    lbRiskHeader = new QLabel(tsRisks);
    lbRiskCommentHeader = new QLabel(tsRisks);
    sbRisks = new QScrollArea(tsRisks);
    sbRisks->setObjectName("sbRisks");
    sbRisks->setWidgetResizable(true);
    riskContainer = new QWidget;
    riskLayout = new QVBoxLayout(riskContainer);
    riskLayout->setSpacing(0);
    riskLayout->setContentsMargins(3, 0, 3, 0);
    riskLayout->addStretch();
    sbRisks->setWidget(riskContainer);
    auto* riskHeaders = new QHBoxLayout;
    lbRiskHeader->setFixedWidth(220);
    riskHeaders->addWidget(lbRiskHeader);
    riskHeaders->addSpacing(100);
    riskHeaders->addWidget(lbRiskCommentHeader, 1);
    auto* risksPageLayout = new QVBoxLayout(tsRisks);
    risksPageLayout->addLayout(riskHeaders);
    risksPageLayout->addWidget(sbRisks, 1);

    FrameProtocolEdit1 = new TFrameProtocolEdit(database, stageDialog, tsProtocol);
    FrameProtocolEdit1->setObjectName("FrameProtocolEdit1");
    // The frame and this dialog share one flag: edPatientAgeChange and each show set it, and
    // PageControl1PageChanging clears it after resetting the ramp.
    FrameProtocolEdit1->rampRecalcPending = &rampRecalcPending;
    // The ramp frame reads the current sex item index and age text from the dialog when it asks,
    // rather than getting a copy.
    FrameProtocolEdit1->rampFrame()->patientSource = [this](int& gender, QString& age) {
        gender = cbGender->currentIndex();
        age = edPatientAge->text();
    };
    (new QVBoxLayout(tsProtocol))->addWidget(FrameProtocolEdit1);
    // A change of protocol type or protocol in the frame updates protocolName and the protocol
    // tab's text.
    connect(FrameProtocolEdit1, &TFrameProtocolEdit::typeChanged, this, &TFormStudyData::cbTypeListChange);
    connect(FrameProtocolEdit1, &TFrameProtocolEdit::protocolChanged, this, &TFormStudyData::cbProtocolListChange);
    // Runs after every page change and may reset the ramp from the patient data.
    connect(PageControl1, &QTabWidget::currentChanged, this, &TFormStudyData::PageControl1PageChanging);

    btOK = new QPushButton(this);
    btOK->setObjectName("btOK");
    btOK->setDefault(true);
    btCancel = new QPushButton(this);
    btCancel->setObjectName("btCancel");
    Button1 = new QPushButton(this);
    Button1->setObjectName("Button1");
    btNext = new QPushButton(this);
    btNext->setObjectName("btNext");
    btPrevious = new QPushButton(this);
    btPrevious->setObjectName("btPrevious");
    connect(btOK, &QPushButton::clicked, this, &QDialog::accept);
    connect(btCancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(btNext, &QPushButton::clicked, this, &TFormStudyData::btNextClick);
    connect(btPrevious, &QPushButton::clicked, this, &TFormStudyData::btPreviousClick);
    // The lead-placement view is shown only when the program has registered that service;
    // otherwise the operator is told it is not available.
    connect(Button1, &QPushButton::clicked, this, [this] {
        auto& services = DialogServices::instance();
        if (services.showLeadPlacement)
            services.showLeadPlacement(this, true);
        else
            showNotAvailable(this);
    });
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(Button1);
    buttons->addStretch();
    buttons->addWidget(btPrevious);
    buttons->addWidget(btNext);
    buttons->addWidget(btOK);
    buttons->addWidget(btCancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(PageControl1, 1);
    layout->addLayout(buttons);

    // This build shows the data page only, without the training zone.
    PageControl1->setTabVisible(PageControl1->indexOf(tsRisks), false);
    PageControl1->setTabVisible(PageControl1->indexOf(tsProtocol), false);
    btNext->hide();
    btPrevious->hide();
    // The training-zone boxes stay hidden but are still filled by edPatientAgeChange and checked
    // by validate.
    pnPatient->hide();
    Label6->hide();
    // The texts depend on which tabs are visible, so they are set after the tabs are hidden.
    retranslate();
}

void TFormStudyData::buildDataPage()
{
    auto edit = [](QWidget* parent, const char* name) {
        auto* e = new QLineEdit(parent);
        e->setObjectName(name);
        return e;
    };
    auto label = [](QWidget* parent, const char* name = "") {
        auto* l = new QLabel(parent);
        l->setObjectName(name);
        return l;
    };
    auto combo = [](QWidget* parent, const char* name, bool editable) {
        auto* c = new QComboBox(parent);
        c->setObjectName(name);
        c->setEditable(editable);
        // Text typed into an editable list is kept as text and never added to the list.
        c->setInsertPolicy(QComboBox::NoInsert);
        c->setMinimumContentsLength(18);
        return c;
    };
    auto flatButton = [](QWidget* parent, const char* name, const QString& glyph) {
        auto* b = new QToolButton(parent);
        b->setObjectName(name);
        b->setText(glyph);
        b->setAutoRaise(true);
        return b;
    };

    // Patient.
    Panel1 = new QGroupBox(tsData);
    Panel1->setObjectName("Panel1");
    edSurname = edit(Panel1, "edSurname");
    edName = edit(Panel1, "edName");
    dtBirthDate = new BirthDateEdit(Panel1);
    dtBirthDate->setObjectName("dtBirthDate");
    edPatientAge = edit(Panel1, "edPatientAge");
    // The age is computed from the birth date and the study start, never typed.
    edPatientAge->setEnabled(false);
    edPatientAge->setMaximumWidth(60);
    cbGender = combo(Panel1, "cbGender", false);
    cbGender->setMinimumContentsLength(10);
    // Two sex items, with texts set in retranslate: index 0 "Femenino", index 1 "Masculino". Index
    // 0 also selects the lower heart-rate base in edPatientAgeChange.
    cbGender->addItem(QString());
    cbGender->addItem(QString());
    edPatientWeight = edit(Panel1, "edPatientWeight");
    // Weight and height are limited to the width the record keeps for them.
    edPatientWeight->setMaxLength(keepAge);
    edPatientHeight = edit(Panel1, "edPatientHeight");
    edPatientHeight->setMaxLength(keepAge);
    edIMC = edit(Panel1, "edIMC");
    // Disabled because edPatientWeightExit computes it from weight and height.
    edIMC->setEnabled(false);
    edPersonID = edit(Panel1, "edPersonID");
    edHospitalID = edit(Panel1, "edHospitalID");
    edSocialSecurity = edit(Panel1, "edSocialSecurity");
    edPhoneNumber = edit(Panel1, "edPhoneNumber");
    edAddress = edit(Panel1, "edAddress");
    edState = edit(Panel1, "edState");
    edCity = edit(Panel1, "edCity");
    // Copies the patient of an earlier study, through SpeedButton3Click.
    SpeedButton3 = flatButton(Panel1, "SpeedButton3", QStringLiteral("…"));
    lbSurname = label(Panel1);
    lbName = label(Panel1);
    lbBirthDate = label(Panel1);
    lbAge = label(Panel1);
    lbGender = label(Panel1);
    lbWeight = label(Panel1);
    lbHeight = label(Panel1);
    lbIMC = label(Panel1);
    lbPersonID = label(Panel1);
    lbHospitalID = label(Panel1);
    lbSocialSecurity = label(Panel1);
    lbPhoneNumber = label(Panel1);
    lbAddress = label(Panel1);
    lbState = label(Panel1);
    lbCity = label(Panel1);

    auto* p = new QGridLayout(Panel1);
    p->addWidget(lbSurname, 0, 0);
    p->addWidget(edSurname, 0, 1, 1, 3);
    p->addWidget(SpeedButton3, 0, 4);
    p->addWidget(lbName, 1, 0);
    p->addWidget(edName, 1, 1, 1, 3);
    p->addWidget(lbBirthDate, 2, 0);
    p->addWidget(dtBirthDate, 2, 1);
    p->addWidget(lbAge, 2, 2);
    p->addWidget(edPatientAge, 2, 3);
    // Says when the stored birth date could not be read.
    p->addWidget(dtBirthDate->note(), 3, 1, 1, 4);
    p->addWidget(lbGender, 4, 0);
    p->addWidget(cbGender, 4, 1);
    // The units beside the numbers: the body-mass index reads kilograms and
    // metres (a height typed in centimetres is turned into metres).
    lbWeightUnit = label(Panel1, "lbWeightUnit");
    lbHeightUnit = label(Panel1, "lbHeightUnit");
    auto withUnit = [](QLineEdit* number, QLabel* unit) {
        auto* box = new QHBoxLayout;
        box->setContentsMargins(0, 0, 0, 0);
        box->addWidget(number, 1);
        box->addWidget(unit);
        return box;
    };
    p->addWidget(lbWeight, 5, 0);
    p->addLayout(withUnit(edPatientWeight, lbWeightUnit), 5, 1);
    p->addWidget(lbHeight, 5, 2);
    p->addLayout(withUnit(edPatientHeight, lbHeightUnit), 5, 3);
    p->addWidget(lbIMC, 6, 0);
    p->addWidget(edIMC, 6, 1);
    p->addWidget(lbPersonID, 7, 0);
    p->addWidget(edPersonID, 7, 1);
    p->addWidget(lbHospitalID, 7, 2);
    p->addWidget(edHospitalID, 7, 3);
    p->addWidget(lbSocialSecurity, 8, 0);
    p->addWidget(edSocialSecurity, 8, 1, 1, 3);
    p->addWidget(lbPhoneNumber, 9, 0);
    p->addWidget(edPhoneNumber, 9, 1, 1, 3);
    p->addWidget(lbAddress, 10, 0);
    p->addWidget(edAddress, 10, 1, 1, 3);
    p->addWidget(lbState, 11, 0);
    p->addWidget(edState, 11, 1);
    p->addWidget(lbCity, 11, 2);
    p->addWidget(edCity, 11, 3);
    p->setRowStretch(12, 1);

    // Training zone (not shown in this build).
    pnPatient = new QGroupBox(tsData);
    pnPatient->setObjectName("pnPatient");
    Label16 = label(pnPatient, "Label16");
    Label17 = label(pnPatient, "Label17");
    Label18 = label(pnPatient, "Label18");
    lbFCMax = label(pnPatient, "lbFCMax");
    edPatientTrainingZoneMax = edit(pnPatient, "edPatientTrainingZoneMax");
    edPatientTrainingZoneSubMax = edit(pnPatient, "edPatientTrainingZoneSubMax");
    edPatientTrainingZoneMax->setEnabled(false);
    edPatientTrainingZoneSubMax->setEnabled(false);
    auto* z = new QGridLayout(pnPatient);
    z->addWidget(Label16, 0, 0, 1, 2);
    z->addWidget(Label17, 1, 0);
    z->addWidget(edPatientTrainingZoneMax, 1, 1);
    z->addWidget(Label18, 2, 0);
    z->addWidget(edPatientTrainingZoneSubMax, 2, 1);
    z->addWidget(lbFCMax, 3, 0, 1, 2);
    Label6 = label(tsData, "Label6");
    Label6->setWordWrap(true);

    // Study.
    pnStudy = new QGroupBox(tsData);
    pnStudy->setObjectName("pnStudy");
    lbDate = label(pnStudy);
    lbStudyDateTime = label(pnStudy, "lbStudyDateTime");
    SBRecordEdit = flatButton(pnStudy, "SBRecordEdit", QStringLiteral("✎"));
    // A toggle: down shows the start date and time edits, up shows the start as text.
    SBRecordEdit->setCheckable(true);
    DTPRecordDate = dateEdit(pnStudy, "DTPRecordDate");
    DTPRecordTime = new QTimeEdit(pnStudy);
    DTPRecordTime->setObjectName("DTPRecordTime");
    DTPRecordTime->setDisplayFormat("HH:mm:ss");
    // Hidden until SBRecordEdit is pressed.
    DTPRecordDate->hide();
    DTPRecordTime->hide();
    lbPlan = label(pnStudy, "lbPlan");
    lbDoctor = label(pnStudy, "lbDoctor");
    lbRefer = label(pnStudy, "lbRefer");
    lbTreatment = label(pnStudy, "lbTreatment");
    lbMedication = label(pnStudy, "lbMedication");
    lbComments = label(pnStudy, "lbComments");
    lbIndicationHint = label(pnStudy);
    lbTreatmentHint = label(pnStudy);
    lbCommentsHint = label(pnStudy);
    cbInstitutionName = combo(pnStudy, "cbInstitutionName", true);
    cbDoctorName = combo(pnStudy, "cbDoctorName", true);
    cbReferringDoctorName = combo(pnStudy, "cbReferringDoctorName", true);
    // The phrase pickers only offer stored phrases; the chosen one is added to the memo below by
    // the Agregar button.
    cbIndication = combo(pnStudy, "cbIndication", false);
    cbTreatment = combo(pnStudy, "cbTreatment", false);
    cbComments = combo(pnStudy, "cbComments", false);
    btAddIndication = new QPushButton(pnStudy);
    btAddIndication->setObjectName("btAddIndication");
    btAddTreatment = new QPushButton(pnStudy);
    btAddTreatment->setObjectName("btAddTreatment");
    btAddComments = new QPushButton(pnStudy);
    btAddComments->setObjectName("btAddComments");
    // Each memo moves focus on Tab, is as tall as its visible lines plus a margin, is limited to
    // maximum characters, and reports FocusOut to eventFilter so memoExit can fold extra lines.
    auto memo = [this](const char* name, int maximum, int lines) {
        auto* m = new QPlainTextEdit(pnStudy);
        m->setObjectName(name);
        m->setTabChangesFocus(true);
        m->setFixedHeight(m->fontMetrics().lineSpacing() * lines + 12);
        limitLength(m, maximum);
        m->installEventFilter(this);
        return m;
    };
    // Character limits 80, 150 and 80 with one, two and one visible lines, matching the hints set
    // in retranslate.
    memoIndication = memo("memoIndication", 80, 1);
    memoTreatment = memo("memoTreatment", 150, 2);
    memoComments = memo("memoComments", 80, 1);
    // The tag order (plans, doctors, referrers, indications, medications, comments) must match the
    // six-entry arrays in loadReferenceList and sbPlanClick.
    const char* referenceNames[6] = {"sbPlan", "SpeedButton1", "SpeedButton2",
                                     "SpeedButton4", "SpeedButton5", "SpeedButton6"};
    for (int tag = 0; tag < 6; ++tag) {
        referenceButtons[tag] = flatButton(pnStudy, referenceNames[tag], QStringLiteral("…"));
        connect(referenceButtons[tag], &QToolButton::clicked, this, [this, tag] { sbPlanClick(tag); });
    }

    auto* s = new QGridLayout(pnStudy);
    auto* when = new QHBoxLayout;
    when->addWidget(lbStudyDateTime);
    when->addWidget(DTPRecordDate);
    when->addWidget(DTPRecordTime);
    when->addWidget(SBRecordEdit);
    when->addStretch();
    s->addWidget(lbDate, 0, 0);
    s->addLayout(when, 0, 1, 1, 3);
    s->addWidget(lbPlan, 1, 0);
    s->addWidget(cbInstitutionName, 1, 1, 1, 2);
    s->addWidget(referenceButtons[0], 1, 3);
    s->addWidget(lbDoctor, 2, 0);
    s->addWidget(cbDoctorName, 2, 1, 1, 2);
    s->addWidget(referenceButtons[1], 2, 3);
    s->addWidget(lbRefer, 3, 0);
    s->addWidget(cbReferringDoctorName, 3, 1, 1, 2);
    s->addWidget(referenceButtons[2], 3, 3);
    int row = 4;
    // Each block takes two grid rows: picker, Agregar and table button on the first; hint and memo
    // on the second. The three blocks fill rows 4 to 9, and the row after them stretches.
    auto phraseBlock = [&](QLabel* title, QLabel* hint, QComboBox* picker, QPushButton* add, QToolButton* tableButton,
                           QPlainTextEdit* m) {
        s->addWidget(title, row, 0);
        s->addWidget(picker, row, 1);
        s->addWidget(add, row, 2);
        s->addWidget(tableButton, row, 3);
        ++row;
        s->addWidget(hint, row, 0, Qt::AlignTop);
        s->addWidget(m, row, 1, 1, 3);
        ++row;
    };
    phraseBlock(lbTreatment, lbIndicationHint, cbIndication, btAddIndication, referenceButtons[3], memoIndication);
    phraseBlock(lbMedication, lbTreatmentHint, cbTreatment, btAddTreatment, referenceButtons[4], memoTreatment);
    phraseBlock(lbComments, lbCommentsHint, cbComments, btAddComments, referenceButtons[5], memoComments);
    s->setRowStretch(row, 1);
    s->setColumnStretch(1, 1);

    auto* page = new QGridLayout(tsData);
    page->addWidget(Panel1, 0, 0);
    page->addWidget(pnStudy, 0, 1);
    page->addWidget(pnPatient, 1, 0);
    page->addWidget(Label6, 1, 1);
    page->setColumnStretch(0, 1);
    page->setColumnStretch(1, 1);

    // Of several filters on one object, the one installed last runs first, so this dialog sees
    // weight and height events before DecimalKeyFilter. It acts only on their FocusOut, leaving
    // key handling to the decimal filter.
    auto* decimalKeys = new DecimalKeyFilter(this);
    edPatientWeight->installEventFilter(decimalKeys);
    edPatientHeight->installEventFilter(decimalKeys);
    edPatientWeight->installEventFilter(this);
    edPatientHeight->installEventFilter(this);
    dtBirthDate->installEventFilter(this);
    DTPRecordDate->installEventFilter(this);

    connect(SpeedButton3, &QToolButton::clicked, this, &TFormStudyData::SpeedButton3Click);
    // Sex and age both feed the training-zone values and mark the ramp for recalculation.
    connect(cbGender, &QComboBox::currentIndexChanged, this, &TFormStudyData::edPatientAgeChange);
    connect(edPatientAge, &QLineEdit::textChanged, this, &TFormStudyData::edPatientAgeChange);
    connect(SBRecordEdit, &QToolButton::toggled, this, &TFormStudyData::SBRecordEditClick);
    // A changed time updates the start just as a changed date does.
    connect(DTPRecordTime, &QTimeEdit::timeChanged, this, &TFormStudyData::DTPRecordDateChange);
    // The calendar pop-up and the arrows change the date without leaving
    // the field, so a change counts as well as leaving it.
    connect(DTPRecordDate, &QDateEdit::dateChanged, this, &TFormStudyData::DTPRecordDateChange);
    // A new birth date recomputes the age at once; FocusOut does it again.
    connect(dtBirthDate, &BirthDateEdit::dateChanged, this, &TFormStudyData::computeAge);
    // The last argument is the number of line breaks kept: 0 keeps one line for indication and
    // comments, 1 keeps two for treatment.
    connect(btAddIndication, &QPushButton::clicked, this, [this] { addPhrase(cbIndication, memoIndication, 0); });
    connect(btAddTreatment, &QPushButton::clicked, this, [this] { addPhrase(cbTreatment, memoTreatment, 1); });
    connect(btAddComments, &QPushButton::clicked, this, [this] { addPhrase(cbComments, memoComments, 0); });
}

void TFormStudyData::retranslate()
{
    setWindowTitle(tr("Datos del estudio"));
    PageControl1->setTabText(PageControl1->indexOf(tsData), tr("Datos del estudio"));
    PageControl1->setTabText(PageControl1->indexOf(tsRisks), tr("Factores de riesgo"));
    // The protocol tab names the chosen protocol once protocolName is set.
    PageControl1->setTabText(PageControl1->indexOf(tsProtocol),
                             protocolName.isEmpty() ? tr("Protocolo") : tr("Protocolo") + ": " + protocolName);
    Panel1->setTitle(tr("Paciente"));
    lbSurname->setText(tr("Apellido"));
    lbName->setText(tr("Nombre"));
    lbBirthDate->setText(tr("Fecha de nacimiento"));
    lbAge->setText(tr("Edad"));
    lbGender->setText(tr("Sexo"));
    cbGender->setItemText(0, tr("Femenino"));
    cbGender->setItemText(1, tr("Masculino"));
    lbWeight->setText(tr("Peso"));
    lbHeight->setText(tr("Altura"));
    lbWeightUnit->setText(tr("kg"));
    lbHeightUnit->setText(tr("m"));
    lbIMC->setText(tr("IMC"));
    lbPersonID->setText(tr("DNI/otro"));
    lbHospitalID->setText(tr("Historia Clínica"));
    lbSocialSecurity->setText(tr("Obra social"));
    lbPhoneNumber->setText(tr("Teléfono"));
    lbAddress->setText(tr("Dirección"));
    lbState->setText(tr("Provincia"));
    lbCity->setText(tr("Localidad"));
    SpeedButton3->setToolTip(tr("Copiar el paciente de un estudio anterior"));
    Label16->setText(tr("Zona de entrenamiento"));
    Label17->setText(tr("Máx. FC:"));
    Label18->setText(tr("Sub máx. FC:"));
    Label6->setText(tr("NOTA: en el caso de utilizar un protocolo de ergómetro, se recomienda ingresar el peso del "
                       "paciente para estimar la cantidad de METS consumidos"));
    pnStudy->setTitle(tr("Estudio"));
    lbDate->setText(tr("Fecha:"));
    lbPlan->setText(tr("Convenio:"));
    lbDoctor->setText(tr("Responsable:"));
    lbRefer->setText(tr("Solicitante:"));
    lbTreatment->setText(tr("Indicaciones/motivo"));
    lbMedication->setText(tr("Medicación/tratamiento"));
    lbComments->setText(tr("Observaciones"));
    lbIndicationHint->setText(tr("(hasta 1 línea)"));
    lbTreatmentHint->setText(tr("(hasta 2 líneas)"));
    lbCommentsHint->setText(tr("(hasta 1 línea)"));
    for (QPushButton* b : {btAddIndication, btAddTreatment, btAddComments})
        b->setText(tr("Agregar"));
    lbRiskHeader->setText(tr("Factor de Riesgo"));
    lbRiskCommentHeader->setText(tr("Comentario"));
    btCancel->setText(tr("Cancelar"));
    Button1->setText(tr("Ver derivaciones"));
    btNext->setText(tr("Siguiente"));
    btPrevious->setText(tr("Anterior"));
    // OK reads "Comenzar" while the protocol page is visible, and "Aceptar" otherwise.
    btOK->setText(PageControl1->isTabVisible(PageControl1->indexOf(tsProtocol)) ? tr("Comenzar") : tr("Aceptar"));
    // Risk-row controls are found by the object names addRiskRow gave them from the row index.
    for (int i = 0; i < static_cast<int>(riskRows.size()); ++i) {
        if (auto* name = riskRows[i]->findChild<QLabel*>(QString("lbRiskName%1").arg(i)))
            name->setText(tr(riskFactors[i].name.c_str()));
        if (auto* yes = riskRows[i]->findChild<QRadioButton*>(QString("rbYes%1").arg(i)))
            yes->setText(tr("Sí"));
        if (auto* no = riskRows[i]->findChild<QRadioButton*>(QString("rbNo%1").arg(i)))
            no->setText(tr("No"));
    }
    FrameProtocolEdit1->retranslate();
}

// ---------------------------------------------------------------- risk rows

void TFormStudyData::setRiskFactors(const std::vector<RiskFactorData>& factors)
{
    // Deleting a row also takes it out of riskLayout; the stretch at the end stays.
    for (QFrame* row : riskRows)
        delete row;
    riskRows.clear();
    // The dialog works on its own copy; the radio buttons and comment edits update this copy.
    riskFactors = factors;
    for (int i = 0; i < static_cast<int>(riskFactors.size()); ++i)
        addRiskRow(i);
}

void TFormStudyData::addRiskRow(int i)
{
    auto* panel = new QFrame(riskContainer);
    panel->setObjectName(QString("panelRisk%1").arg(i));
    panel->setFrameShape(QFrame::StyledPanel);
    // Every row has the same fixed height inside the scroll box.
    panel->setFixedHeight(28);
    auto* name = new QLabel(tr(riskFactors[i].name.c_str()), panel);
    name->setObjectName(QString("lbRiskName%1").arg(i));
    name->setFixedWidth(220);
    auto* yes = new QRadioButton(tr("Sí"), panel);
    yes->setObjectName(QString("rbYes%1").arg(i));
    auto* no = new QRadioButton(tr("No"), panel);
    no->setObjectName(QString("rbNo%1").arg(i));
    auto* group = new QButtonGroup(panel);
    group->addButton(yes);
    group->addButton(no);
    (riskFactors[i].state == 0 ? yes : no)->setChecked(true);
    auto* comment = new QLineEdit(QString::fromStdString(riskFactors[i].comment), panel);
    comment->setObjectName(QString("edComment%1").arg(i));
    comment->setFrame(false);
    // eventFilter stores the comment on FocusOut and handles Enter and Esc in it.
    comment->installEventFilter(this);
    auto* sep1 = new QFrame(panel);
    sep1->setObjectName(QString("bvDelimiter1_%1").arg(i));
    sep1->setFrameShape(QFrame::VLine);
    auto* sep2 = new QFrame(panel);
    sep2->setObjectName(QString("bvDelimiter2_%1").arg(i));
    sep2->setFrameShape(QFrame::VLine);
    auto* row = new QHBoxLayout(panel);
    row->setContentsMargins(4, 0, 4, 0);
    row->addWidget(name);
    row->addWidget(sep1);
    row->addWidget(yes);
    row->addWidget(no);
    row->addWidget(sep2);
    row->addWidget(comment, 1);
    // The row is looked up at click time through the button's parent, so the handler needs no
    // stored index.
    connect(yes, &QRadioButton::clicked, this, [this, yes] {
        const int r = riskRowOf(yes);
        if (r >= 0)
            riskFactors[r].state = 0;
    });
    connect(no, &QRadioButton::clicked, this, [this, no] {
        const int r = riskRowOf(no);
        if (r >= 0)
            riskFactors[r].state = 1;
    });
    // Inserted before the stretch, which is always the last item, so rows stack from the top.
    riskLayout->insertWidget(riskLayout->count() - 1, panel);
    riskRows.push_back(panel);
}

// A control belongs to a row when its parent is that row's panel; controls outside the risk rows
// give -1.
int TFormStudyData::riskRowOf(QObject* control) const
{
    for (int i = 0; i < static_cast<int>(riskRows.size()); ++i)
        if (control->parent() == riskRows[i])
            return i;
    return -1;
}

// ---------------------------------------------------------------- showing

void TFormStudyData::showEvent(QShowEvent* event)
{
    // The date formats follow the regional settings as they are at each show.
    dtBirthDate->useRegionalSetting();
    useLocaleDateFormat(DTPRecordDate);
    rampRecalcPending = true;
    loadReferenceLists();
    // Reset here, then set from the shown sex by edPatientAgeChange further down.
    maxHeartRateBase = 220;
    // The risk and protocol pages and the page buttons are hidden again on each show, and the
    // study type is set to 2.
    PageControl1->setTabVisible(PageControl1->indexOf(tsProtocol), false);
    PageControl1->setTabVisible(PageControl1->indexOf(tsRisks), false);
    btPrevious->hide();
    btNext->hide();
    studyType = 2;
    protocolName = "ECG";
    FrameProtocolEdit1->prepare();
    retranslate();
    // Takes protocolName from the frame's selection once prepare has run.
    cbProtocolListChange();

    // A new study either keeps what is entered and only takes a fresh start time, or starts empty.
    // An existing study is loaded from studyData and the database.
    if (newStudy && keepEntry)
        showStart(currentStart());
    else if (newStudy)
        clearForNewStudy();
    else
        loadForEditing();
    // Fills the training-zone values from the age and sex just shown.
    edPatientAgeChange();
    QDialog::showEvent(event);
    // The base class runs before the focus call; the surname gets focus only when the data page is
    // current.
    if (PageControl1->currentWidget() == tsData)
        edSurname->setFocus();
}

void TFormStudyData::loadReferenceLists()
{
    // The tables are read again only when they have changed, then all six lists are refilled.
    database->readAuxTablesIfChanged();
    for (int tag = 0; tag < 6; ++tag)
        loadReferenceList(tag);
}

void TFormStudyData::loadReferenceList(int tag)
{
    // Pointers into the database's own vectors, in tag order.
    std::vector<std::string>* lists[6] = {&database->getPlans(),      &database->getDoctors(),
                                          &database->getRefers(),     &database->getTreatments(),
                                          &database->getMedications(), &database->getComments()};
    QComboBox* combos[6] = {cbInstitutionName, cbDoctorName, cbReferringDoctorName,
                            cbIndication,      cbTreatment,  cbComments};
    QComboBox* c = combos[tag];
    const QString typed = c->currentText();
    // Blocked so that clearing and refilling fire no change handlers.
    const QSignalBlocker block(c);
    c->clear();
    for (const std::string& item : *lists[tag])
        c->addItem(QString::fromStdString(item));
    // The free-text combos keep what was typed; the phrase pickers start
    // with nothing chosen.
    if (c->isEditable())
        c->setEditText(typed);
    else
        c->setCurrentIndex(-1);
}

void TFormStudyData::showStart(const QDateTime& when)
{
    startDateTime = when;
    // An invalid start shows no text.
    lbStudyDateTime->setText(when.isValid() ? formatShortDateTime(when) : QString());
    // Blocked so that setting the edits does not run DTPRecordDateChange, which would mark the
    // start as edited.
    const QSignalBlocker blockDate(DTPRecordDate);
    const QSignalBlocker blockTime(DTPRecordTime);
    DTPRecordDate->setDate(when.date());
    DTPRecordTime->setTime(when.time());
    limitBirthDate();
}

void TFormStudyData::limitBirthDate()
{
    const QDate today = QDate::currentDate();
    // The latest birth date is the earlier of the start date and today; a start later than today
    // still limits it to today.
    dtBirthDate->setLatestDate(startDateTime.isValid() ? std::min(startDateTime.date(), today) : today);
}

QDateTime TFormStudyData::currentStart()
{
    const QDateTime now = QDateTime::currentDateTime();
    // Milliseconds are dropped, so the start held matches the start shown to the second.
    return QDateTime(now.date(), QTime(now.time().hour(), now.time().minute(), now.time().second()));
}

void TFormStudyData::clearForNewStudy()
{
    // With loadedTexts empty, every typed text counts as new in typedTextsRefusal.
    loadedTexts.clear();
    for (QLineEdit* e : {edName, edSurname, edPatientAge, edPatientWeight, edPatientHeight, edPersonID, edHospitalID,
                         edSocialSecurity, edPhoneNumber, edAddress, edState, edCity, edIMC})
        e->clear();
    // Index -1 leaves no sex chosen, which storeRecords stores as an empty text.
    cbGender->setCurrentIndex(-1);
    for (QComboBox* c : {cbInstitutionName, cbDoctorName, cbReferringDoctorName})
        c->setEditText(QString());
    for (QPlainTextEdit* m : {memoIndication, memoTreatment, memoComments})
        m->clear();
    showStart(currentStart());
    PageControl1->setCurrentWidget(tsData);
    // A birth date nobody entered is unknown, never today's.
    const QSignalBlocker block(dtBirthDate);
    dtBirthDate->startEmpty();
}

void TFormStudyData::loadForEditing()
{
    // A study whose patient is missing from the table shows empty patient
    // fields, never another patient's data.
    TErgoDatabase::PatientData found;
    // On a failed lookup found is reset to an empty record.
    if (!database->findPatient(studyData.patientId, found))
        found = TErgoDatabase::PatientData();
    patientData = found;
    edName->setText(text(patientData.name));
    edSurname->setText(text(patientData.surname));
    // The stored text may come from the other data dialog or another
    // language: its item is found by meaning, and OK keeps the text itself
    // unless the operator chooses another item.
    cbGender->setCurrentIndex(genderItemIndex(text(patientData.gender)));
    // storeRecords compares against this index to tell whether the operator chose another sex.
    loadedGenderIndex = cbGender->currentIndex();
    edPersonID->setText(text(patientData.personID));
    edHospitalID->setText(text(patientData.hospitalID));
    edSocialSecurity->setText(text(patientData.socialSecurity));
    edPhoneNumber->setText(text(patientData.phoneNumber));
    edAddress->setText(text(patientData.address));
    edState->setText(text(patientData.state));
    edCity->setText(text(patientData.city));
    edPatientAge->setText(text(studyData.patientAge));
    // Stored numbers are shown with the locale's decimal separator.
    edPatientWeight->setText(localizeDecimal(text(studyData.patientWeight)));
    edPatientHeight->setText(localizeDecimal(text(studyData.patientHeight)));
    // Computes the body-mass index from the loaded weight and height, turning a centimetre height
    // into metres.
    edPatientWeightExit();
    cbInstitutionName->setEditText(text(studyData.institutionName));
    cbDoctorName->setEditText(text(studyData.doctorName));
    cbReferringDoctorName->setEditText(text(studyData.referringDoctorName));
    memoTreatment->setPlainText(recordToMemo(text(studyData.treatment)));
    memoIndication->setPlainText(recordToMemo(text(studyData.indication)));
    memoComments->setPlainText(recordToMemo(text(studyData.comments)));
    {
        // A stored date that does not read is shown as none, never as a
        // made-up one, and is kept as stored unless a date is picked.
        const QSignalBlocker block(dtBirthDate);
        dtBirthDate->showStored(text(patientData.birthDate));
    }
    // Likewise the start: one that does not read shows no date, says so,
    // and stays as stored.
    const QString storedStart = text(studyData.studyDateTime).trimmed();
    showStart(readStudyDateTime(storedStart));
    if (!startDateTime.isValid() && !storedStart.isEmpty())
        lbStudyDateTime->setText(tr("no se puede leer: «%1»").arg(storedStart));
    // Only DTPRecordDateChange sets this again, so an edited study whose start is not changed
    // keeps its stored text.
    startEdited = false;
    loadedTexts.clear();
    // Taken after every field is filled and in the form storeRecords would write, so an untouched
    // field compares equal.
    for (const TypedField& f : typedFields())
        loadedTexts[f.control] = storedText(f.control);
}

// ---------------------------------------------------------------- handlers

QString TFormStudyData::limitLines(const QString& textIn, int n)
{
    // The first n line breaks are kept and later ones become spaces. With n = 0, "a\nb\nc" gives
    // "a b c"; with n = 1 it gives "a\nb c". CR LF is folded to LF first.
    QString t = textIn;
    t.replace("\r\n", "\n");
    QString result;
    int kept = 0;
    for (QChar c : t) {
        if (c == QChar('\n')) {
            if (kept < n) {
                result += c;
                ++kept;
            } else {
                result += QChar(' ');
            }
        } else {
            result += c;
        }
    }
    return result;
}

int TFormStudyData::ageOn(const QDate& birth, const QDate& on)
{
    // One year is taken off when the birthday is not yet reached in the counting year. Born on
    // month 5 day 20 and counted on month 5 day 19, forty years later, gives 39. A day-29 birth in
    // month 2 counts as reached only on month 3 day 1 of a non-leap year.
    int age = on.year() - birth.year();
    if (birth.month() > on.month() || (birth.month() == on.month() && birth.day() > on.day()))
        --age;
    return age;
}

void TFormStudyData::computeAge()
{
    // Without a start to count to, or a birth date left unknown, the age
    // stays as stored; a birth date the operator took away takes the age
    // with it.
    if (!dtBirthDate->hasDate()) {
        if (dtBirthDate->changed())
            edPatientAge->clear();
        return;
    }
    if (!startDateTime.isValid())
        return;
    // The date edit holds the start's date, since showStart and DTPRecordDateChange keep the two
    // in step.
    const QDate on = DTPRecordDate->date();
    const QDate birth = dtBirthDate->date();
    // A birth after the study gives no age; the note under the field says why.
    if (on.isValid() && birth > on) {
        edPatientAge->clear();
        return;
    }
    // The dates and the age are written to the trace.
    Traza* t = Traza::getInstance();
    t->printUnassigned("DTPRecordDate: %d/%d/%d", on.year(), on.month(), on.day());
    t->printUnassigned("dateTime: %d/%d/%d", birth.year(), birth.month(), birth.day());
    // Either date invalid gives 0.
    const int age = on.isValid() && birth.isValid() ? ageOn(birth, on) : 0;
    t->printUnassigned("age=%d", age);
    edPatientAge->setText(QString::number(age));
}

void TFormStudyData::edPatientAgeChange()
{
    // Any change to age or sex means the ramp has to be computed again.
    rampRecalcPending = true;
    // Index 0 uses 210; index 1 and no choice use 220.
    maxHeartRateBase = cbGender->currentIndex() == 0 ? 210 : 220;
    // The %d in the translated text is replaced by the base itself.
    lbFCMax->setText(QString("< 100%") + tr(" = FC máx. de %d - [edad] >").replace("%d", QString::number(maxHeartRateBase)));
    bool ok = false;
    // An age that does not read counts as 0, so the maximum is then the base.
    int age = edPatientAge->text().trimmed().toInt(&ok);
    if (!ok)
        age = 0;
    const int maximum = maxHeartRateBase - age;
    edPatientTrainingZoneMax->setText(QString::number(maximum));
    // The sub-maximum is 85% of the maximum, rounded half up. Index 1 with age 40: maximum 180,
    // sub-maximum 153. Index 0 with age 45: maximum 165, 0.85 × 165 = 140.25, giving 140.
    edPatientTrainingZoneSubMax->setText(QString::number(static_cast<int>(std::floor(0.85 * maximum + 0.5))));
}

void TFormStudyData::normaliseHeight()
{
    double height = 0.0;
    // Only a height above maximumHeightMetres and no more than 100 times it is taken as
    // centimetres; anything else, unreadable text included, is left as typed.
    if (!readDecimal(edPatientHeight->text(), height) || height <= maximumHeightMetres ||
        height > 100 * maximumHeightMetres)
        return;
    // Centimetres to metres, keeping every digit typed: 175 "1,75", 162.5 "1,625".
    QString metres = localeNumber("%.3f", height / 100);
    // Trailing zeros and then a bare separator are cut: 180 gives "1.800", then "1.8"; 200 gives
    // "2.000", then "2".
    while (metres.endsWith(QChar('0')))
        metres.chop(1);
    if (metres.endsWith(localeDecimalSeparator()))
        metres.chop(1);
    edPatientHeight->setText(metres);
}

void TFormStudyData::edPatientWeightExit()
{
    // The height is normalised first, so the index is computed from metres.
    normaliseHeight();
    const auto imc = bodyMassIndex(edPatientWeight->text().toStdString(), edPatientHeight->text().toStdString());
    if (imc)
        edIMC->setText(localeNumber("%5.2f", *imc));
    else
        edIMC->clear();
}

void TFormStudyData::SBRecordEditClick(bool down)
{
    // Pressing shows the date and time edits; releasing shows the start as text again.
    DTPRecordDate->setVisible(down);
    DTPRecordTime->setVisible(down);
    lbStudyDateTime->setVisible(!down);
}

void TFormStudyData::DTPRecordDateChange()
{
    // Marks the start as edited, so validate checks it even for an existing study, then rebuilds
    // it from both edits and updates the label, the latest birth date and the age.
    startEdited = true;
    startDateTime = QDateTime(DTPRecordDate->date(), DTPRecordTime->time());
    lbStudyDateTime->setText(formatShortDateTime(startDateTime));
    limitBirthDate();
    computeAge();
}

void TFormStudyData::sbPlanClick(int tag)
{
    // The editor starts from the list as stored now.
    database->readAuxTablesIfChanged();
    std::vector<std::string>* lists[6] = {&database->getPlans(),      &database->getDoctors(),
                                          &database->getRefers(),     &database->getTreatments(),
                                          &database->getMedications(), &database->getComments()};
    QLabel* titles[6] = {lbPlan, lbDoctor, lbRefer, lbTreatment, lbMedication, lbComments};
    auto& services = DialogServices::instance();
    // Without a registered list editor nothing is edited, saved or reloaded.
    if (!services.editReferenceList) {
        showNotAvailable(this);
        return;
    }
    // When the editor reports no change, nothing is saved.
    if (!services.editReferenceList(this, titles[tag]->text(), *lists[tag]))
        return;
    try {
        database->saveAuxTables();
    } catch (const std::exception& e) {
        QMessageBox::warning(this, tr("Atención"), QString::fromStdString(userErrorText(e)));
    }
    // Only the edited list is refilled; any text typed into it stays.
    loadReferenceList(tag);
}

void TFormStudyData::addPhrase(QComboBox* picker, QPlainTextEdit* memo, int lines)
{
    // Nothing chosen in the picker adds nothing.
    if (picker->currentIndex() < 0)
        return;
    QString t = memo->toPlainText();
    // The phrase goes on a new line and then lines is applied: adding "y" to "x" in a one-line
    // memo gives "x\ny", which becomes "x y".
    if (!t.isEmpty())
        t += "\n";
    t += picker->currentText();
    memo->setPlainText(limitLines(t, lines));
}

void TFormStudyData::memoExit(QPlainTextEdit* memo)
{
    // Treatment keeps two lines, the other memos one, as in storedText.
    const int lines = memo == memoTreatment ? 1 : 0;
    const QString limited = limitLines(memo->toPlainText(), lines);
    // The text is reset only when it changes, so the cursor stays put otherwise.
    if (limited != memo->toPlainText())
        memo->setPlainText(limited);
}

void TFormStudyData::SpeedButton3Click()
{
    auto& services = DialogServices::instance();
    if (!services.chooseStudy) {
        showNotAvailable(this);
        return;
    }
    const int studyId = services.chooseStudy(this);
    // 0 means no study was chosen.
    if (studyId == 0)
        return;
    try {
        TErgoDatabase::StudyData study;
        // The studies are walked from the first until the chosen id appears; when it does not
        // appear, nothing is copied.
        bool found = database->getFirstStudy(study);
        while (found && study.id != studyId)
            found = database->getNextStudy(study);
        if (!found)
            return;
        // The patient of that study, by the patient id the study carries.
        TErgoDatabase::PatientData patient;
        // A study whose patient is not found copies nothing.
        if (!database->findPatient(study.patientId, patient))
            return;
        // Every field of the pick comes from that patient, blanks included:
        // nothing of a patient picked before may stay.
        edSurname->setText(text(patient.surname));
        edName->setText(text(patient.name));
        {
            const QSignalBlocker block(dtBirthDate);
            dtBirthDate->showStored(text(patient.birthDate));
        }
        // The age is cleared and then recomputed from the copied birth date and the current start;
        // when the copied birth date is unknown, the age may stay empty.
        edPatientAge->clear();
        computeAge();
        cbGender->setCurrentIndex(genderItemIndex(text(patient.gender)));
        // An edited study keeps the sex text of the record it shows unless
        // another item is chosen: that record is now the picked patient's.
        setField(patientData.gender, fieldText(patient.gender));
        loadedGenderIndex = cbGender->currentIndex();
        // Weight and height come from the chosen study, not from the patient record.
        edPatientWeight->setText(localizeDecimal(text(study.patientWeight)));
        edPatientHeight->setText(localizeDecimal(text(study.patientHeight)));
        edPatientWeightExit();
        edPersonID->setText(text(patient.personID));
        edHospitalID->setText(text(patient.hospitalID));
        edSocialSecurity->setText(text(patient.socialSecurity));
        edPhoneNumber->setText(text(patient.phoneNumber));
        edAddress->setText(text(patient.address));
        edState->setText(text(patient.state));
        edCity->setText(text(patient.city));
    } catch (...) {
        // A copy that fails part way leaves what was copied.
    }
}

void TFormStudyData::cbTypeListChange()
{
    // The study type is the index chosen in the frame's type list.
    protocolName = FrameProtocolEdit1->selectedProtocolText();
    PageControl1->setTabText(PageControl1->indexOf(tsProtocol), tr("Protocolo") + ": " + protocolName);
    studyType = FrameProtocolEdit1->typeList()->currentIndex();
}

void TFormStudyData::cbProtocolListChange()
{
    protocolName = FrameProtocolEdit1->selectedProtocolText();
    PageControl1->setTabText(PageControl1->indexOf(tsProtocol), tr("Protocolo") + ": " + protocolName);
}

void TFormStudyData::PageControl1PageChanging(int index)
{
    // The ramp is reset from the patient data on entering the protocol page only when the Ramp
    // protocol is chosen and the flag is set, which happens once after each change of age or sex.
    if (PageControl1->widget(index) == tsProtocol && FrameProtocolEdit1->selectedProtocolText() == "Ramp" &&
        rampRecalcPending) {
        FrameProtocolEdit1->resetRampFromPatient();
        rampRecalcPending = false;
    }
}

void TFormStudyData::btNextClick()
{
    const int n = PageControl1->count();
    for (int step = 1; step <= n; ++step) {
        // Steps forward with wrap-around to the next visible tab. With tabs 0 to 2, current 0 and
        // tab 1 hidden, it goes to 2; when no other tab is visible, the last step comes back to
        // the current one.
        const int i = (PageControl1->currentIndex() + step) % n;
        if (PageControl1->isTabVisible(i)) {
            PageControl1->setCurrentIndex(i);
            return;
        }
    }
}

void TFormStudyData::btPreviousClick()
{
    const int n = PageControl1->count();
    for (int step = 1; step <= n; ++step) {
        // Adding n keeps the index non-negative: from tab 0 with three tabs the first step gives
        // (0 - 1 + 3) % 3 = 2.
        const int i = (PageControl1->currentIndex() - step + n) % n;
        if (PageControl1->isTabVisible(i)) {
            PageControl1->setCurrentIndex(i);
            return;
        }
    }
}

bool TFormStudyData::eventFilter(QObject* watched, QEvent* event)
{
    // FocusOut ends editing of a field: weight or height recompute the index, memos fold extra
    // lines, the birth date recomputes the age, and a risk comment is stored in riskFactors.
    if (event->type() == QEvent::FocusOut) {
        if (watched == edPatientWeight || watched == edPatientHeight)
            edPatientWeightExit();
        else if (watched == memoIndication || watched == memoTreatment || watched == memoComments)
            memoExit(static_cast<QPlainTextEdit*>(watched));
        else if (watched == dtBirthDate)
            computeAge();
        else if (auto* e = qobject_cast<QLineEdit*>(watched)) {
            const int r = riskRowOf(e);
            if (r >= 0)
                riskFactors[r].comment = e->text().toStdString();
        }
    } else if (event->type() == QEvent::KeyPress) {
        // Only comment edits inside risk rows get special keys; other line edits give -1 and pass
        // through.
        auto* e = qobject_cast<QLineEdit*>(watched);
        const int r = e ? riskRowOf(e) : -1;
        if (r >= 0) {
            // Enter and Esc belong to the comment edit, not to the dialog's
            // buttons: Esc puts the stored comment back, both move on.
            const int key = static_cast<QKeyEvent*>(event)->key();
            if (key == Qt::Key_Escape) {
                e->setText(QString::fromStdString(riskFactors[r].comment));
                e->selectAll();
                focusNextChild();
                // Returning true consumes the key, so the dialog's default button and Esc-to-close
                // do not run.
                return true;
            }
            if (key == Qt::Key_Return || key == Qt::Key_Enter) {
                riskFactors[r].comment = e->text().toStdString();
                focusNextChild();
                return true;
            }
        }
    }
    // Every other event goes on to normal handling.
    return QDialog::eventFilter(watched, event);
}

// ---------------------------------------------------------------- closing

bool TFormStudyData::validate()
{
    // The protocol frame is checked first; its refusal stops validation before any patient check.
    if (!FrameProtocolEdit1->confirmProtocol())
        return false;
    auto refuse = [this](const QString& message) {
        QMessageBox::warning(this, tr("Atención"), message);
        return false;
    };
    // Either a surname or a name is enough.
    if (edSurname->text().isEmpty() && edName->text().isEmpty()) {
        PageControl1->setCurrentWidget(tsData);
        edSurname->setFocus();
        return refuse(tr("Debe ingresar los datos del paciente"));
    }
    // An empty text from typedTextsRefusal means every typed field can be stored.
    if (const QString refusal = typedTextsRefusal(); !refusal.isEmpty()) {
        PageControl1->setCurrentWidget(tsData);
        return refuse(refusal);
    }
    // An edited study with an unreadable stored start passes while the start is untouched, and
    // storeRecords then keeps the stored text.
    if (!startDateTime.isValid() && (newStudy || startEdited))
        return refuse(tr("La fecha/hora de inicio de la grabación no es válida.\nDebe ingresar una fecha/hora en "
                         "formato << ") +
                      shortDateTimeFormat() + " >>");
    if (dtBirthDate->unreadable()) {
        PageControl1->setCurrentWidget(tsData);
        dtBirthDate->setFocus();
        return refuse(dtBirthDate->unreadableMessage());
    }
    // A birth date after the study (or after today) would give a negative
    // age on the report.
    limitBirthDate();
    if (dtBirthDate->afterLatest()) {
        PageControl1->setCurrentWidget(tsData);
        dtBirthDate->setFocus();
        return refuse(dtBirthDate->afterLatestMessage());
    }
    // Normalised first, so a height typed in centimetres reads as metres.
    normaliseHeight();
    double height = 0.0;
    // An empty height or weight is accepted; only a typed value has to read.
    if (!edPatientHeight->text().trimmed().isEmpty() &&
        !readPatientHeight(edPatientHeight->text().toStdString(), height)) {
        PageControl1->setCurrentWidget(tsData);
        edPatientHeight->setFocus();
        return refuse(tr("Altura: ingrese la altura del paciente en metros (por ejemplo %1) o en centímetros (%2).")
                          .arg(localeNumber("%.2f", 1.75), QStringLiteral("175")));
    }
    double weight = 0.0;
    if (!edPatientWeight->text().trimmed().isEmpty() &&
        !readPatientWeight(edPatientWeight->text().toStdString(), weight)) {
        PageControl1->setCurrentWidget(tsData);
        edPatientWeight->setFocus();
        return refuse(tr("Peso: ingrese el peso del paciente en kilogramos, entre %1 y %2.")
                          .arg(localeNumber("%g", minimumWeightKilograms), localeNumber("%g", maximumWeightKilograms)));
    }
    // The hidden boxes are checked too. They hold values computed by edPatientAgeChange, so an age
    // at or above the heart-rate base gives a maximum below 1 and a refusal.
    for (QLineEdit* zone : {edPatientTrainingZoneMax, edPatientTrainingZoneSubMax}) {
        bool ok = false;
        const int value = zone->text().trimmed().toInt(&ok);
        if (!ok || value < 1) {
            // A hidden or disabled box cannot take focus, so only the message is shown.
            if (zone->isVisible() && zone->isEnabled())
                zone->setFocus();
            return refuse(tr("Debe ingresar un valor válido para la zona de entrenamiento"));
        }
    }
    // The protocol checks apply to new studies only.
    if (newStudy) {
        const bool protocolPageVisible = PageControl1->isTabVisible(PageControl1->indexOf(tsProtocol));
        if (protocolName.isEmpty()) {
            if (protocolPageVisible)
                PageControl1->setCurrentWidget(tsProtocol);
            return refuse(tr("Debe seleccionar un protocolo para la prueba"));
        }
        // Ramp values depend on the patient, so OK from another page resets the ramp, shows the
        // protocol page and refuses once; OK pressed on that page passes.
        if (protocolName == "Ramp" && PageControl1->currentWidget() != tsProtocol) {
            FrameProtocolEdit1->resetRampFromPatient();
            PageControl1->setCurrentWidget(tsProtocol);
            return refuse(tr("Verifique que los valores del protocolo son acordes al paciente"));
        }
    }
    return true;
}

QString TFormStudyData::storedText(const QWidget* control) const
{
    // Returns what storeRecords writes: the text of an edit or combo, and for a memo the
    // line-limited text with CR LF breaks. Controls passed must be one of these three kinds.
    if (const auto* edit = qobject_cast<const QLineEdit*>(control))
        return edit->text();
    if (const auto* box = qobject_cast<const QComboBox*>(control))
        return box->currentText();
    const auto* memo = qobject_cast<const QPlainTextEdit*>(control);
    return memoToRecord(limitLines(memo->toPlainText(), memo == memoTreatment ? 1 : 0));
}

std::vector<TFormStudyData::TypedField> TFormStudyData::typedFields() const
{
    // Each entry pairs a control with the label that names it in refusals and the width the record
    // keeps.
    return {
        {edSurname, lbSurname, keepName},
        {edName, lbName, keepName},
        {edPersonID, lbPersonID, keepPersonID},
        {edHospitalID, lbHospitalID, keepHospitalID},
        {edSocialSecurity, lbSocialSecurity, keepSocialSecurity},
        {edPhoneNumber, lbPhoneNumber, keepName},
        {edAddress, lbAddress, keepName},
        {edState, lbState, keepName},
        {edCity, lbCity, keepName},
        {cbInstitutionName, lbPlan, keepName},
        {cbDoctorName, lbDoctor, keepName},
        {cbReferringDoctorName, lbRefer, keepName},
        {memoIndication, lbTreatment, keepMemo},
        {memoTreatment, lbMedication, keepMemo},
        {memoComments, lbComments, keepMemo},
    };
}

QString TFormStudyData::typedTextsRefusal() const
{
    std::vector<TypedText> texts;
    for (const TypedField& f : typedFields()) {
        const QString text = storedText(f.control);
        const auto loaded = loadedTexts.find(f.control);
        // A text counts as unchanged only when it was recorded at load and still equals what would
        // be stored now.
        texts.push_back({f.label->text(), text, f.keep, loaded != loadedTexts.end() && loaded->second == text});
    }
    return typedTextRefusal(texts);
}

void TFormStudyData::storeRecords()
{
    // The numeric fields are cut to the record's width, so they are never refused.
    storeText(studyData.patientAge, edPatientAge->text(), keepAge);
    storeText(studyData.patientWeight, edPatientWeight->text(), keepAge);
    storeText(studyData.patientHeight, edPatientHeight->text(), keepAge);
    storeText(studyData.patientTrainingZoneMax, edPatientTrainingZoneMax->text(), keepAge);
    storeText(studyData.patientTrainingZoneSubMax, edPatientTrainingZoneSubMax->text(), keepAge);
    // Typed fields are stored whole; validate has already refused any that do not fit.
    storeText(studyData.institutionName, storedText(cbInstitutionName));
    storeText(studyData.doctorName, storedText(cbDoctorName));
    storeText(studyData.referringDoctorName, storedText(cbReferringDoctorName));
    storeText(studyData.treatment, storedText(memoTreatment));
    storeText(studyData.indication, storedText(memoIndication));
    storeText(studyData.comments, storedText(memoComments));
    storeText(patientData.name, storedText(edName));
    storeText(patientData.surname, storedText(edSurname));
    storeText(patientData.personID, storedText(edPersonID));
    // The sex is written only for a new study or a different item, so an edited record keeps its
    // stored text; index -1 stores an empty text.
    if (newStudy || cbGender->currentIndex() != loadedGenderIndex)
        storeText(patientData.gender, cbGender->currentIndex() >= 0 ? cbGender->currentText() : QString(),
                  keepGender);
    storeText(patientData.hospitalID, storedText(edHospitalID));
    storeText(patientData.socialSecurity, storedText(edSocialSecurity));
    storeText(patientData.phoneNumber, storedText(edPhoneNumber));
    storeText(patientData.address, storedText(edAddress));
    storeText(patientData.state, storedText(edState));
    storeText(patientData.city, storedText(edCity));
    // A new study stores the date shown; an edited one keeps the stored text
    // unless another date was picked.
    storeText(patientData.birthDate,
              newStudy && dtBirthDate->hasDate() ? formatBirthDate(dtBirthDate->date()) : dtBirthDate->textToStore(),
              keepBirthDate);
    // An invalid start leaves the stored start text unchanged.
    if (startDateTime.isValid())
        storeText(studyData.studyDateTime, formatStudyDateTime(startDateTime), 14);
}

void TFormStudyData::done(int result)
{
    // Cancel and Esc close without checking or storing.
    if (result != QDialog::Accepted) {
        traceClick("fStudyData", "Cancelar");
        QDialog::done(result);
        return;
    }
    // A refusal keeps the dialog open; validate has already shown why.
    if (!validate())
        return;
    traceClick("fStudyData", "Aceptar");
    // The records are filled before the database check because studyDataRefusal reads them; after
    // a refusal the members already hold the new values.
    storeRecords();
    // Texts the study's signal file cannot hold are named here, and the
    // dialog stays open with them: nothing is stored.
    if (!newStudy && database) {
        if (const std::string refusal = database->studyDataRefusal(studyData.id, studyData, patientData);
            !refusal.empty()) {
            PageControl1->setCurrentWidget(tsData);
            QMessageBox::warning(this, tr("Atención"), QString::fromStdString(refusal));
            return;
        }
    }
    // Reached only after every check passed and the records hold what the dialog shows.
    QDialog::done(result);
}
