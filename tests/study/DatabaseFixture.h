#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "../support/ScratchEnvironment.h"
#include "BasicTypeLabels.h"
#include "study/FixedText.h"
#include "study/TErgoStudy.h"
#include "study/TRawFileSignal.h"
#include "study/TVclErgoDatabase.h"

// A database folder in a scratch environment: the registry and the data
// folder live in a temporary folder of the test.
class DatabaseFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::filesystem::create_directories(folder());
        assignBasicTypeLabels();
    }

    std::filesystem::path folder() const { return env.dataHome() / "Ostelmar" / "HeltrixECGPortatil"; }
    std::string file(const std::string& name) const { return (folder() / name).string(); }
    std::string contents(const std::string& name) const { return ScratchEnvironment::readFile(folder() / name); }
    void put(const std::string& name, const std::string& bytes) const
    {
        ScratchEnvironment::writeFile(folder() / name, bytes);
    }
    bool exists(const std::string& name) const { return std::filesystem::exists(folder() / name); }

    TVclErgoDatabase& open()
    {
        db.reset();
        db.reset(new TVclErgoDatabase);
        ergoDatabase = db.get();
        return *db;
    }

    // A copy of the folder as it is now, beside it under that name; and the
    // folder made that copy again. The database is closed first.
    std::filesystem::path keep(const std::string& name)
    {
        db.reset();
        const std::filesystem::path copy = env.root() / name;
        std::filesystem::remove_all(copy);
        std::filesystem::copy(folder(), copy, std::filesystem::copy_options::recursive);
        return copy;
    }
    void restore(const std::filesystem::path& copy)
    {
        db.reset();
        std::filesystem::remove_all(folder());
        std::filesystem::copy(copy, folder(), std::filesystem::copy_options::recursive);
    }

    // A study record of the 13-channel, 800 Hz acquisition unit.
    static TErgoDatabase::StudyData record13x800()
    {
        TErgoDatabase::StudyData d;
        setField(d.studyDateTime, "20261214081500");
        setField(d.recordingDateTime, "20261214082000");
        setField(d.ECGSampleFormat, "signed short");
        setField(d.ECGSamplingRate, "800");
        setField(d.ECGChannels, "13");
        setField(d.ECGResolution, "12");
        setField(d.ECGGainMin, "-5.00");
        setField(d.ECGGainMax, "5.00");
        setField(d.institutionName, "Clínica Sur");
        setField(d.doctorName, "Dra. Pérez");
        setField(d.protocolType, "TREADMILL");
        setField(d.patientAge, "54");
        return d;
    }

    // The ids of the studies the database lists now.
    static std::set<int> listedStudies(TErgoDatabase& db)
    {
        std::set<int> ids;
        TErgoDatabase::StudyData d;
        for (bool more = db.getFirstStudy(d); more; more = db.getNextStudy(d))
            ids.insert(d.id);
        return ids;
    }

    // Appends frames of 13 channels of samples to the study's signal.
    static void recordFrames(TErgoStudy* study, int frames)
    {
        std::vector<std::int16_t> samples;
        for (int i = 0; i < frames; ++i)
            for (int c = 0; c < 13; ++c)
                samples.push_back(static_cast<std::int16_t>(5 * i - c));
        study->getSignal()->appendData(samples.data(), static_cast<int>(samples.size() * 2));
    }

    static TErgoDatabase::PatientData patientNamed(const std::string& name, const std::string& surname)
    {
        TErgoDatabase::PatientData p;
        setField(p.name, name);
        setField(p.surname, surname);
        setField(p.gender, "M");
        return p;
    }

    // A study of a new patient recorded and saved, the database closed
    // after; answers its id.
    int savedStudy(const std::string& name, const std::string& surname)
    {
        TVclErgoDatabase& base = open();
        TErgoDatabase::PatientData patient = patientNamed(name, surname);
        TErgoDatabase::StudyData data = record13x800();
        TErgoStudy* study = base.createPatientStudy(patient, data);
        recordFrames(study, 800);
        study->setProperty("conclusion", "Ritmo sinusal.");
        base.saveStudy(study);
        base.closeStudy(study);
        db.reset();
        return data.id;
    }

    // The program's global goes with the database it names, however that
    // database ends: a child forked later never reaches a destroyed one.
    struct ClosingDatabase {
        void operator()(TVclErgoDatabase* base) const
        {
            if (ergoDatabase == base)
                ergoDatabase = nullptr;
            delete base;
        }
    };

    ScratchEnvironment env;
    std::unique_ptr<TVclErgoDatabase, ClosingDatabase> db;
};
