#pragma once
#include <QApplication>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "acquisition/BluetoothDeviceListMaker.h"
#include "app/IStudyWindow.h"
#include "app/TMainForm.h"
#include "dialogs/CatalogueTranslator.h"
#include "platform/MessageCatalogue.h"
#include "support/ScratchEnvironment.h"
#include "trace/Traza.h"

// Runs `act` on the next modal window, from the event loop (a test that
// triggers something that runs exec() arms this first).
// The timers of acts still waiting for their modal window; a test that ends
// before its window came takes them down, so that they never act on a later
// test's window.
inline std::vector<QPointer<QTimer>>& pendingModalActs()
{
    static std::vector<QPointer<QTimer>> timers;
    return timers;
}

inline void dropPendingModalActs()
{
    for (QPointer<QTimer>& timer : pendingModalActs())
        delete timer.data();
    pendingModalActs().clear();
}

inline void onNextModal(std::function<void(QWidget*)> act)
{
    auto* timer = new QTimer;
    pendingModalActs().push_back(timer);
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, act] {
        if (QWidget* modal = QApplication::activeModalWidget()) {
            timer->stop();
            timer->deleteLater();
            act(modal);
        }
    });
    timer->start();
}

// Handles every event posted before the call: a marker posted now runs after
// them. A check that something did not happen, or a picture, looks once what
// would show it has had its turn.
inline bool handlePostedEvents()
{
    auto reached = std::make_shared<bool>(false);
    QTimer::singleShot(0, qApp, [reached] { *reached = true; });
    return QTest::qWaitFor([reached] { return *reached; }, 30000);
}

// A study window as the main window sees it: named views it shows and hides,
// and a record of what was asked of it.
class FakeStudyWindow : public QWidget, public IStudyWindow {
public:
    std::set<std::string> visible{"ecg"};
    std::vector<std::string> calls;
    TErgoStudy* study = nullptr;
    bool refuseClose = false;
    bool closedWhileDatabaseOpen = false;
    std::function<void()> onShowView;

    void showView(const std::string& name) override
    {
        calls.push_back("show " + name);
        visible.insert(name);
        if (onShowView)
            onShowView();
    }
    void hideView(const std::string& name) override
    {
        calls.push_back("hide " + name);
        visible.erase(name);
    }
    bool isViewVisible(const std::string& name) override { return visible.count(name) != 0; }
    void sendCommand(const std::string& command) override { calls.push_back("command " + command); }
    TErgoStudy* getStudy() override { return study; }

protected:
    void closeEvent(QCloseEvent* event) override;
};

// Scratch folders for settings, data, the trace and the instance lock; the
// catalogues of the build; a large screen; a port finder fed by the test.
// "Abrir estudio" of the main window, choosing the study in the open-study
// dialog as a user does.
void openStudyFromTheMenu(TMainForm& form, int studyId);

class AppTest : public ::testing::Test {
protected:
    AppTest();
    ~AppTest() override;

    // The text of today's trace file(s) in the scratch trace folder.
    std::string traceText() const;
    std::filesystem::path traceFolder() const { return env.root() / "trace"; }

    ScratchEnvironment env;
};
