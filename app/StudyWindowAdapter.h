/*
 * Forwards each IStudyWindow call to the held TFormStudy, turning the std::string view names and
 * commands into QString on the way; getStudy hands back the window's own study pointer.
 */
#pragma once
#include <QString>

#include "app/IStudyWindow.h"
#include "app/TFormStudy.h"

// The study window as the main window drives it (IStudyWindow), over
// TFormStudy's own operations.
class StudyWindowAdapter : public IStudyWindow {
public:
    // window must point to a study window before any of the calls below is made, since each one
    // goes straight through it.
    explicit StudyWindowAdapter(TFormStudy* window = nullptr) : window(window) {}

    void showView(const std::string& name) override { window->showView(QString::fromStdString(name)); }
    void hideView(const std::string& name) override { window->hideView(QString::fromStdString(name)); }
    bool isViewVisible(const std::string& name) override { return window->isViewVisible(QString::fromStdString(name)); }
    void sendCommand(const std::string& command) override { window->sendCommand(QString::fromStdString(command)); }
    TErgoStudy* getStudy() override { return window->getStudy(); }

    TFormStudy* window;
};
