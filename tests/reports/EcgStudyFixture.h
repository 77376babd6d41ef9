/*
 * Gives report tests a study in a scratch database. SetUp labels the basic types, creates the data
 * folder, opens the database, saves one letterhead and the report language, and then builds a
 * study with makeStudy; TearDown closes that study. A test can call makeStudy again to add another
 * patient's study, with leads of its own. ergoDatabase points at db from SetUp until TearDown.
 */
#pragma once
#include <QString>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "../study/BasicTypeLabels.h"
#include "../support/ScratchEnvironment.h"
#include "PtbRecord.h"
#include "analysis/TValueArray.h"
#include "signal/TChannel.h"
#include "study/FixedText.h"
#include "study/TErgoProtocol.h"
#include "study/TErgoReportData.h"
#include "study/TErgoResultSet.h"
#include "study/TErgoStudy.h"
#include "study/TRawFileSignal.h"
#include "study/TVclErgoDatabase.h"

// A resting-ECG study in a scratch database, recorded from the first ten
// seconds of the PTB record (twelve leads at 1000 Hz, the unit's 12-bit
// scale; CM5 flat), with the patient, letterhead and results a report prints.
class EcgStudyFixture : public ::testing::Test {
protected:
    static constexpr double seconds = 10.0;

    void SetUp() override
    {
        assignBasicTypeLabels();
        // The data folder is created before the database object is made.
        std::filesystem::create_directories(env.dataHome() / "Ostelmar" / "HeltrixECGPortatil");
        db = std::make_unique<TVclErgoDatabase>();
        // ergoDatabase points at this database until TearDown sets it back to null, before db
        // itself is destroyed.
        ergoDatabase = db.get();
        letterhead.name = "Hospital Central de Córdoba";
        letterhead.department = "Servicio de Cardiología";
        letterhead.data0 = "Av. Colón 1234 - Tel. 0351 555-0100";
        letterhead.data1 = "cardiologia@hospital.example";
        letterhead.printSign = "0";
        letterhead.selected = "true";
        saveLetterhead();
        db->setConfigString("language/report", "es");
        study = makeStudy("Ana", "Pérez");
    }

    void TearDown() override
    {
        // study is still null if SetUp stopped before makeStudy returned.
        if (study)
            db->closeStudy(study);
        ergoDatabase = nullptr;
    }

    // The database's letterheads: letterhead alone, the default.
    void saveLetterhead()
    {
        // Replaces the whole list with this one letterhead before saving it.
        db->getHeadings() = {letterhead};
        db->saveHeadings();
    }

    // With leads given, those samples (1000 Hz) are recorded instead.
    TErgoStudy* makeStudy(const std::string& name, const std::string& surname,
                          std::vector<std::vector<short>> leads = {})
    {
        TErgoDatabase::PatientData patient;
        setField(patient.name, name);
        setField(patient.surname, surname);
        setField(patient.gender, "F");
        setField(patient.hospitalID, "HC-20417");
        setField(patient.personID, "23.456.789");
        db->addPatient(patient);
        TErgoDatabase::StudyData data;
        data.patientId = patient.id;
        setField(data.studyDateTime, "20261214093000");
        setField(data.recordingDateTime, "20261214093512");
        setField(data.ECGSampleFormat, "signed short");
        setField(data.ECGSamplingRate, "1000");
        // Thirteen channels: the twelve leads plus CM5, which is written as zeros below.
        setField(data.ECGChannels, "13");
        setField(data.ECGResolution, "12");
        setField(data.ECGGainMin, "-9.09");
        setField(data.ECGGainMax, "9.09");
        setField(data.patientAge, "54");
        setField(data.patientWeight, "68");
        setField(data.patientHeight, "1.64");
        setField(data.referringDoctorName, "Dr. Juan Gómez");
        setField(data.protocolType, "ECG");
        TErgoStudy* s = db->createStudy(data);
        s->getProtocol()->setType(ProtocolType::ECG);
        PtbCodes codes;
        codes.leads = std::move(leads);
        if (codes.leads.empty())
            codes = loadPtbCodes(ECG_DATA_DIR "/ptbdb/s0010_re", seconds);
        // The sample count comes from the first lead; at() throws if there are no leads at all.
        const std::size_t n = codes.leads.at(0).size();
        std::vector<std::int16_t> frames;
        frames.reserve(n * 13);
        // Frames are interleaved: for each sample, one value per lead and then a zero for CM5, 13
        // values to a frame.
        for (std::size_t i = 0; i < n; ++i) {
            for (const auto& lead : codes.leads)
                frames.push_back(lead[i]);
            frames.push_back(0);  // CM5 was not recorded
        }
        // appendData takes a byte count of two bytes per 16-bit value. For example, 10000 samples
        // give 10000 × 13 × 2 = 260000 bytes.
        s->getSignal()->appendData(frames.data(), static_cast<int>(frames.size() * 2));
        float start[13] = {}, stop[13] = {};
        for (float& t : stop)
            t = static_cast<float>(seconds);
        // Every one of the 13 channels is marked as running from 0 to ten seconds.
        s->getSignal()->setChannelTimes(start, stop);
        // Reviewed as after a recording: saved, closed and opened again.
        const int id = s->getId();
        db->saveStudy(s);
        db->closeStudy(s);
        s = db->openStudy(id);
        // The type is set again, this time on the object that openStudy returned.
        s->getProtocol()->setType(ProtocolType::ECG);
        // Index 0 of BPM_PER_STAGE gets the heart rate a report prints; the cast takes that result
        // to be a TValueArray.
        static_cast<TValueArray*>(s->getResultSet()->getResult("BPM_PER_STAGE"))->setValue(0, 71.6);
        // The conclusion is stored as RTF text, with its accented letters as RTF escapes.
        s->setProperty("conclusion",
                       "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Arial;}}\\f0\\fs20 Ritmo sinusal, frecuencia 72 "
                       "lpm.\\par Eje el\\'e9ctrico normal. Sin alteraciones de la repolarizaci\\'f3n.\\par}");
        return s;
    }

    // Declared before db, env outlives the database, which is destroyed first when the fixture
    // ends.
    ScratchEnvironment env;
    std::unique_ptr<TVclErgoDatabase> db;
    HeadingData letterhead;
    TErgoStudy* study = nullptr;
};
