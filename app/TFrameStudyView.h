#pragma once
#include <QWidget>

#include <string>

class TErgoStudy;

// Base of the views of a study window: a frame that shows one aspect of the
// open study and rebuilds itself on request. The study belongs to the study
// window (and the database); a view only reads and edits it.
//
// A study window creates its views through the factories registered with
// TFormStudy::registerView (see TFormStudy.h), passes commands to them with
// executeCommand and asks each one before it closes with queryClose.
class TFrameStudyView : public QWidget {
    Q_OBJECT
public:
    // A view needs its study: this constructor always throws TextError
    // "no debe invocarse este constructor".
    explicit TFrameStudyView(QWidget* owner);
    TFrameStudyView(QWidget* owner, TErgoStudy* study);
    ~TFrameStudyView() override;

    TErgoStudy* getStudy() const { return study; }

    // Rebuilds the view from the study.
    virtual void refresh() {}
    // Reloads the view's choices from the configuration before a refresh.
    virtual void loadSettings() {}

    // A command the study window passes on by name ("saveReport",
    // "printReport" go to the "report" view). Unknown commands are ignored.
    virtual void executeCommand(const std::string& command) { (void)command; }

    // Asked before the study window closes, whatever closes it (its close
    // box, "Cerrar estudio", the end of the program). A view holding work
    // that is not saved asks the user here and saves or discards it; false
    // keeps the window open (the user cancelled, or a save failed).
    virtual bool queryClose() { return true; }

    // Whether the view's text fits what the report can hold. A view that
    // refuses shows its own warning; the study window then does not show
    // the report. The "conclusion" view answers for the conclusion.
    virtual bool checkTextLength() { return true; }

protected:
    TErgoStudy* study = nullptr;
};
