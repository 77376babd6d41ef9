#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "acquisition/IPortEnumerator.h"

class QString;
class QWidget;
class TErgoStudy;
class TFormStudyData;
class TSource;
class TVclErgoDatabase;

// The way from an empty screen to a recorded study: the operator's data, the
// choice of the acquisition unit, the recording in the session window, then
// the processed study shown for review, or the study deleted when nothing
// was recorded. Every failure is traced and shown; whatever way the flow
// ends, the unit's port (and the serial-port lock with it) and the
// controller are released, and a study it created is never left open but in
// a study window (one whose End could not save it stays open there, unsaved,
// until its window saves it).
//
// The windows and steps that other parts of the program own reach the flow
// through Services, which the main window fills when it attaches the flow to
// its "Nuevo estudio" action.
class NewStudyFlow {
public:
    struct Services {
        TVclErgoDatabase* database = nullptr;
        TFormStudyData* studyData = nullptr;
        // The window that stays behind the session (moved out of sight while
        // it runs); may be null.
        QWidget* mainWindow = nullptr;
        // The port finder's devices, names and ports of one moment: the
        // finder goes on refreshing its list while the operator chooses, so
        // the port opened is the one of the name chosen, from this snapshot.
        std::function<std::vector<SerialPortEntry>()> devices;
        // The pre-study dialog: with two or more devices the operator
        // chooses one (with one, that one without asking); answers its
        // index in names, or -1 when cancelled. classify
        // comes in as the setting and goes out as the operator's choice.
        std::function<int(const std::vector<std::string>& names, bool& classify)> chooseDevice;
        // After a recording (the post-recording processing of the program).
        std::function<void(TErgoStudy* study, bool classify)> classifyBeats;
        std::function<void(TErgoStudy* study)> updateStudyResults;
        // Shows the study in a study window, which then owns it; when not
        // set, the study is closed. endSteps is empty when End saved it;
        // otherwise the window keeps it open and, when it closes, does
        // End's steps with it (End's whole processing when End did not get
        // as far as marking it processed, else the save).
        std::function<void(TErgoStudy* study, const std::function<void(TErgoStudy*)>& endSteps)> openStudyWindow;
        // While End saves and processes the recording, the main window shows
        // that study (caption "Estudio: name surname - date") and no other;
        // an empty caption ends it. May be empty.
        std::function<void(const QString& caption)> showStudyInProgress;
        // Makes the serial unit's source (tests shorten its time-outs).
        std::function<std::unique_ptr<TSource>()> makeSerialSource;
        // The folder of the program, where "demo1000.ecg" lies.
        std::string programFolder;
    };

    // Runs the flow once. classifyAfterRecording keeps the last classify
    // choice between runs.
    static void run(Services& services, bool& classifyAfterRecording);
};

class TMainForm;

// Attaches the flow to the main window's "Nuevo estudio" action (FileNew),
// with the main window's port finder, the pre-study dialog and the
// post-recording processing; recorded studies open in study windows where
// the study review puts them.
void connectNewStudyFlow(TMainForm& mainForm);
