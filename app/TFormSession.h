#pragma once
#include <QDialog>
#include <QString>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "acquisition/IErgoManagerObserver.h"
#include "displays/SignalMonitorDisplay.h"
#include "study/TErgoProtocol.h"

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QToolButton;
class TBeat;
class TECGFilter;
class TErgoController;
class TErgoManager;
class TErgoProtocolStage;
class TErgoStudy;
class TFormEventEditor;
class TFrameSetBloodPressure;
class TSignal;
class TSource;
class TSessionStripReport;
class QMessageBox;
class QPrinter;
class TextError;

// The window in which one recording is made. From construction to Start it
// runs a monitoring engine (no beat detection) while the operator prepares
// the patient; Start replaces it by a recording engine that records the
// study through the four lead groups, by hand or automatically, until the
// operator ends it. Four live monitors show the lead groups. The new-study
// flow shows it modally and then reads getActiveGroup: -1 when a recording
// was made and ended, 0 when none was started.
class TFormSession : public QDialog {
    Q_OBJECT
public:
    static constexpr int leadCount = 13;

    // Builds the empty window only; nothing uses it.
    explicit TFormSession(QWidget* owner);
    // The source, the study and the controller stay the caller's; the
    // protocol is copied. Throws what the monitoring engine throws.
    TFormSession(QWidget* owner, TSource* source, TErgoStudy* study, TErgoProtocol* protocol,
                 TErgoController* controller);
    ~TFormSession() override;

    std::int16_t getActiveGroup() const { return activeGroup; }
    // Whether an engine reported a failure (the unit lost or not answering,
    // the controller lost) while the window was open.
    bool reportedError() const { return errorReported; }

    // The monitor of group 1..4, null for any other number.
    TSignalMonitorDisplay* getDisplay(int group) const;
    TSignalMonitorDisplay* getActiveDisplay() const { return getDisplay(activeGroup); }
    TErgoManager* getEngine() const { return engine.get(); }

    // Handlers (public so that the new-study flow's tests can read the state
    // they leave; the operator reaches them through the widgets).
    void btStartClick();
    void sbtGroup1Click(int group);
    void btEndClick();
    void setActiveGroup(int group);
    void onData();
    void onBeat(TBeat* beat);
    void onMessage(const char* text);
    // The study refused a write: the recording has stopped. The window says
    // so and why, shows the recording stopped (its clocks, the group
    // controls and the monitors stand still under a banner) and leaves End
    // to keep what was recorded, or to say why it cannot.
    void onRecordingStopped(const TextError& error);
    void onProtocolStart();
    void onStageChange();
    // Stress-test side: stages, blood pressure, treadmill pause, comment.
    void btNextStageClick();
    void btRecoveryClick();
    void bbPressureClick();
    void sbSpeedClick();
    void ActionCommentUpdateExecute();
    // The stage clock (lbStageTimer, minutes and seconds) is past 00:00.
    bool isStageTimerRunning() const;

    void applyFilters();
    void layoutDisplays();

    // Strip printing: the last seconds of ECG on one page.
    void createStripView();
    void printStageStrip();
    // Prints the strip as it stands; a printer error is shown (not thrown),
    // so that the recording goes on. False when nothing was printed.
    bool printStrip();
    // The operator's event, in the event editor, saved in the study's event
    // list, printed, or both (action 0 save, 1 print, 2 both). Start and end
    // are date-time values whose fraction of a day is the recording time.
    // Nothing happens unless the engine is recording.
    void markEvent(const QString& description, double start, double end, bool showInReport, int action);
    // An event over what the monitor of group 1 (or 2) shows: from the
    // signal's end back by the monitor's span. No control calls them.
    void ecgDisplay1DblClick();
    void ecgDisplay2DblClick();
    TSessionStripReport* getStrip() const { return strip.get(); }
    // Where strips go; null: the default printer, no print dialog.
    QPrinter* stripPrinter = nullptr;
    // The last printing error, shown without stopping the recording.
    QMessageBox* stripError = nullptr;

    // The window settings' registry key (under HKEY_CURRENT_USER) and section.
    static constexpr const char* settingsKey = "Software\\Ostelmar\\Heltrix ECG Portatil";
    static constexpr const char* settingsSection = "FormSession";

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

public:
    // Esc and the close box go through closing, never straight to a reject.
    void reject() override;

private:
    class TErgoEventListener : public IErgoManagerObserver {
    public:
        explicit TErgoEventListener(TFormSession* form) : form(form) {}
        void onData() override { form->onData(); }
        void onBeat(TBeat* beat) override { form->onBeat(beat); }
        void onProtocolStart() override;
        void onStageChange() override;
        void onProtocolEnd() override;
        void onMessage(const char* text) override { form->onMessage(text); }
        void onRecordingStopped(const TextError& error) override { form->onRecordingStopped(error); }

    private:
        TFormSession* form;
    };

    class TPacemakerAdapterMonitor : public TSignalMonitorDisplay::IPacemakerPulses {
    public:
        TPacemakerAdapterMonitor(const std::vector<int>& pulses, double secondsPerSample)
            : pulses(pulses), secondsPerSample(secondsPerSample)
        {
        }
        int getCount() override { return static_cast<int>(pulses.size()); }
        bool isVisible() override { return visible; }
        void setVisible(bool v) override { visible = v; }
        double getTime(int i) override { return (pulses[static_cast<std::size_t>(i)] - offset) * secondsPerSample; }
        int offset = 0;

    private:
        const std::vector<int>& pulses;
        double secondsPerSample;
        bool visible = false;
    };

    class TClippingAdapterMonitor : public TSignalMonitorDisplay::IClippingFinder {
    public:
        TClippingAdapterMonitor(TErgoManager* engine, int level) : engine(engine), level(level) {}
        bool findClipping(int channel, int from, int to, int& start, int& end) override;

    private:
        TErgoManager* engine;
        int level;
    };

    void buildWindow();
    void retranslate();
    // Creates an engine over the source and study, registered with the
    // listener, and starts it; the window's engine stays null when it throws.
    void createEngine(TErgoProtocol* onProtocol, bool qrsProcessing);
    void destroyEngine();
    void attachMonitors(bool withAverager);
    bool pacemakerFlag();
    void setDisplaySignal(int group);
    void applyColorGroup();
    void buildTemplateMenu();
    void miIIClick(int index);
    void loadSettings();
    void saveSettings();
    void applyLeadGroups();
    // Seconds per group in automatic mode.
    int automaticSeconds() const;
    bool formClose();
    void askBloodPressure();
    // Next stage or recovery, after settling the pressure of the stage left.
    void leaveStage(bool toRecovery);
    void markEventOver(TSignalMonitorDisplay* display);
    // The study's protocol type (the window's until the study has one).
    ProtocolType studyProtocolType() const;
    // eventSpeed and eventIncline, or eventWorkload, from a stage in the
    // working units, for the strip's workload line.
    void takeEventWorkload(const TErgoProtocolStage& stage);
    // The program's event editor, or one of the window's own when the
    // program made none.
    TFormEventEditor* eventEditor();
    void bloodPressurePrompt();
    QString stageText(int phase);
    // The text of the stage of that phase that has just ended.
    QString endedStageText(int phase);
    void showStage(bool starting);
    void zoom(double factor, bool in);
    void cbScaleChange();
    void cbTimeScaleChange();
    void checkPacemakerClick();
    void filterClick(QToolButton* button, const char* traceText);

    TSource* source = nullptr;
    TErgoStudy* study = nullptr;
    TErgoProtocol protocol;
    TErgoController* controller = nullptr;
    std::unique_ptr<TErgoManager> engine;
    std::unique_ptr<TECGFilter> ecgFilter;
    std::unique_ptr<TErgoEventListener> listener;
    std::unique_ptr<TPacemakerAdapterMonitor> pacemakerAdapter;
    std::unique_ptr<TClippingAdapterMonitor> clippingAdapter;
    std::unique_ptr<TSessionStripReport> strip;
    TFormEventEditor* ownEventEditor = nullptr;

    int leadChannel[leadCount];
    std::string speedUnits, inclineUnits, workloadUnits;
    bool showCM5 = false;
    int maxBPM = 220;
    int subMaxBPM = 210;
    // The operator's lead masks (settings and templates); the recording
    // engine starts without them, but they are what the settings keep.
    bool channelMasks[leadCount] = {};
    float eventWorkload = 0, eventIncline = 0, eventSpeed = 0;
    int restStageCount = 0, exerciseStageCount = 0, recoveryStageCount = 0;
    int groupStartSecond = 0;
    int lastGroup = 0;
    double stripDuration = 0, stripStart = 0;
    int studyStageIndex = 0;
    std::int16_t activeGroup = 0;
    bool errorReported = false;
    bool built = false;
    bool closing = false;
    // The recording engine's protocol was started (Start, or a first beat).
    bool recordingStarted = false;
    // The engine stopped the recording on a write the study refused: the
    // window stands still until End.
    bool recordingStopped = false;

    TSignalMonitorDisplay* ecgDisplays[4] = {};

public:
    // Controls, by the names the operator's tests look for.
    QWidget* panelMonitor = nullptr;
    QLabel* panelWaitMessage = nullptr;
    QLabel* panelSimulationWarning = nullptr;
    // Above the monitors once a recording has stopped on a refused write.
    QLabel* lbRecordingStopped = nullptr;
    QToolButton* checkFilterLineNotch = nullptr;
    QToolButton* checkFilterLowPass = nullptr;
    QToolButton* checkFilterBaseline = nullptr;
    QToolButton* tbBaselineRestore = nullptr;
    QToolButton* btZoomIn = nullptr;
    QToolButton* btZoomOut = nullptr;
    QComboBox* cbScale = nullptr;
    QComboBox* cbTimeScale = nullptr;
    QLabel* lbHeight = nullptr;
    QLabel* lbWidth = nullptr;
    QToolButton* sbDerivation = nullptr;
    QToolButton* tb3C = nullptr;
    QToolButton* sbStrip = nullptr;
    QToolButton* sbTables = nullptr;
    QToolButton* tbPrint = nullptr;
    QToolButton* checkPacemaker = nullptr;
    QToolButton* sbSnd = nullptr;
    QToolButton* sbSndEnd = nullptr;
    QToolButton* sbSpeed = nullptr;
    QMenu* ppTemplates = nullptr;
    QLabel* Label13 = nullptr;
    QToolButton* sbtGroup[4] = {};
    QButtonGroup* groupButtons = nullptr;
    QPushButton* btStart = nullptr;
    QPushButton* btEnd = nullptr;
    QPushButton* btNextStage = nullptr;
    QPushButton* btRecovery = nullptr;
    QGroupBox* GroupBox1 = nullptr;
    QRadioButton* rbtManual = nullptr;
    QRadioButton* rbtAutomatic = nullptr;
    QLineEdit* edAutomaticTime = nullptr;
    QLabel* lbSeconds = nullptr;
    QLabel* lbProtocolTimer = nullptr;
    QLabel* lbChronometer = nullptr;
    QLabel* lbStageTimer = nullptr;
    QProgressBar* gaugeStage1 = nullptr;
    QProgressBar* gaugeStage2 = nullptr;
    QLabel* lbProtocol = nullptr;
    QLabel* lbStage = nullptr;
    QLabel* lbStageDuration = nullptr;
    QLabel* lbSpeedName = nullptr;
    QLabel* lbInclineName = nullptr;
    QLabel* lbWorkloadName = nullptr;
    QLabel* lbSpeed = nullptr;
    QLabel* lbIncline = nullptr;
    QLabel* lbWorkload = nullptr;
    QLabel* lbBPM = nullptr;
    QLabel* lbFC = nullptr;
    QLabel* lbMaxBPM = nullptr;
    QLabel* lbSubMaxBPM = nullptr;
    QGroupBox* pnPressure = nullptr;
    QPlainTextEdit* memoComment = nullptr;
    QPushButton* btCommentUpdate = nullptr;
    TFrameSetBloodPressure* FrameSetBloodPressure1 = nullptr;
};
