#pragma once
#include <QDateTime>
#include <QDialog>
#include <QString>

#include <map>
#include <vector>

#include "study/DatabaseRecords.h"
#include "study/TErgoDatabase.h"

class BirthDateEdit;
class QButtonGroup;
class QComboBox;
class QDateEdit;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QScrollArea;
class QTabWidget;
class QTimeEdit;
class QToolButton;
class QVBoxLayout;
class QWidget;
class TFormProtocolStageEdit;
class TFrameProtocolEdit;
class TVclErgoDatabase;

// The patient and study data of a new study, or the correction of those of
// an open study. The caller sets newStudy and the risk factors, shows the
// dialog modally and, after OK, reads the records, the study type, the
// frame's protocol and the risk factors. The dialog never creates or saves a
// patient or a study.
class TFormStudyData : public QDialog {
    Q_OBJECT
public:
    TFormStudyData(TVclErgoDatabase* database, TFormProtocolStageEdit* stageDialog, QWidget* parent = nullptr);

    bool newStudy = true;
    // A new study shows the entry of the last one again, with a new start
    // time, instead of empty fields: the new-study flow sets it after a try
    // that failed, so that a retry needs no retyping.
    bool keepEntry = false;
    TErgoDatabase::StudyData studyData;
    TErgoDatabase::PatientData patientData;
    int studyType = 2;
    QString protocolName;
    bool rampRecalcPending = true;
    int maxHeartRateBase = 220;
    std::vector<RiskFactorData> riskFactors;
    std::vector<QFrame*> riskRows;

    void setRiskFactors(const std::vector<RiskFactorData>& factors);
    void getRiskFactors(std::vector<RiskFactorData>& out) const { out = riskFactors; }

    TFrameProtocolEdit* protocolFrame() const { return FrameProtocolEdit1; }
    QTabWidget* pages() const { return PageControl1; }
    QWidget* dataPage() const { return tsData; }
    QWidget* risksPage() const { return tsRisks; }

    // The start of the study as shown and as it will be stored.
    QDateTime studyStart() const { return startDateTime; }

    // Keeps the first n line breaks of the text; every later one becomes a
    // blank.
    static QString limitLines(const QString& text, int n);
    // Age in whole years on the day `on` of someone born on `birth`.
    static int ageOn(const QDate& birth, const QDate& on);

    void done(int result) override;

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildDataPage();
    void retranslate();
    void loadReferenceLists();
    void loadReferenceList(int tag);
    void clearForNewStudy();
    // Now, to the second.
    static QDateTime currentStart();
    void loadForEditing();
    bool validate();
    // Each typed text's control, its label and the characters its record
    // keeps.
    struct TypedField {
        const QWidget* control;
        const QLabel* label;
        int keep;
    };
    std::vector<TypedField> typedFields() const;
    // The text a typed field or memo gives its record, as the record keeps
    // it.
    QString storedText(const QWidget* control) const;
    // Names the fields whose text the study cannot store whole: longer than
    // it keeps, or with characters its files cannot hold. Empty when every
    // text fits.
    QString typedTextsRefusal() const;
    void storeRecords();
    void showStart(const QDateTime& when);
    // A birth falls on the study's day at the latest, and never after today.
    void limitBirthDate();

    // Handlers.
    void sbPlanClick(int tag);
    void SpeedButton3Click();
    void edPatientWeightExit();
    // A height typed in centimetres becomes metres.
    void normaliseHeight();
    void edPatientAgeChange();
    void computeAge();
    void SBRecordEditClick(bool down);
    void DTPRecordDateChange();
    void cbTypeListChange();
    void cbProtocolListChange();
    void PageControl1PageChanging(int index);
    void btNextClick();
    void btPreviousClick();
    void addPhrase(QComboBox* picker, QPlainTextEdit* memo, int lines);
    void memoExit(QPlainTextEdit* memo);
    void addRiskRow(int i);
    int riskRowOf(QObject* control) const;

    TVclErgoDatabase* database;
    QDateTime startDateTime;
    // The sex item shown for the stored text when editing.
    int loadedGenderIndex = -1;
    // The operator set the start by hand; until then an edited study keeps
    // its stored start text, also one that does not read as a date.
    bool startEdited = false;
    // The texts of an edited study as stored: one longer than the dialog
    // takes (written by another dialog or program) is kept whole while it is
    // left as it is.
    std::map<const QWidget*, QString> loadedTexts;

    QTabWidget* PageControl1;
    QWidget* tsData;
    QWidget* tsRisks;
    QWidget* tsProtocol;
    TFrameProtocolEdit* FrameProtocolEdit1;

    QGroupBox* Panel1;
    QLabel* lbSurname;
    QLabel* lbName;
    QLabel* lbBirthDate;
    QLabel* lbAge;
    QLabel* lbGender;
    QLabel* lbWeight;
    QLabel* lbHeight;
    QLabel* lbWeightUnit;
    QLabel* lbHeightUnit;
    QLabel* lbIMC;
    QLabel* lbPersonID;
    QLabel* lbHospitalID;
    QLabel* lbSocialSecurity;
    QLabel* lbPhoneNumber;
    QLabel* lbAddress;
    QLabel* lbState;
    QLabel* lbCity;
    QLineEdit* edSurname;
    QLineEdit* edName;
    BirthDateEdit* dtBirthDate;
    QLineEdit* edPatientAge;
    QComboBox* cbGender;
    QLineEdit* edPatientWeight;
    QLineEdit* edPatientHeight;
    QLineEdit* edIMC;
    QLineEdit* edPersonID;
    QLineEdit* edHospitalID;
    QLineEdit* edSocialSecurity;
    QLineEdit* edPhoneNumber;
    QLineEdit* edAddress;
    QLineEdit* edState;
    QLineEdit* edCity;
    QToolButton* SpeedButton3;

    QGroupBox* pnPatient;
    QLabel* Label16;
    QLabel* Label17;
    QLabel* Label18;
    QLabel* lbFCMax;
    QLineEdit* edPatientTrainingZoneMax;
    QLineEdit* edPatientTrainingZoneSubMax;
    QLabel* Label6;

    QGroupBox* pnStudy;
    QLabel* lbDate;
    QLabel* lbStudyDateTime;
    QToolButton* SBRecordEdit;
    QDateEdit* DTPRecordDate;
    QTimeEdit* DTPRecordTime;
    QLabel* lbPlan;
    QLabel* lbDoctor;
    QLabel* lbRefer;
    QLabel* lbTreatment;
    QLabel* lbMedication;
    QLabel* lbComments;
    QLabel* lbIndicationHint;
    QLabel* lbTreatmentHint;
    QLabel* lbCommentsHint;
    QComboBox* cbInstitutionName;
    QComboBox* cbDoctorName;
    QComboBox* cbReferringDoctorName;
    QComboBox* cbIndication;
    QComboBox* cbTreatment;
    QComboBox* cbComments;
    QPushButton* btAddIndication;
    QPushButton* btAddTreatment;
    QPushButton* btAddComments;
    QPlainTextEdit* memoIndication;
    QPlainTextEdit* memoTreatment;
    QPlainTextEdit* memoComments;
    QToolButton* referenceButtons[6];

    QScrollArea* sbRisks;
    QWidget* riskContainer;
    QVBoxLayout* riskLayout;
    QLabel* lbRiskHeader;
    QLabel* lbRiskCommentHeader;

    QPushButton* btOK;
    QPushButton* btCancel;
    QPushButton* Button1;
    QPushButton* btNext;
    QPushButton* btPrevious;
};

// Created once at start-up.
extern TFormStudyData* FormStudyData;
