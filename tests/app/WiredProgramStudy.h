#pragma once
#include <QMdiArea>
#include <QMdiSubWindow>

#include <map>
#include <memory>
#include <string>

#include "MainFormTestSupport.h"
#include "RecordedStudy.h"
#include "app/ProgramWindows.h"
#include "app/TMainForm.h"
#include "study/TErgoStudy.h"
#include "study/TVclErgoDatabase.h"

// The main window as start-up wires it (1280 × 800) beside a stored resting
// ECG: 20 s of MIT-BIH record 119, with the properties a test sets in
// `properties` before SetUp stored over the recorded ones.
class WiredProgramStudyTest : public AppTest {
protected:
    void SetUp() override
    {
        form = std::make_unique<TMainForm>();
        createProgramWindows(form.get());
        connectProgramWindows(*form);
        form->resize(1280, 800);
        form->show();
        TErgoStudy* recorded = recordStudy(*ergoDatabase, mitdbRecord("119"), 20.0);
        if (!properties.empty()) {
            for (const auto& [key, value] : properties)
                recorded->setProperty(key, value);
            ergoDatabase->saveStudy(recorded);
        }
        studyId = recorded->getId();
        patientId = recorded->getPatientId();
        ergoDatabase->closeStudy(recorded);
        folder = ergoDatabase->getFolder();
    }
    void TearDown() override
    {
        dropPendingModalActs();
        for (QMdiSubWindow* sub : form->getMdiArea()->subWindowList())
            delete sub;
        destroyProgramWindows();
        form.reset();
    }

    std::map<std::string, std::string> properties;
    std::unique_ptr<TMainForm> form;
    std::string folder;
    int studyId = 0;
    int patientId = 0;
};
