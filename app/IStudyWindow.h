#pragma once
#include <string>

class TErgoStudy;

// What the main window asks of a study window (its document windows): the
// named views ("ecg", "data", "conclusion", "report", ...) shown, hidden and
// queried for the check marks of the view actions, the report commands
// "saveReport" and "printReport", and the study it shows. The study window
// class implements it; the main window finds it on the active document
// window with dynamic_cast.
class IStudyWindow {
public:
    virtual ~IStudyWindow() = default;

    virtual void showView(const std::string& name) = 0;
    virtual void hideView(const std::string& name) = 0;
    virtual bool isViewVisible(const std::string& name) = 0;
    virtual void sendCommand(const std::string& command) = 0;
    virtual TErgoStudy* getStudy() = 0;
};
