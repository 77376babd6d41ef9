#pragma once
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QPushButton>
#include <QApplication>
#include <QDialog>
#include <QLocale>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>

#include <deque>
#include <functional>
#include <set>

#include "../support/ScratchEnvironment.h"

// The application every window test needs (offscreen unless a display is
// set), created once for the test program.
inline QApplication* ensureDialogApplication()
{
    if (!QApplication::instance()) {
        static int argc = 1;
        static char name[] = "test_dialogs";
        static char* argv[] = {name, nullptr};
        if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        new QApplication(argc, argv);
    }
    return static_cast<QApplication*>(QApplication::instance());
}

// Answers the modal windows that a window under test opens, the way an
// operator would: message boxes are read and answered with the next queued
// button (OK or the box's default when none is queued); other dialogs are
// handed to the next queued handler, which fills and closes them.
class ModalAnswerer : public QObject {
public:
    ModalAnswerer()
    {
        timer.setInterval(5);
        QObject::connect(&timer, &QTimer::timeout, this, [this] { poll(); });
        timer.start();
    }

    // Windows that the test itself shows and that are not to be answered.
    void ignore(QWidget* w) { ignored.insert(w); }

    std::deque<QMessageBox::StandardButton> answers;
    std::deque<std::function<void(QDialog*)>> dialogHandlers;
    QStringList messages;

private:
    void poll()
    {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || ignored.count(modal) || !modal->isVisible() || busy)
            return;
        busy = true;
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            messages << box->text();
            QMessageBox::StandardButton answer = QMessageBox::Ok;
            if (!answers.empty()) {
                answer = answers.front();
                answers.pop_front();
            }
            QAbstractButton* button = box->button(answer);
            if (!button)
                button = box->defaultButton() ? static_cast<QAbstractButton*>(box->defaultButton())
                                              : box->buttons().value(0);
            if (button)
                button->click();
        } else if (auto* dialog = qobject_cast<QDialog*>(modal)) {
            if (!dialogHandlers.empty()) {
                auto handler = dialogHandlers.front();
                dialogHandlers.pop_front();
                handler(dialog);
            }
        }
        busy = false;
    }

    QTimer timer;
    std::set<QWidget*> ignored;
    bool busy = false;
};

// The station's regional setting for the test's length, as its environment
// names it (LANG, with nothing overriding it).
inline void setRegionalSetting(ScratchEnvironment& env, const char* lang)
{
    for (const char* name : {"LC_ALL", "LC_TIME"})
        env.set(name, std::nullopt);
    env.set("LANG", std::filesystem::path(lang));
}

// Runs the test's body under a locale and puts the default locale back.
class LocaleGuard {
public:
    explicit LocaleGuard(const char* name) : saved(QLocale()) { QLocale::setDefault(QLocale(QString(name))); }
    ~LocaleGuard() { QLocale::setDefault(saved); }

private:
    QLocale saved;
};

#include <filesystem>
#include <memory>
#include <string>

#include "study/TVclErgoDatabase.h"
#include "trace/Traza.h"

// The process's trace logger, written into a scratch folder for the whole
// test run; a test reads the lines written since it marked the log.
class TraceLog {
public:
    static TraceLog& instance()
    {
        static TraceLog log;
        return log;
    }
    std::size_t mark() const { return all().size(); }
    std::string since(std::size_t mark) const { return all().substr(std::min(mark, all().size())); }
    std::string all() const
    {
        std::string text;
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            text += ScratchEnvironment::readFile(entry.path());
        return text;
    }

private:
    TraceLog()
    {
        folder = scratch.root() / "Traza";
        std::filesystem::create_directories(folder);
        Traza* traza = Traza::getInstance();
        traza->setPath(folder.string() + "/");
        traza->setPrefix("TrazaAplicacion");
        const char* modules[] = {"GUI", "ADQ", nullptr};
        traza->configure("Software\\Ostelmar\\Heltrix ECG Portatil\\TrazaAplicacion", modules);
    }
    ScratchEnvironment scratch;
    std::filesystem::path folder;
};

// A study database in a scratch folder, made the run's database.
class DatabaseHolder {
public:
    DatabaseHolder()
    {
        std::filesystem::create_directories(folder());
        db = std::make_unique<TVclErgoDatabase>();
        ergoDatabase = db.get();
    }
    ~DatabaseHolder()
    {
        if (ergoDatabase == db.get())
            ergoDatabase = nullptr;
    }
    std::filesystem::path folder() const { return env.dataHome() / "Ostelmar" / "HeltrixECGPortatil"; }
    // Reads the library again from its file, as the next run would.
    void reopen()
    {
        db.reset();
        db = std::make_unique<TVclErgoDatabase>();
        ergoDatabase = db.get();
    }

    ScratchEnvironment env;
    std::unique_ptr<TVclErgoDatabase> db;
};

// Windows need an application object; one serves every test.
inline void ensureApplication()
{
    ensureDialogApplication();
}
