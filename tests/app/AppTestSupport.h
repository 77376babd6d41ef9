#pragma once
#include <gtest/gtest.h>

#include <QApplication>

#include <filesystem>
#include <memory>
#include <string>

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

// The process-wide basic type labels every classification needs.
inline void assignBasicTypeLabels()
{
    try {
        TBeatClassification::getBasicTypeLabel(0);
    } catch (const TextError&) {
        const char* labels[] = {"Normal", "Ventricular", "Supra ventricular", "Fusión", "Indeterminado"};
        for (int code = 0; code < 5; ++code)
            TBeatClassification::setBasicTypeLabel(code, labels[code]);
    }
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
