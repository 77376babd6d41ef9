/*
 * Builds and runs the review window of one open study. A static registry maps view names to
 * factories, and each window asks every registered factory for a view, putting "ecg" in the bottom
 * panel, "data" in the right panel and any other name in the upper area. showView and hideView
 * switch panels and upper views by name, and refresh the ECG view whenever its panel is left
 * visible. The ECG view's signals pass the selected beat to the data view and new events to the
 * events view. Closing asks every view's queryClose, then runs pending end steps and the
 * classification save, collecting distinct error texts for a single question. closeSteps, guarded
 * by the closed flag, releases views, observer and study whether reached from closeEvent or the
 * destructor.
 */
#include "app/TFormStudy.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QMessageBox>
#include <QSplitter>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>

#include "app/TFrameDataView.h"
#include "app/TFrameECGView.h"
#include "app/StudyOpening.h"
#include "app/TFrameStudyView.h"
#include "platform/CNumber.h"
#include "platform/StorageError.h"
#include "signal/TBeat.h"
#include "study/TErgoReportData.h"
#include "study/TRawFileBeatList.h"
#include "platform/TextError.h"
#include "study/TErgoStudy.h"
#include "study/TRawFileBeatClassification.h"
#include "study/TVclErgoDatabase.h"

namespace {

// The zero-margin vertical layout lets a view added by placeView fill the panel; placeView relies
// on panel->layout() being set here.
QWidget* makePanel(QWidget* parent, const char* name)
{
    auto* panel = new QWidget(parent);
    panel->setObjectName(name);
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    return panel;
}

// Only these two names own a panel; every other name goes to the upper area.
bool isLowerView(const QString& name)
{
    return name == QLatin1String("ecg") || name == QLatin1String("data");
}

} // namespace

// ---- view registry ----

std::map<QString, TFormStudy::ViewFactory>& TFormStudy::factories()
{
    // A function-local static is built on first use, so registrations running from other files'
    // static initializers find the map ready.
    static std::map<QString, ViewFactory> registry;
    return registry;
}

// The old entry is erased before emplace because emplace never overwrites an existing key; with an
// empty factory the name simply stays removed. Registering "report" twice returns the first
// factory.
TFormStudy::ViewFactory TFormStudy::registerView(const QString& name, ViewFactory factory)
{
    auto& registry = factories();
    ViewFactory previous;
    auto it = registry.find(name);
    if (it != registry.end()) {
        previous = std::move(it->second);
        registry.erase(it);
    }
    if (factory)
        registry.emplace(name, std::move(factory));
    return previous;
}

// Returning a value lets a namespace-scope const bool initializer perform the registration.
bool TFormStudy::addView(const QString& name, ViewFactory factory)
{
    registerView(name, std::move(factory));
    return true;
}

std::vector<QString> TFormStudy::registeredViews()
{
    std::vector<QString> names;
    // std::map iterates keys in ascending QString order, which is what gives the sorted result.
    for (const auto& entry : factories())
        names.push_back(entry.first);
    return names;
}

QString TFormStudy::caption(TErgoStudy* study)
{
    return QCoreApplication::translate("TMainForm", "Estudio") + ": " + StudyOpening::studyName(study);
}

// ---- construction ----

TFormStudy::TFormStudy(QWidget* owner) : QWidget(owner)
{
    // The throw leaves the object unusable; only the study-taking constructor builds a window.
    throw TextError(tr("no debe invocarse este constructor").toStdString());
}

TFormStudy::TFormStudy(QWidget* owner, TErgoStudy* study, TErgoDatabase* database)
    : QWidget(owner), study(study), database(database ? database : ergoDatabase)
{
    setObjectName("FormStudy");
    setAttribute(Qt::WA_DeleteOnClose);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    splitterData = new QSplitter(Qt::Horizontal, this);
    splitterData->setObjectName("splitterData");
    splitterData->setChildrenCollapsible(false);
    splitterECG = new QSplitter(Qt::Vertical, splitterData);
    splitterECG->setObjectName("splitterECG");
    splitterECG->setChildrenCollapsible(false);
    panelView = makePanel(splitterECG, "panelView");
    panelECG = makePanel(splitterECG, "panelECG");
    panelECG->setMinimumHeight(250);
    panelData = makePanel(splitterData, "panelData");
    splitterECG->addWidget(panelView);
    splitterECG->addWidget(panelECG);
    splitterData->addWidget(splitterECG);
    splitterData->addWidget(panelData);
    splitterData->setStretchFactor(0, 1);
    splitterData->setStretchFactor(1, 0);
    layout->addWidget(splitterData);
    connect(splitterECG, &QSplitter::splitterMoved, this, [this] { splitterECGMoved(); });

    setWindowTitle(caption(study));
    // The listener is attached before createViews so that the catch below has an observer to
    // remove.
    listener = std::make_unique<TErgoStudyEventListener>(this);
    study->addObserver(listener.get());
    // A throwing constructor never runs the destructor, so closeSteps would not run: the views
    // made so far and the observer are released here before rethrowing.
    try {
        createViews();
    } catch (...) {
        // Nothing of a half-built window stays attached to the study.
        study->removeObserver(listener.get());
        for (auto& [name, view] : views)
            delete view;
        views.clear();
        throw;
    }

    // Zero tells showView to take half the ECG panel's height the first time an upper view
    // appears.
    savedEcgPanelHeight = 0;
    panelView->hide();
    panelData->hide();
    setWindowState(windowState() | Qt::WindowMaximized);

    // The strips get their signal once the window is built.
    if (auto* ecg = dynamic_cast<TFrameECGView*>(getView("ecg")))
        ecg->showFilteredSignal();
}

TFormStudy::~TFormStudy()
{
    // A window deleted without being closed still lets go of its study.
    closeSteps();
}

// Lower views are created first; the second loop skips their names, so no view is made twice.
void TFormStudy::createViews()
{
    // "ecg" and "data" first, then the upper views in ascending name order.
    std::vector<QString> order;
    for (const char* lower : {"ecg", "data"})
        if (factories().count(lower))
            order.emplace_back(lower);
    for (const auto& entry : factories())
        if (!isLowerView(entry.first))
            order.push_back(entry.first);
    for (const QString& name : order) {
        // at() cannot throw because every name in order was read from the map. A factory returning
        // null leaves the name out of views, so getView returns null for it.
        TFrameStudyView* view = factories().at(name)(this, study);
        if (!view)
            continue;
        views[name] = view;
        placeView(name, view);
    }
    // Bound after every view exists, since the handlers look up both "ecg" and "data".
    bindEcgView();
}

void TFormStudy::placeView(const QString& name, TFrameStudyView* view)
{
    QWidget* panel = name == QLatin1String("ecg") ? panelECG : name == QLatin1String("data") ? panelData : panelView;
    view->setParent(panel);
    panel->layout()->addWidget(view);
    view->setVisible(isLowerView(name));
}

// Without an ECG view no signals are connected and the three ecgView handlers never run.
void TFormStudy::bindEcgView()
{
    auto* ecg = dynamic_cast<TFrameECGView*>(getView("ecg"));
    if (!ecg)
        return;
    connect(ecg, &TFrameECGView::OnBeatSelected, this, [this] { ecgViewBeatSelected(); });
    connect(ecg, &TFrameECGView::OnEventAdded, this, [this] { ecgViewEventAdded(); });
    connect(ecg, &TFrameECGView::OnBeatDoubleClick, this, [this] { ecgViewBeatDoubleClick(); });
}

// ---- views ----

TFrameStudyView* TFormStudy::getView(const std::string& name) const
{
    auto it = views.find(QString::fromStdString(name));
    return it == views.end() ? nullptr : it->second;
}

// The splitter's current sizes are summed; when they add to zero (not laid out yet) its height is
// used instead. Sizes {300, 500} with height 400 give {400, 400}; the top part is clamped at 0.
void TFormStudy::setEcgPanelHeight(int height)
{
    QList<int> sizes = splitterECG->sizes();
    int total = 0;
    for (int s : sizes)
        total += s;
    if (total <= 0)
        total = splitterECG->height();
    splitterECG->setSizes({std::max(0, total - height), height});
    panelECG->resize(panelECG->width(), height);
}

// For "report", the conclusion check can refuse the switch; the ECG strip's start time is stored
// with two decimals, the conclusion, ECG and data are hidden, and the report reloads. It then
// falls through to the upper-area branch, which makes the report the single visible upper view.
void TFormStudy::showView(const std::string& viewName)
{
    const QString name = QString::fromStdString(viewName);
    if (name == QLatin1String("report")) {
        if (!checkConclusionLength())
            return;
        auto* ecg = dynamic_cast<TFrameECGView*>(getView("ecg"));
        if (ecg && study->getReportData())
            study->getReportData()->setOption("ecgStripStartTime",
                                              formatCNumber("%.2f", ecg->getStrip(0)->getStartTime()));
        hideView("conclusion");
        hideView("ecg");
        hideView("data");
        if (TFrameStudyView* report = getView("report")) {
            report->setVisible(true);
            report->loadSettings();
            report->refresh();
        }
    }
    if (name == QLatin1String("ecg")) {
        panelECG->show();
    } else if (name == QLatin1String("data")) {
        panelData->show();
    } else {
        panelView->show();
        for (auto& [registered, view] : views) {
            if (isLowerView(registered))
                continue;
            view->setVisible(registered == name);
            if (registered == name)
                view->setFocus();
        }
        // The first upper view shown halves the ECG panel; later ones reuse the height saved when
        // the splitter moved.
        if (savedEcgPanelHeight == 0)
            savedEcgPanelHeight = panelECG->height() / 2;
        setEcgPanelHeight(savedEcgPanelHeight);
    }
    if (!panelECG->isHidden())
        if (TFrameStudyView* ecg = getView("ecg"))
            ecg->refresh();
}

// Any registered upper name hides the whole upper area, not only that view; "report" also brings
// the ECG panel back. Unknown names return without refreshing.
void TFormStudy::hideView(const std::string& viewName)
{
    const QString name = QString::fromStdString(viewName);
    if (name == QLatin1String("ecg")) {
        panelECG->hide();
    } else if (name == QLatin1String("data")) {
        panelData->hide();
    } else if (name == QLatin1String("report")) {
        panelView->hide();
        panelECG->show();
    } else if (views.count(name)) {
        panelView->hide();
    } else {
        return;
    }
    if (!panelECG->isHidden())
        if (TFrameStudyView* ecg = getView("ecg"))
            ecg->refresh();
}

bool TFormStudy::isViewVisible(const std::string& viewName)
{
    const QString name = QString::fromStdString(viewName);
    if (name == QLatin1String("ecg"))
        return !panelECG->isHidden();
    if (name == QLatin1String("data"))
        return !panelData->isHidden();
    TFrameStudyView* view = getView(viewName);
    // An upper view counts as visible only while both its area and the view itself are shown.
    return view && !panelView->isHidden() && !view->isHidden();
}

void TFormStudy::sendCommand(const std::string& command)
{
    if (command != "saveReport" && command != "printReport")
        return;
    if (TFrameStudyView* report = getView("report"))
        report->executeCommand(command);
}

bool TFormStudy::checkConclusionLength()
{
    TFrameStudyView* conclusion = getView("conclusion");
    // A missing conclusion view counts as fitting, so the report can still be shown.
    return !conclusion || conclusion->checkTextLength();
}

void TFormStudy::refreshReviewViews()
{
    if (TFrameStudyView* ecg = getView("ecg"))
        ecg->refresh();
    if (TFrameStudyView* data = getView("data"))
        data->refresh();
}

void TFormStudy::splitterECGMoved()
{
    savedEcgPanelHeight = panelECG->height();
}

void TFormStudy::ecgViewBeatSelected()
{
    // Both casts must succeed; otherwise selecting a beat does nothing here.
    auto* ecg = dynamic_cast<TFrameECGView*>(getView("ecg"));
    auto* data = dynamic_cast<TFrameDataView*>(getView("data"));
    if (ecg && data)
        data->setSelectedBeat(ecg->selectedBeat);
}

void TFormStudy::ecgViewEventAdded()
{
    // The events view, when a build registers one, shows the new event.
    if (TFrameStudyView* events = getView("events"))
        events->refresh();
}

void TFormStudy::ecgViewBeatDoubleClick()
{
}

// ---- showing and closing ----

void TFormStudy::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (firstShowDone)
        return;
    firstShowDone = true;
    // The review opens at the end of the recording, in the strips and in
    // the beat-data view alike.
    TBeat last;
    const int index = study->getBeatList() && study->getBeatList()->getLastBeat(last) ? last.getIndex() : 0;
    if (auto* ecg = dynamic_cast<TFrameECGView*>(getView("ecg"))) {
        ecg->selectBeat(index);
        // Called directly so the data view gets the same beat as the strips.
        ecgViewBeatSelected();
    }
}

bool TFormStudy::queryClose()
{
    // A view refusing stops the close before anything is saved.
    for (auto& [name, view] : views)
        if (view && !view->queryClose())
            return false;
    // Beat and class edits are written now, so that a failure is put to the
    // user instead of only reaching the trace log when the study closes. A
    // study another program owns is never written here (its classes are
    // that program's): edits made to it are put to the user as a save
    // refused, never dropped unsaid.
    const bool heldElsewhere = study && database && database->isStudyHeldElsewhere(study->getId());
    TRawFileBeatClassification* classification = study ? study->getBeatClassification() : nullptr;
    // Every save is tried before the user is asked, once, with each reason:
    // one cause (a folder moved away) refuses them all alike.
    std::vector<std::string> failures;
    // Errors are kept by their text, so two saves failing with the same message produce one line.
    const auto note = [&failures](const std::exception& e) {
        const std::string why = userErrorText(e);
        if (std::find(failures.begin(), failures.end(), why) == failures.end())
            failures.push_back(why);
    };
    if (unsavedEnd && study && database) {
        try {
            unsavedEnd(study);
            // Cleared only after success, so a later close attempt runs the end steps again.
            unsavedEnd = nullptr;
        } catch (const std::exception& e) {
            note(e);
        }
    }
    // A study held elsewhere is not saved; with changes pending, refuseWhenHeldElsewhere is called
    // and any exception it raises is noted like a failed save.
    if (classification) {
        try {
            if (!heldElsewhere)
                classification->save();
            else if (classification->hasChanges())
                database->refuseWhenHeldElsewhere(study);
        } catch (const std::exception& e) {
            note(e);
        }
    }
    // The user is asked only when something failed.
    return failures.empty() || closeUnsaved(failures);
}

bool TFormStudy::closeUnsaved(const std::vector<std::string>& errors)
{
    QString reasons;
    for (const std::string& error : errors)
        reasons += QString::fromStdString(error) + "\n";
    // No is the default button, so a plain Enter keeps the window open.
    const auto answer = QMessageBox::question(this, tr("Atención"),
                                              tr("No se pudieron guardar los cambios del estudio:") + "\n" + reasons +
                                                  "\n" + tr("¿Desea cerrarlo de todos modos?"),
                                              QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    return answer == QMessageBox::Yes;
}

void TFormStudy::closeEvent(QCloseEvent* event)
{
    // Once closed, queryClose is skipped so the user is not asked twice.
    if (!closed && !queryClose()) {
        event->ignore();
        return;
    }
    closeSteps();
    event->accept();
    // Emitted after closeSteps, so the study is already closed when receivers run.
    emit studyClosed(this);
}

void TFormStudy::closeSteps()
{
    if (closed)
        return;
    closed = true;
    // Views go before the observer is removed and the study is closed; study is nulled, so
    // getStudy then returns null.
    for (auto& [name, view] : views)
        delete view;
    views.clear();
    if (study) {
        study->removeObserver(listener.get());
        listener.reset();
        if (database)
            database->closeStudy(study);
        study = nullptr;
    }
}

// ---- study listener ----

void TFormStudy::TErgoStudyEventListener::onStudyChanged(TErgoStudy*)
{
    // Any change to the study redraws the ECG and data views.
    window->refreshReviewViews();
}

void TFormStudy::TErgoStudyEventListener::onAnalysesFinished(TErgoStudy*)
{
}

void TFormStudy::TErgoStudyEventListener::onStudyDataChanged(TErgoStudy* study)
{
    // The title follows changes to the study's stored data.
    window->setWindowTitle(caption(study));
}
