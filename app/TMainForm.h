#pragma once
#include <QMainWindow>
#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <string>
#include <vector>

class QAction;
class QLabel;
class QMdiArea;
class QMdiSubWindow;
class QMenu;
class QProgressBar;
class QStatusBar;
class QStackedWidget;
class QToolBar;
class QToolButton;
class BluetoothDeviceListMaker;
class BlueToothDeviceListThread;
class IStudyWindow;
class TErgoStudy;
class TFrameHome;
class TVclErgoDatabase;

// The program's main window: the study windows are its document windows (a
// QMdiArea); with none open it shows the start page. It owns the study
// database (the global `ergoDatabase`), sets the program language and the
// beat-type labels, starts the port finder on its first show and carries the
// menus, the tool panel and the actions.
//
// Plugging a window into an action
// --------------------------------
// Every action is a QAction whose object name is the action's name
// ("FileNew", "ConfigFilter", ...). Windows built elsewhere attach their
// work to an action by name, once, at start-up (see ProgramWindows.cpp):
//
//     mainForm.setActionHandler("FileOrganizer", [](TMainForm& form, QAction* sender) {
//         FormStudyOrganizer->exec();
//     });
//
// The main window writes the action's trace line and applies the busy guard
// (StudyData, RiskFactor, ShowECG, ShowConclusion, ShowReport) before it
// calls the handler, so handlers do neither. RiskFactor runs the handler of
// StudyData unless it has its own (the sender's name tells them apart). An action nobody has filled yet
// tells the operator that the function is not available yet. The six items
// of "Tablas de Referencias" share the name "Convenios1Click"; the handler
// reads the item's tag from sender->data().toInt() and finds the title and
// the list with referenceTitle() and referenceList().
class TMainForm : public QMainWindow {
    Q_OBJECT
public:
    using ActionHandler = std::function<void(TMainForm& form, QAction* sender)>;

    explicit TMainForm(QWidget* parent = nullptr);
    ~TMainForm() override;

    // Attaches (or, with an empty handler, detaches) the work of an action.
    void setActionHandler(const QString& actionName, ActionHandler handler);
    bool hasActionHandler(const QString& actionName) const;
    // The actions (reference-table items included) that would only tell the
    // operator that the function is not available: their work is attached
    // from outside and nobody has attached it.
    QStringList actionsWithoutWork() const;
    // The action of that name (the reference-table items included), or null.
    QAction* action(const QString& name) const;

    // Document windows. A study window is any widget that implements
    // IStudyWindow (TFormStudy does); addStudyWindow shows it as a document window and hides
    // the start page. The active one is the current document window, else
    // the one activated last.
    QMdiSubWindow* addStudyWindow(QWidget* window);
    QMdiArea* getMdiArea() const { return mdiArea; }
    IStudyWindow* activeStudyWindow() const;
    QWidget* activeStudyForm() const;

    // Runs the study's analyses with the hourglass cursor.
    void updateStudyResults(TErgoStudy* study);

    // Title text and list of a reference-table item (tag 0 to 5); an empty
    // title and null for any other tag.
    QString referenceTitle(int tag) const;
    std::vector<std::string>* referenceList(int tag) const;

    // The help file set at construction (empty when the program language
    // setting was empty).
    QString helpFile() const { return helpFile_; }

    // Shows the start page exactly when no study window is open and the
    // classification panel is hidden. Called whenever either changes.
    void FormPaint();

    // While a recording's End saves and processes it: the title names that
    // study (caption, "Estudio: name surname - date") and the client area
    // shows no study window, so no other study seems to be the one saved;
    // no study window is active meanwhile. An empty caption ends it and
    // brings the study windows back.
    void showStudyInProgress(const QString& caption);
    // Enables the study actions while a study window is active and sets the
    // check marks of the view actions.
    void updateActions();

    // Event handlers of the window (called by Qt's events).
    void FormCreate();
    void FormShow();
    void FormDestroy();
    void ConfigLanguageExecute();

    // Retranslates every text of the window from its Spanish source.
    void retranslateUi();

    BluetoothDeviceListMaker* portFinder = nullptr;
    BlueToothDeviceListThread* portFinderThread = nullptr;
    bool classifyAfterRecording = false;
    bool firstShowDone = false;
    bool busy = false;

    // The classification progress panel (hidden; shown by the classification
    // after a recording).
    QWidget* panelClassificationProgress = nullptr;
    QLabel* lbClassificationStage = nullptr;
    QProgressBar* progressClassification = nullptr;
    TFrameHome* FrameHome = nullptr;
    QStatusBar* StatusBar = nullptr;

    // How the first show measures the screen, and how the port finder is made
    // (tests replace them).
    static std::function<QSize()> screenSize;
    static std::function<BluetoothDeviceListMaker*()> makePortFinder;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void createActions();
    void createMenus();
    void createToolPanel();
    void createCentralArea();
    void execute(QAction* sender);
    void toggleView(const char* viewName, QAction* sender);
    void notAvailable();
    void showHelp();
    void tileHorizontally();
    void applyLanguage(const std::string& code);
    void setBeatTypeLabels();

    std::map<QString, QAction*> actions;
    std::map<QString, ActionHandler> handlers;
    std::vector<QAction*> referenceItems;
    std::vector<QMenu*> menus;
    QToolBar* sPanel1 = nullptr;
    QToolBar* ToolBar1 = nullptr;
    QToolButton* sButton14 = nullptr;
    QMdiArea* mdiArea = nullptr;
    QStackedWidget* clientArea = nullptr;
    // The client area's page while a study is in progress (see
    // showStudyInProgress), and the study windows hidden meanwhile.
    QLabel* studyInProgressPage = nullptr;
    QString studyInProgress;
    std::vector<QMdiSubWindow*> windowsAside;
    QString helpFile_;
    TVclErgoDatabase* database_ = nullptr;
    bool destroyed_ = false;
};

// The program's main window, created first at start-up.
extern TMainForm* MainForm;
