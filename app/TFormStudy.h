#pragma once
#include <QString>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/IStudyWindow.h"
#include "study/IErgoStudyObserver.h"

class QSplitter;
class TErgoDatabase;
class TErgoStudy;
class TFrameStudyView;

// The review window of one open study. It holds named views, each a
// TFrameStudyView, and the main window drives it by name: showView,
// hideView, isViewVisible, sendCommand and getView.
//
// Views are made by factories registered under the view's name. Every
// registered view is created when a study window is built; where it is
// placed follows from its name:
//   "ecg"   the ECG panel at the bottom (panelECG), shown at start;
//   "data"  the beat-data panel on the right (panelData), hidden at start;
//   other   the upper area (panelView), hidden at start; one upper view is
//           visible at a time ("conclusion", "report", ...).
// A view registers itself from its own source file with a static
// registration, for example:
//
//   static const bool registered = TFormStudy::addView("report",
//       [](TFormStudy* window, TErgoStudy* study) { return new TFrameReportView(window, study); });
//
// (app/ is linked whole into the program and the tests, so such a
// registration always runs before main.) The window then passes
// sendCommand("saveReport"/"printReport") to the "report" view's
// executeCommand, asks the "conclusion" view's checkTextLength before the
// report is shown, and asks every view's queryClose before it closes.
class TFormStudy : public QWidget, public IStudyWindow {
    Q_OBJECT
public:
    // Makes a view for a window and its study; the window takes ownership.
    using ViewFactory = std::function<TFrameStudyView*(TFormStudy* window, TErgoStudy* study)>;

    // Registers the factory of a view name, replacing the one registered
    // before, which is returned (empty when there was none). An empty
    // factory removes the name. Windows already built keep their views.
    static ViewFactory registerView(const QString& name, ViewFactory factory);
    // registerView for static registrations: always true.
    static bool addView(const QString& name, ViewFactory factory);
    // The registered names, in ascending order.
    static std::vector<QString> registeredViews();

    // A study window needs its study: this constructor always throws
    // TextError with the translated "no debe invocarse este constructor".
    explicit TFormStudy(QWidget* owner);
    // The study stays open until the window closes, which closes it through
    // the database (the program's ergoDatabase when none is given).
    TFormStudy(QWidget* owner, TErgoStudy* study, TErgoDatabase* database = nullptr);
    ~TFormStudy() override;

    TErgoStudy* getStudy() override { return study; }

    // "Estudio: <name surname> - <date>" of the study as it holds them: the
    // window's title, kept in step with what is stored (a change of the
    // study's data or its patient saved here, the patient read again).
    static QString caption(TErgoStudy* study);

    void showView(const std::string& name) override;
    void hideView(const std::string& name) override;
    bool isViewVisible(const std::string& name) override;
    // "saveReport" and "printReport" go to the "report" view; anything else
    // is ignored.
    void sendCommand(const std::string& command) override;
    // The view registered under the name, or null.
    TFrameStudyView* getView(const std::string& name) const;

    // The same operations by a QString or a literal name, as Qt code and
    // the main window's IStudyWindow both call them.
    void showView(const QString& name) { showView(name.toStdString()); }
    void showView(const char* name) { showView(std::string(name)); }
    void hideView(const QString& name) { hideView(name.toStdString()); }
    void hideView(const char* name) { hideView(std::string(name)); }
    bool isViewVisible(const QString& name) { return isViewVisible(name.toStdString()); }
    bool isViewVisible(const char* name) { return isViewVisible(std::string(name)); }
    void sendCommand(const QString& command) { sendCommand(command.toStdString()); }
    void sendCommand(const char* command) { sendCommand(std::string(command)); }
    TFrameStudyView* getView(const QString& name) const { return getView(name.toStdString()); }
    TFrameStudyView* getView(const char* name) const { return getView(std::string(name)); }
    // True when the conclusion fits the report (or there is no conclusion view).
    bool checkConclusionLength();
    // Refreshes the "ecg" view, then the "data" view.
    void refreshReviewViews();
    // The study is not saved yet (a recording's End whose save or processing
    // was left for later): closing the window first does what End left with
    // endSteps (End's processing of the study, or its save), and a failure
    // asks whether to close all the same.
    void keepUnsavedRecord(std::function<void(TErgoStudy*)> endSteps) { unsavedEnd = std::move(endSteps); }

signals:
    // The window has closed its study (its close steps ran); it is deleted next.
    void studyClosed(TFormStudy* window);

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    class TErgoStudyEventListener : public IErgoStudyObserver {
    public:
        explicit TErgoStudyEventListener(TFormStudy* window) : window(window) {}
        void onStudyChanged(TErgoStudy* study) override;
        void onAnalysesFinished(TErgoStudy* study) override;
        void onStudyDataChanged(TErgoStudy* study) override;

    private:
        TFormStudy* window;
    };

    static std::map<QString, ViewFactory>& factories();

    void createViews();
    void bindEcgView();
    void placeView(const QString& name, TFrameStudyView* view);
    void splitterECGMoved();
    // Whether the window may close: each view's queryClose, then the
    // study's edits written.
    bool queryClose();
    // Asks whether to close although the study's changes could not be
    // saved (errors say why, each once); true to close.
    bool closeUnsaved(const std::vector<std::string>& errors);
    // Deletes the views, leaves the study's observers and closes the study.
    void closeSteps();
    void ecgViewBeatSelected();
    void ecgViewEventAdded();
    void ecgViewBeatDoubleClick();
    void setEcgPanelHeight(int height);

    TErgoStudy* study = nullptr;
    TErgoDatabase* database = nullptr;
    std::unique_ptr<TErgoStudyEventListener> listener;
    std::map<QString, TFrameStudyView*> views;
    int savedEcgPanelHeight = 0;
    bool firstShowDone = false;
    bool closed = false;
    // End's steps still to do when the window closes; empty when none.
    std::function<void(TErgoStudy*)> unsavedEnd;

    QSplitter* splitterData = nullptr;
    QSplitter* splitterECG = nullptr;
    QWidget* panelView = nullptr;
    QWidget* panelECG = nullptr;
    QWidget* panelData = nullptr;
};
