#pragma once
#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "../support/ScratchEnvironment.h"
#include "analysis/TBeatClassification.h"
#include "platform/TextError.h"
#include "study/FixedText.h"
#include "study/TErgoStudy.h"
#include "study/TVclErgoDatabase.h"

// Windows need an application object; one serves every test.
inline void ensureApplication()
{
    if (QApplication::instance())
        return;
    // Run by hand as well as under ctest: never look for a real display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "test_app";
    static char* argv[] = {name, nullptr};
    new QApplication(argc, argv);
}

// The process-wide labels every classification needs, set as the main
// window sets them at start-up.
inline void assignBasicTypeLabels()
{
    try {
        TBeatClassification::getBasicTypeLabel(0);
    } catch (const TextError&) {
        const char* labels[] = {"Normal", "Ventricular", "Fusión", "Supra ventricular", "Indeterminado"};
        for (int code = 0; code < 5; ++code)
            TBeatClassification::setBasicTypeLabel(code, labels[code]);
    }
    TBeatClassification::labelRRUndetermined = "RR indeterminado";
    TBeatClassification::labelRRPremature = "RR prematuro";
    TBeatClassification::labelRRCompensatory = "RR compensatorio";
    TBeatClassification::labelRRNormal = "RR normal";
}

// A study database in a scratch folder: the registry and the data folder
// live in a temporary folder of the test, never in the user's own.
class StudyDatabaseFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ensureApplication();
        assignBasicTypeLabels();
        std::filesystem::create_directories(folder());
        db = std::make_unique<TVclErgoDatabase>();
        ergoDatabase = db.get();
    }

    void TearDown() override
    {
        if (ergoDatabase == db.get())
            ergoDatabase = nullptr;
        db.reset();
    }

    std::filesystem::path folder() const { return env.dataHome() / "Ostelmar" / "HeltrixECGPortatil"; }

    static TErgoDatabase::StudyData record(const char* rate = "800", const char* channels = "13")
    {
        TErgoDatabase::StudyData d;
        setField(d.studyDateTime, "20261214081500");
        setField(d.recordingDateTime, "20261214082000");
        setField(d.ECGSampleFormat, "signed short");
        setField(d.ECGSamplingRate, rate);
        setField(d.ECGChannels, channels);
        setField(d.ECGResolution, "12");
        setField(d.ECGGainMin, "-9.09");
        setField(d.ECGGainMax, "9.09");
        setField(d.protocolType, "ECG");
        return d;
    }

    static TErgoDatabase::PatientData patient(const std::string& name, const std::string& surname)
    {
        TErgoDatabase::PatientData p;
        setField(p.name, name);
        setField(p.surname, surname);
        setField(p.gender, "F");
        return p;
    }

    // A new empty study of a new patient, open in the database.
    TErgoStudy* createStudy(const std::string& name = "Ana", const std::string& surname = "Pérez")
    {
        TErgoDatabase::PatientData p = patient(name, surname);
        db->addPatient(p);
        TErgoDatabase::StudyData d = record();
        TErgoStudy* study = db->createStudy(d);
        study->setPatientId(p.id);
        study->setProperty("patient/name", name);
        study->setProperty("patient/surname", surname);
        return study;
    }

    ScratchEnvironment env;
    std::unique_ptr<TVclErgoDatabase> db;
};

// Answers every message box that comes up while it lives, keeping the texts
// shown: with the given button when the box has it, else its default or
// Escape.
class MessageBoxAnswerer {
public:
    explicit MessageBoxAnswerer(QMessageBox::StandardButton answer = QMessageBox::Ok) : answer(answer)
    {
        QObject::connect(&timer, &QTimer::timeout, [this] { poll(); });
        timer.start(5);
    }
    std::vector<QString> texts;

private:
    void poll()
    {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box)
            return;
        texts.push_back(box->text());
        if (QAbstractButton* button = box->button(answer))
            button->click();
        else if (box->defaultButton())
            box->defaultButton()->click();
        else
            box->reject();
    }
    QMessageBox::StandardButton answer;
    QTimer timer;
};

// Where the tests leave the pictures they take.
inline std::string picturesFolder()
{
    const std::string folder = std::string(ECG_BINARY_DIR) + "/app-pictures";
    std::filesystem::create_directories(folder);
    return folder;
}
