#include "app/StudyOpening.h"

#include <QDate>
#include <QLabel>
#include <QLocale>
#include <QMessageBox>
#include <QProgressBar>
#include <QVBoxLayout>

#include <cstdio>
#include <memory>

#include "analysis/TBeatClusterizer.h"
#include "app/TFormStudy.h"
#include "dialogs/TFormOpenStudy.h"
#include "dialogs/UiSupport.h"
#include "platform/TextError.h"
#include "signal/TECGWaveletTransform.h"
#include "signal/TResampledSignal.h"
#include "study/TErgoStudy.h"
#include "study/TRawFileBeatClassification.h"
#include "study/TRawFileBeatList.h"
#include "study/TRawFileSignal.h"
#include "study/TVclErgoDatabase.h"
#include "trace/Traza.h"

namespace {

// The rate the classifier works at.
constexpr int classificationRate = 250;

std::function<void(TFormStudy*)>& windowHost()
{
    static std::function<void(TFormStudy*)> host;
    return host;
}

// Tells two observers of one classification.
class ProgressFanOut : public IBeatClassificatorObserver {
public:
    ProgressFanOut(IBeatClassificatorObserver* first, IBeatClassificatorObserver* second)
        : first(first), second(second)
    {
    }
    void classificationProgress(TBeatClassificator* source, const char* step, double percent) override
    {
        first->classificationProgress(source, step, percent);
        if (second)
            second->classificationProgress(source, step, percent);
    }

private:
    IBeatClassificatorObserver* first;
    IBeatClassificatorObserver* second;
};

QString studyDate(TErgoStudy* study)
{
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    std::sscanf(study->getStudyDateTime(), "%4d%2d%2d%2d%2d%2d", &year, &month, &day, &hour, &minute, &second);
    const QDate date(year, month, day);
    return date.isValid() ? QLocale().toString(date, QLocale::ShortFormat) : QString();
}

}  // namespace

// ---- progress ----

void TClassificatorProgress::classificationProgress(TBeatClassificator*, const char* step, double percent)
{
    progressClassification->setValue(static_cast<int>(percent));
    progressClassification->repaint();
    const std::string name = step ? step : "";
    QString text;
    if (name == "merge")
        text = QCoreApplication::translate("TMainForm", "Agrupando morfologías...");
    else if (name == "classes")
        text = QCoreApplication::translate("TMainForm", "Creando clases...");
    else if (name == "labeling")
        text = QCoreApplication::translate("TMainForm", "Etiquetando latidos...");
    else
        text = QString::fromUtf8(name.c_str());
    lbClassificationStage->setText(text);
    lbClassificationStage->repaint();
}

TClassificationProgressPanel::TClassificationProgressPanel(QWidget* parent) : QFrame(parent)
{
    setObjectName("panelClassificationProgress");
    setFrameShape(QFrame::StyledPanel);
    setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(this);
    lbClassificationStage = new QLabel(tr("Clasificando..."), this);
    lbClassificationStage->setObjectName("lbClassificationStage");
    progressClassification = new QProgressBar(this);
    progressClassification->setObjectName("progressClassification");
    progressClassification->setRange(0, 100);
    layout->addWidget(lbClassificationStage);
    layout->addWidget(progressClassification);
    resize(360, 80);
    hide();
}

// ---- operations ----

namespace StudyOpening {

void classifyBeats(QWidget* host, TErgoStudy* study, bool classify, IBeatClassificatorObserver* extraObserver)
{
    // The host's own panel when it has one, else one made for this run.
    auto* panel = host ? host->findChild<QWidget*>("panelClassificationProgress") : nullptr;
    std::unique_ptr<TClassificationProgressPanel> madePanel;
    if (!panel) {
        madePanel = std::make_unique<TClassificationProgressPanel>(host);
        panel = madePanel.get();
    }
    auto* bar = panel->findChild<QProgressBar*>("progressClassification");
    auto* label = panel->findChild<QLabel*>("lbClassificationStage");
    if (host)
        panel->move((host->width() - panel->width()) / 2, (host->height() - panel->height()) / 2);
    // The panel comes down however the classification ends.
    struct PanelGuard {
        QWidget* panel;
        ~PanelGuard()
        {
            panel->hide();
            if (panel->parentWidget())
                panel->parentWidget()->update();
        }
    } panelGuard{panel};
    panel->show();
    panel->raise();
    panel->repaint();

    TClassificatorProgress progress(bar, label);
    ProgressFanOut observers(&progress, extraObserver);
    WaitCursor wait;
    // Made and deleted in this order: presented signal, transform, clusterizer.
    TResampledSignal<short> presented(study->getSignal(), classificationRate);
    TECGWaveletTransform<short> transform(&presented);
    TBeatClusterizer clusterizer(&transform, false);
    clusterizer.addObserver(&observers);
    clusterizer.setClassification(study->getBeatClassification());
    clusterizer.start(study->getBeatList(), study->getSignal(), nullptr);
    clusterizer.classifyAll(classify);
    clusterizer.finish();
}

void updateStudyResults(TErgoStudy* study)
{
    WaitCursor wait;
    study->runAnalyses(nullptr);
}

void setWindowHost(std::function<void(TFormStudy*)> host)
{
    windowHost() = std::move(host);
}

TFormStudy* openStudyWindow(TErgoStudy* study, TErgoDatabase* database)
{
    const QString date = studyDate(study);
    const QString name = QString::fromStdString(study->getProperty("patient/name"));
    const QString surname = QString::fromStdString(study->getProperty("patient/surname"));
    TFormStudy* window = nullptr;
    {
        WaitCursor wait;
        window = new TFormStudy(nullptr, study, database);
        window->setWindowTitle(QCoreApplication::translate("TMainForm", "Estudio") + ": " + name + " " + surname +
                               " - " + date);
    }
    if (windowHost())
        windowHost()(window);
    else
        window->showMaximized();
    return window;
}

TFormStudy* openStoredStudy(QWidget* parent, TErgoDatabase& database, int studyId)
{
    TErgoStudy* study = nullptr;
    auto fail = [&](const std::string& trace, const QString& shown) {
        Traza::getInstance()->printText(1, trace);
        // Nothing of the failed opening stays open.
        if (study)
            database.closeStudy(study);
        QMessageBox::critical(parent, QCoreApplication::translate("TMainForm", "Atención"), shown);
    };
    try {
        study = database.openStudy(studyId);
        if (!study)
            throw TextError(QCoreApplication::translate("TMainForm", "el estudio %1 no se encuentra en la base de datos")
                                .arg(studyId)
                                .toStdString());
        updateStudyResults(study);
        return openStudyWindow(study, &database);
    } catch (const TextError& e) {
        fail(std::string("Error al abrir estudio (1): ") + e.what(),
             QCoreApplication::translate("TMainForm", "Error al abrir estudio: ") + QString::fromStdString(e.what()));
    } catch (const std::exception& e) {
        fail(std::string("Error al abrir estudio (2): ") + e.what(),
             QCoreApplication::translate("TMainForm", "Error al abrir estudio: ") + QString::fromStdString(e.what()));
    } catch (...) {
        fail("Error no especificado al abrir estudio",
             QCoreApplication::translate("TMainForm", "Error no especificado al abrir estudio"));
    }
    return nullptr;
}

TFormStudy* fileOpen(QWidget* parent, TFormOpenStudy& dialog, TErgoDatabase& database)
{
    traceClick("fMain", "Abrir Estudio");
    if (dialog.exec() != QDialog::Accepted)
        return nullptr;
    if (parent)
        parent->repaint();
    TFormStudy* window = openStoredStudy(parent, database, dialog.studyId);
    if (parent)
        parent->update();
    return window;
}

}  // namespace StudyOpening
