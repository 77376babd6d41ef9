#pragma once
#include <QApplication>

// The program's application object: an exception that escapes an event
// handler is shown to the operator and the event loop goes on.
class HeltrixApplication : public QApplication {
public:
    HeltrixApplication(int& argc, char** argv) : QApplication(argc, argv) {}
    bool notify(QObject* receiver, QEvent* event) override;
};

// Shows an exception's text in the standard error box.
void showException(const QString& text);

// The program's start-up and run: the trace log, the version line, the
// single-instance lock, the main window and the windows that live for the
// whole run, the event loop, the exception shown to the operator and the
// closing trace line. The QApplication must exist. The result is 0 in every
// case.
int WinMain();

// The main window, the windows that live for the whole run and the work
// they attach to each other, as start-up builds them (MainForm is set); and
// their removal, in the opposite order.
void buildProgram();
void tearDownProgram();

// Hands the worker threads' calls to the main thread from Qt's event loop.
void installDispatcherPump();

// Points the message catalogues at the program's catalogue folder, installs
// the program's translator and starts in the system's language.
void installMessageCatalogues();

// The name of the single-instance lock.
inline constexpr const char* instanceLockName = "Ostelmar.HeltrixECG.Instance";

class SingleInstanceLock;
// The lock WinMain takes, held until the process ends; a process that runs
// WinMain more than once (the tests) lets it go in between.
SingleInstanceLock& programInstanceLock();
