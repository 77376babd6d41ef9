// Before any Qt header: the filter chain has a member named like Qt's
// "signals" keyword.
#include "signal/TECGFilter.h"

#include "app/TFormSession.h"

#include <QMessageBox>
#include <QPrinter>

#include "reports/TSessionStripReport.h"
#include "study/TErgoEvent.h"
#include "study/TErgoEventList.h"

#include "dialogs/TFormEventEditor.h"
#include "dialogs/TFrameSetBloodPressure.h"
#include "dialogs/TSessionConfig.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateTime>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QThread>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <exception>

#include "acquisition/RecordingLimitReached.h"
#include "acquisition/TErgoManager.h"
#include "acquisition/TSource.h"
#include "dialogs/DialogServices.h"
#include "dialogs/UiSupport.h"
#include "platform/CNumber.h"
#include "platform/RegistryHive.h"
#include "platform/StorageError.h"
#include "signal/TBeat.h"
#include "signal/TChannel.h"
#include "signal/TSignal.h"
#include "study/TErgoProtocolStage.h"
#include "study/ConfigurationKeys.h"
#include "study/TErgoStudy.h"
#include "study/TRawFileBeatList.h"
#include "study/TRawFileSignal.h"
#include "study/TVclErgoDatabase.h"
#include "trace/Traza.h"

namespace {

// Lead names, matched by name against the study's channels in the constructor; the index is the
// lead's position, and index 12 (CM5) is read and written in the settings only when show/CM5 is
// on.
const char* const leadNames[TFormSession::leadCount] = {"I",  "II", "III", "aVR", "aVL", "aVF", "V1",
                                                        "V2", "V3", "V4",  "V5",  "V6",  "CM5"};
// Index into the study's risk-factor list, whose entry has state 0 when the pacemaker button is
// down (pacemakerFlag reads it, checkPacemakerClick writes 0 or 1).
constexpr int pacemakerRiskFactor = 14;
// Passed as the bound of ±level to the half-rate signal's out-of-range search, and only for
// signals of at least 12 bits.
constexpr int clippingLevel = 1916;

void trace(const std::string& text)
{
    // Every message of this window goes to the trace at level 1.
    Traza::getInstance()->printText(1, text);
}

std::string configString(const char* key)
{
    // Starts empty and is returned as the database leaves it; with no database open it stays
    // empty.
    std::string value;
    if (ergoDatabase)
        ergoDatabase->getConfigString(key, value);
    return value;
}

bool configBool(const char* key)
{
    // Starts false, so a missing database reads as an unset switch.
    bool value = false;
    if (ergoDatabase)
        ergoDatabase->getConfigBool(key, value);
    return value;
}

// Seconds as minutes and seconds, each at least two digits: 125 gives "02:05", -75 gives "-01:15",
// and 6000 gives "100:00", since minutes are not capped.
QString twoByTwo(int value)
{
    if (value < 0)
        return QString::asprintf("-%2.2i:%2.2i", -value / 60, -value % 60);
    return QString::asprintf("%2.2i:%2.2i", value / 60, value % 60);
}

// Truncates toward zero: 2.9 gives 2 and -0.5 gives 0.
int wholeSeconds(double seconds)
{
    return static_cast<int>(seconds);
}

// A clock label's "mm:ss" as seconds; the minutes have no upper bound.
int minutesAndSeconds(const QString& text)
{
    // The last colon splits the text: "12:05" gives 725. No colon, or a part that is not a number
    // (as "1:02:03", whose left part is "1:02"), gives 0.
    const int colon = text.lastIndexOf(':');
    if (colon < 0)
        return 0;
    bool okM = false, okS = false;
    const int m = text.left(colon).trimmed().toInt(&okM);
    const int sec = text.mid(colon + 1).trimmed().toInt(&okS);
    return okM && okS ? m * 60 + sec : 0;
}

// The window settings: the section's values read once, written once.
class SessionSettings {
public:
    SessionSettings()
    {
        // The key is copied out of the loaded hive, so later reads do not need the hive to stay
        // loaded.
        RegistryHive hive(RegistryRoot::HKEY_CURRENT_USER);
        if (RegistryHive::load(RegistryRoot::HKEY_CURRENT_USER, hive) == 0)
            if (const RegistryHive::Key* k = hive.findKey(path()))
                key = *k;
    }
    static std::string path()
    {
        // The section lives under settingsKey, joined with a backslash as a registry path.
        return std::string(TFormSession::settingsKey) + "\\" + TFormSession::settingsSection;
    }

    bool readBool(const std::string& name, bool fallback) const
    {
        const RegistryHive::Value* v = RegistryHive::findValue(key, name);
        if (!v)
            return fallback;
        // A DWORD is true when non-zero; any other type is parsed as decimal text ("0" false, "7"
        // true), and text that does not parse gives the fallback.
        if (v->value.type == RegistryValueType::Dword)
            return v->value.number != 0;
        std::int32_t n = 0;
        return readDecimalInt(v->value.text, n) ? n != 0 : fallback;
    }
    int readInt(const std::string& name, int fallback) const
    {
        const RegistryHive::Value* v = RegistryHive::findValue(key, name);
        if (!v)
            return fallback;
        // A DWORD is taken as an int; text must be a whole decimal number, otherwise the fallback
        // is returned.
        if (v->value.type == RegistryValueType::Dword)
            return static_cast<int>(v->value.number);
        std::int32_t n = 0;
        return readDecimalInt(v->value.text, n) ? n : fallback;
    }
    std::string readString(const std::string& name, const std::string& fallback) const
    {
        const RegistryHive::Value* v = RegistryHive::findValue(key, name);
        if (!v)
            return fallback;
        // A value that is not a string comes back as the decimal text of its number.
        return v->value.type == RegistryValueType::String ? v->value.text : std::to_string(v->value.number);
    }

    // The write calls only queue values, and nothing reaches the registry until flush.
    void writeBool(const std::string& name, bool value) { pending.push_back({name, RegistryValue::fromDword(value)}); }
    void writeInt(const std::string& name, int value)
    {
        pending.push_back({name, RegistryValue::fromDword(static_cast<std::uint32_t>(value))});
    }
    void writeString(const std::string& name, const std::string& value)
    {
        pending.push_back({name, RegistryValue::fromString(value)});
    }
    // All the values in one write of the hive.
    int flush()
    {
        // The key is created when missing; a key that cannot be created makes the callback answer
        // false and writes nothing. update's result is returned unchanged.
        return RegistryHive::update(RegistryRoot::HKEY_CURRENT_USER, [this](RegistryHive& hive) {
            RegistryHive::Key* k = hive.createKey(path());
            if (!k)
                return false;
            for (const RegistryHive::Value& v : pending)
                RegistryHive::setValue(*k, v.name, v.value);
            return true;
        });
    }

private:
    RegistryHive::Key key;
    std::vector<RegistryHive::Value> pending;
};

// indexed("ShowLead_1", 3) gives "ShowLead_1[3]", one value per lead.
std::string indexed(const char* name, int i)
{
    return std::string(name) + "[" + std::to_string(i) + "]";
}

} // namespace

// ---------------------------------------------------------------- listener

void TFormSession::TErgoEventListener::onProtocolStart()
{
    // Engine events are passed on only while the window is visible, so events that come before it
    // shows or after it closes are dropped.
    if (form->isVisible())
        form->onProtocolStart();
}

void TFormSession::TErgoEventListener::onStageChange()
{
    if (form->isVisible())
        form->onStageChange();
}

void TFormSession::TErgoEventListener::onProtocolEnd()
{
    // A protocol ending on its own closes the window through the same closeEvent and formClose
    // path as End.
    if (form->isVisible())
        form->close();
}

bool TFormSession::TClippingAdapterMonitor::findClipping(int channel, int from, int to, int& start, int& end)
{
    // The search runs over the engine's half-rate signal; no engine, no signal or a channel out of
    // range finds nothing.
    TSignal* half = engine ? engine->getHalfRateSignal() : nullptr;
    if (!half || channel < 0 || channel >= half->getChannelCount())
        return false;
    // The end is clamped to the samples written so far: from 100 to 5000 with 3000 samples
    // searches 100 to 3000, and a range that becomes empty answers false.
    to = std::min(to, half->getSampleCount());
    if (from >= to)
        return false;
    return half->getChannel(channel)->findOutOfRange(from, to, -level, level, &start, &end);
}

// ---------------------------------------------------------------- construction

TFormSession::TFormSession(QWidget* owner) : QDialog(owner)
{
    // Every lead starts with no channel before the window is built, so a lead the study lacks
    // stays at -1.
    std::fill(std::begin(leadChannel), std::end(leadChannel), -1);
    buildWindow();
}

TFormSession::TFormSession(QWidget* owner, TSource* src, TErgoStudy* st, TErgoProtocol* handedProtocol,
                           TErgoController* ctrl)
    : QDialog(owner), source(src), study(st), controller(ctrl)
{
    std::fill(std::begin(leadChannel), std::end(leadChannel), -1);
    buildWindow();
    // The window keeps its own copy of the handed protocol, and Start later builds the recording
    // engine on that copy.
    if (handedProtocol)
        protocol = *handedProtocol;

    // The pacemaker state comes from the study's risk factors, not from the settings.
    const bool pacemaker = pacemakerFlag();
    checkPacemaker->setChecked(pacemaker);

    // Units and the CM5 switch are read once, when the window is made.
    speedUnits = configString("workingUnits/treadmillSpeed");
    inclineUnits = configString("workingUnits/treadmillIncline");
    workloadUnits = configString("workingUnits/ergometerWorkload");
    showCM5 = configBool("show/CM5");

    // The listener must exist before createEngine, which adds it to the engine's observers.
    listener = std::make_unique<TErgoEventListener>(this);
    // Before Start the engine runs without QRS processing: it only feeds the monitors.
    createEngine(handedProtocol, false);
    if (!engine)
        throw std::runtime_error("TFormSession: no se pudo crear el motor de adquisición");
    trace("Se inicia adquisición del estudio Id:" + std::to_string(study->getId()));

    // The low-pass setting has separate keys for treadmill and ergometer, chosen by the study's
    // protocol type; the tooltips name the filter types in use.
    const std::string notch = configString("filter/lineNotchType");
    const bool treadmill = study->getProtocol() && study->getProtocol()->getType() == ProtocolType::TREADMILL;
    const std::string lowpass =
        configString(treadmill ? "filter/lowPassTypeTreadmill" : "filter/lowPassTypeErgometer");
    checkFilterLineNotch->setToolTip(tr("Filtro Notch de línea ") + QString::fromStdString(notch));
    checkFilterLowPass->setToolTip(tr("Filtro de ruido muscular ") + QString::fromStdString(lowpass));
    // The ECG filter is made only when the study has both a signal and a beat list.
    if (study->getSignal() && study->getBeatList()) {
        ecgFilter = std::make_unique<TECGFilter>(study->getSignal(), study->getBeatList());
        ecgFilter->setNotchType(notch);
        ecgFilter->setLowpassType(lowpass);
    }

    // Without the averager until Start, which attaches the monitors again with it.
    attachMonitors(false);
    pacemakerAdapter->setVisible(pacemaker);
    for (TSignalMonitorDisplay* d : ecgDisplays)
        d->setViewTime(5.0);
    applyColorGroup();

    {
        // The blockers keep cbScaleChange and cbTimeScaleChange from firing while index 1 ("10"
        // and "25") is selected at construction.
        const QSignalBlocker blockScale(cbScale);
        const QSignalBlocker blockTime(cbTimeScale);
        cbScale->setCurrentIndex(1);
        cbTimeScale->setCurrentIndex(1);
    }

    lbProtocol->setText(QString::fromStdString(protocol.getName()));
    lbStage->setText("---");
    // The handed protocol's type when there is one, otherwise the type of the window's own
    // protocol.
    switch (handedProtocol ? handedProtocol->getType() : protocol.getType()) {
    case ProtocolType::TREADMILL:
        lbSpeed->setText("---");
        lbIncline->setText("---");
        lbWorkloadName->setEnabled(false);
        lbWorkload->clear();
        sbSpeed->setVisible(true);
        break;
    case ProtocolType::ERGOMETER:
        lbSpeedName->setEnabled(false);
        lbInclineName->setEnabled(false);
        lbSpeed->clear();
        lbIncline->clear();
        lbWorkload->setText("---");
        break;
    default:
        lbSpeedName->setEnabled(false);
        lbInclineName->setEnabled(false);
        lbWorkloadName->setEnabled(false);
        lbSpeed->clear();
        lbIncline->clear();
        lbWorkload->clear();
        break;
    }
    // Fixed rates; their labels are hidden in buildWindow.
    maxBPM = 220;
    subMaxBPM = 210;
    lbMaxBPM->setText(QString::number(maxBPM));
    lbSubMaxBPM->setText(QString::number(subMaxBPM));
    lbBPM->setText("---");

    // Before Start only Start is enabled, and the memo shows the prompt read-only.
    btStart->setEnabled(true);
    btNextStage->setEnabled(false);
    tbPrint->setEnabled(false);
    sbSndEnd->setEnabled(false);
    sbSpeed->setEnabled(false);
    btRecovery->setEnabled(false);
    btEnd->setEnabled(false);
    memoComment->setPlainText(tr("Presione <Iniciar> para dar comienzo al estudio."));
    memoComment->document()->setModified(false);
    memoComment->setReadOnly(true);

    // The channel of each lead in the study's signal; a lead that no channel
    // carries stays hidden on every monitor.
    TSignal* studySignal = study->getSignal();
    // findChannel works by name, so the order of channels in the signal does not matter.
    for (int k = 0; k < leadCount; ++k) {
        TChannel* c = studySignal ? studySignal->findChannel(leadNames[k]) : nullptr;
        leadChannel[k] = c ? c->getIndex() : -1;
    }

    // Settings first, so applyFilters builds the display chain from the filter buttons the
    // settings just checked.
    loadSettings();
    applyFilters();

    // The stress-test controls are not offered.
    for (QWidget* w : std::initializer_list<QWidget*>{btNextStage, btRecovery, lbSpeedName, lbInclineName,
                                                      lbWorkloadName, lbSpeed, lbIncline, lbWorkload, pnPressure,
                                                      sbSpeed, lbStage})
        w->hide();

    // Runs after loadSettings, so the split of leads by group replaces the per-lead visibility the
    // settings gave the four monitors.
    applyLeadGroups();
    buildTemplateMenu();

    // The simulated source is shown as such: its recording is not a patient's.
    panelSimulationWarning->setVisible(ergoDatabase != nullptr && ConfigurationKeys::acquisitionSourceInUse(*ergoDatabase) ==
                                                                      ConfigurationKeys::sourceDemo);

    // Group 1 is active at first, matching the checked first group button.
    activeGroup = 1;
    ecgDisplays[0]->setActive(true);
    // Only this constructor sets built, so a window made with the owner alone writes no settings
    // when destroyed.
    built = true;
}

TFormSession::~TFormSession()
{
    // Settings are saved before the engine is destroyed; an error is traced and not thrown on out
    // of the destructor.
    if (built) {
        try {
            saveSettings();
        } catch (const std::exception& e) {
            trace(std::string("TFormSession: no se pudieron guardar las opciones de la ventana: ") + e.what());
        }
    }
    // The monitors are detached from the engine before the filter is released.
    destroyEngine();
    ecgFilter.reset();
}

void TFormSession::createEngine(TErgoProtocol* onProtocol, bool qrsProcessing)
{
    // The engine pointer is set only once the engine exists and runs: an
    // engine whose construction or start throws leaves none behind.
    auto made = std::make_unique<TErgoManager>(source, study, onProtocol, controller);
    // Added before start, so events raised while the engine starts reach the window.
    made->addObserver(listener.get());
    made->start(qrsProcessing);
    engine = std::move(made);
}

void TFormSession::destroyEngine()
{
    // Every monitor lets go of the engine's signal, averager, pulses and clipping finder before
    // the engine is freed, so none keeps pointers into it.
    for (TSignalMonitorDisplay* d : ecgDisplays) {
        if (!d)
            continue;
        d->setSignal(nullptr);
        d->setAverage(nullptr);
        d->setPacemakerPulses(nullptr);
        d->setClippingFinder(nullptr);
    }
    if (engine) {
        // The engine is reset before it is destroyed.
        engine->reset();
        engine.reset();
    }
    // The adapters go after the engine; the clipping adapter holds an engine pointer.
    pacemakerAdapter.reset();
    clippingAdapter.reset();
}

bool TFormSession::pacemakerFlag()
{
    if (!study)
        return false;
    const std::vector<RiskFactorData>& factors = study->getRiskFactors();
    // A list too short to hold the entry reads as no pacemaker.
    return static_cast<int>(factors.size()) > pacemakerRiskFactor && factors[pacemakerRiskFactor].state == 0;
}

void TFormSession::attachMonitors(bool withAverager)
{
    // Pulse positions are scaled by the seconds per raw sample: 500 samples per second gives
    // 0.002; a missing signal or a zero rate gives 0.
    TSignal* raw = engine->getRawSignal();
    pacemakerAdapter = std::make_unique<TPacemakerAdapterMonitor>(
        engine->getPacemakerPulses(), raw && raw->getSamplingRate() > 0 ? 1.0 / raw->getSamplingRate() : 0.0);
    // Signals under 12 bits get no clipping adapter, so their monitors receive a null finder.
    if (study && study->getSignal() && study->getSignal()->getResolution() >= 12)
        clippingAdapter = std::make_unique<TClippingAdapterMonitor>(engine.get(), clippingLevel);
    for (TSignalMonitorDisplay* d : ecgDisplays) {
        // All four monitors share the engine's display signal; the averager is attached only for a
        // recording.
        d->setSignal(engine->getDisplaySignal());
        if (withAverager)
            d->setAverage(engine->getAverager());
        d->setPacemakerPulses(pacemakerAdapter.get());
        d->setClippingFinder(clippingAdapter.get());
    }
}

void TFormSession::applyColorGroup()
{
    // A missing colour group leaves the monitors' own colours.
    if (!ergoDatabase)
        return;
    // The group is named by the setting "colorGroup/name"; its three lists are applied alike.
    EcgColorData* group = ergoDatabase->findColorGroup(configString("colorGroup/name"));
    if (!group)
        return;
    for (const std::vector<std::string>* list : {&group->colorMonitor, &group->colorPoint, &group->colorClass}) {
        for (const std::string& entry : *list) {
            // Each entry reads "name=value" with a decimal value: "name=255" sets that code to 255
            // on all four monitors. An empty name, a missing "=" or a value that does not parse
            // skips the entry.
            const auto eq = entry.find('=');
            const std::string name = entry.substr(0, eq);
            if (name.empty())
                continue;
            std::int32_t value = 0;
            if (eq == std::string::npos || !readDecimalInt(entry.substr(eq + 1), value))
                continue;
            for (TSignalMonitorDisplay* d : ecgDisplays)
                d->setColorCode(QString::fromStdString(name), value);
        }
    }
}

void TFormSession::applyLeadGroups()
{
    // The twelve standard leads go three per monitor, lead k on monitor k/3 (I, II, III on the
    // first; V4, V5, V6 on the fourth); CM5 (k = 12) is shown on none. Leads with no channel, or a
    // channel beyond the display's range, are skipped.
    for (int k = 0; k < leadCount; ++k) {
        const int channel = leadChannel[k];
        if (channel < 0 || channel >= TEcgDisplayControl::maxChannels)
            continue;
        for (int g = 0; g < 4; ++g)
            ecgDisplays[g]->setVisibleChannel(channel, k < 12 && k / 3 == g);
    }
    // Channels that carry no lead of the list stay hidden everywhere.
    for (int c = 0; c < TEcgDisplayControl::maxChannels; ++c)
        if (std::find(std::begin(leadChannel), std::end(leadChannel), c) == std::end(leadChannel))
            for (TSignalMonitorDisplay* d : ecgDisplays)
                d->setVisibleChannel(c, false);
}

void TFormSession::buildTemplateMenu()
{
    // Rebuilt from scratch, so calling it again leaves no stale entries; with no database the menu
    // stays empty.
    ppTemplates->clear();
    if (!ergoDatabase)
        return;
    std::vector<AcqTemplateData>& templates = ergoDatabase->getAcqTemplates();
    for (int i = 0; i < static_cast<int>(templates.size()); ++i) {
        QAction* item = ppTemplates->addAction(tr(templates[i].name.c_str()));
        item->setCheckable(true);
        item->setChecked(templates[i].Selected);
        // Each entry captures its own index, so a click selects that template.
        connect(item, &QAction::triggered, this, [this, i] { miIIClick(i); });
    }
}

// Entries exist only when buildTemplateMenu found a database.
void TFormSession::miIIClick(int index)
{
    std::vector<AcqTemplateData>& templates = ergoDatabase->getAcqTemplates();
    if (index < 0 || index >= static_cast<int>(templates.size()))
        return;
    const QList<QAction*> items = ppTemplates->actions();
    // Exactly one template ends up Selected in the database's list, and the menu checks follow it.
    for (int i = 0; i < static_cast<int>(templates.size()); ++i) {
        templates[i].Selected = i == index;
        if (i < items.size())
            items[i]->setChecked(i == index);
    }
    const AcqTemplateData& t = templates[index];
    for (int i = 0; i < leadCount; ++i) {
        // The template's lead masks go both to the window (kept by saveSettings) and to the
        // running engine. The lead index is used as the channel number for masks and visibility.
        channelMasks[i] = t.ClearLead[i];
        if (engine)
            engine->setChannelMasked(i, t.ClearLead[i]);
        // The first monitor takes ShowLead_1, and the other three share ShowLead_2.
        ecgDisplays[0]->setVisibleChannel(i, t.ShowLead_1[i]);
        for (int g = 1; g < 4; ++g)
            ecgDisplays[g]->setVisibleChannel(i, t.ShowLead_2[i]);
    }
    // UseMonitor2 shows or hides monitors 2 to 4 together, and layoutDisplays then gives the first
    // monitor the whole panel or a quarter of it.
    for (int g = 1; g < 4; ++g)
        ecgDisplays[g]->setVisible(t.UseMonitor2);
    layoutDisplays();
}

// ---------------------------------------------------------------- layout

void TFormSession::buildWindow()
{
    setObjectName("FormSession");
    // Modal, so the rest of the program waits while a session is open.
    setModal(true);
    setAttribute(Qt::WA_OpaquePaintEvent, false);

    // Every tool button gets tab focus, which makes keyPressEvent treat a focused tool button as a
    // control that keeps its keys.
    auto toolButton = [this](const char* name, bool checkable) {
        auto* b = new QToolButton(this);
        b->setObjectName(name);
        b->setCheckable(checkable);
        b->setToolButtonStyle(Qt::ToolButtonTextOnly);
        b->setFocusPolicy(Qt::TabFocus);
        return b;
    };
    auto label = [this](const char* name) {
        auto* l = new QLabel(this);
        l->setObjectName(name);
        return l;
    };

    // Display toolbar.
    checkFilterLineNotch = toolButton("checkFilterLineNotch", true);
    // Both filter buttons are checkable; their state is read when the display chain is built.
    checkFilterLowPass = toolButton("checkFilterLowPass", true);
    checkFilterBaseline = toolButton("checkFilterBaseline", true);
    tbBaselineRestore = toolButton("tbBaselineRestore", false);
    tbBaselineRestore->setToolButtonStyle(Qt::ToolButtonIconOnly);
    tbBaselineRestore->setIcon(style()->standardIcon(QStyle::SP_BrowserReload));
    btZoomIn = toolButton("btZoomIn", false);
    btZoomOut = toolButton("btZoomOut", false);
    cbScale = new QComboBox(this);
    cbScale->setObjectName("cbScale");
    // Millimetres per millivolt; cbScaleChange turns them into a height unit of 10/s: "5" gives 2
    // and "20" gives 0.5.
    cbScale->addItems({"5", "10", "20", "40"});
    cbTimeScale = new QComboBox(this);
    cbTimeScale->setObjectName("cbTimeScale");
    // Millimetres per second; cbTimeScaleChange gives a width unit of 25/t: "12.5" gives 2 and
    // "50" gives 0.5.
    cbTimeScale->addItems({"12.5", "25", "50", "100"});
    lbHeight = label("lbHeight");
    lbWidth = label("lbWidth");
    for (QLabel* l : {lbHeight, lbWidth}) {
        QFont f = l->font();
        // The unit captions are drawn at 80% of the normal size to fit beside the boxes.
        f.setPointSizeF(f.pointSizeF() * 0.8);
        l->setFont(f);
    }
    sbDerivation = toolButton("sbDerivation", false);
    tb3C = toolButton("tb3C", false);
    sbStrip = toolButton("sbStrip", true);
    sbTables = toolButton("sbTables", true);
    tbPrint = toolButton("tbPrint", false);
    checkPacemaker = toolButton("checkPacemaker", true);
    sbSnd = toolButton("sbSnd", true);
    sbSndEnd = toolButton("sbSndEnd", true);
    sbSpeed = toolButton("sbSpeed", true);
    ppTemplates = new QMenu(this);
    ppTemplates->setObjectName("ppTemplates");
    // The templates menu hangs on the display button.
    tb3C->setMenu(ppTemplates);

    auto* toolbar = new QHBoxLayout;
    for (QWidget* w : std::initializer_list<QWidget*>{checkFilterLineNotch, checkFilterLowPass, checkFilterBaseline,
                                                      tbBaselineRestore, btZoomIn, btZoomOut, cbScale, lbHeight,
                                                      cbTimeScale, lbWidth, sbDerivation, tb3C, sbStrip, sbTables,
                                                      tbPrint, checkPacemaker, sbSnd, sbSndEnd, sbSpeed})
        toolbar->addWidget(w);
    toolbar->addStretch();
    panelSimulationWarning = label("panelSimulationWarning");
    panelSimulationWarning->setStyleSheet("QLabel { color: white; background: #b00000; font-weight: bold; padding: 2px 12px; }");
    toolbar->addWidget(panelSimulationWarning);
    // These tools start hidden; the constructor shows the simulation warning when the demo source
    // is in use.
    for (QWidget* w : std::initializer_list<QWidget*>{tb3C, sbStrip, sbTables, tbPrint, checkPacemaker, sbSnd, sbSndEnd,
                                                      sbSpeed, panelSimulationWarning})
        w->hide();

    // Command panel.
    auto* commands = new QFrame(this);
    // A fixed-width column, so only the monitors grow with the window.
    commands->setObjectName("panelCommands");
    commands->setFrameShape(QFrame::StyledPanel);
    commands->setFixedWidth(230);
    Label13 = new QLabel(commands);
    Label13->setObjectName("Label13");
    QFont bold = Label13->font();
    bold.setBold(true);
    Label13->setFont(bold);
    groupButtons = new QButtonGroup(this);
    // Exclusive, with ids 1 to 4 to match the group numbers; the buttons sit two by two (row g/2,
    // column g%2).
    groupButtons->setExclusive(true);
    auto* groupGrid = new QGridLayout;
    for (int g = 0; g < 4; ++g) {
        sbtGroup[g] = new QToolButton(commands);
        sbtGroup[g]->setObjectName(QString("sbtGroup%1").arg(g + 1));
        sbtGroup[g]->setCheckable(true);
        sbtGroup[g]->setFocusPolicy(Qt::TabFocus);
        sbtGroup[g]->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        sbtGroup[g]->setMinimumHeight(30);
        groupButtons->addButton(sbtGroup[g], g + 1);
        groupGrid->addWidget(sbtGroup[g], g / 2, g % 2);
    }
    sbtGroup[0]->setChecked(true);
    btStart = new QPushButton(commands);
    btStart->setObjectName("btStart");
    btEnd = new QPushButton(commands);
    btEnd->setObjectName("btEnd");
    btNextStage = new QPushButton(commands);
    btNextStage->setObjectName("btNextStage");
    btRecovery = new QPushButton(commands);
    btRecovery->setObjectName("btRecovery");
    // No auto-default, so Enter pressed elsewhere never triggers Start or End.
    for (QPushButton* b : {btStart, btEnd, btNextStage, btRecovery}) {
        b->setMinimumHeight(34);
        b->setAutoDefault(false);
    }
    GroupBox1 = new QGroupBox(commands);
    GroupBox1->setObjectName("GroupBox1");
    rbtManual = new QRadioButton(GroupBox1);
    rbtManual->setObjectName("rbtManual");
    rbtAutomatic = new QRadioButton(GroupBox1);
    rbtAutomatic->setObjectName("rbtAutomatic");
    // The automatic length in seconds, read by automaticSeconds each tick.
    edAutomaticTime = new QLineEdit("10", GroupBox1);
    edAutomaticTime->setObjectName("edAutomaticTime");
    edAutomaticTime->setMaximumWidth(50);
    lbSeconds = new QLabel(GroupBox1);
    rbtManual->setChecked(true);
    auto* modeLayout = new QGridLayout(GroupBox1);
    modeLayout->addWidget(rbtManual, 0, 0, 1, 3);
    modeLayout->addWidget(rbtAutomatic, 1, 0);
    modeLayout->addWidget(edAutomaticTime, 1, 1);
    modeLayout->addWidget(lbSeconds, 1, 2);

    // Larger bold centred labels for the clocks and the heart rate.
    auto bigLabel = [&](const char* name, double scale) {
        QLabel* l = label(name);
        QFont f = l->font();
        f.setPointSizeF(f.pointSizeF() * scale);
        f.setBold(true);
        l->setFont(f);
        l->setAlignment(Qt::AlignCenter);
        return l;
    };
    lbProtocolTimer = bigLabel("lbProtocolTimer", 2.2);
    lbProtocolTimer->setText("00:00");
    lbChronometer = label("lbChronometer");
    lbChronometer->setAlignment(Qt::AlignCenter);
    lbStageTimer = bigLabel("lbStageTimer", 1.4);
    lbStageTimer->setText("00:00");
    gaugeStage1 = new QProgressBar(commands);
    gaugeStage2 = new QProgressBar(commands);
    for (QProgressBar* g : {gaugeStage1, gaugeStage2}) {
        g->setTextVisible(false);
        g->setMaximumHeight(6);
    }
    lbProtocol = label("lbProtocol");
    lbProtocol->setAlignment(Qt::AlignCenter);
    lbStage = label("lbStage");
    lbStageDuration = label("lbStageDuration");
    lbStageDuration->hide();
    lbSpeedName = label("lbSpeedName");
    lbInclineName = label("lbInclineName");
    lbWorkloadName = label("lbWorkloadName");
    lbSpeed = label("lbSpeed");
    lbIncline = label("lbIncline");
    lbWorkload = label("lbWorkload");
    lbBPM = bigLabel("lbBPM", 3.0);
    lbBPM->setStyleSheet("QLabel { color: #c00000; }");
    lbFC = label("lbFC");
    lbFC->setAlignment(Qt::AlignCenter);
    lbMaxBPM = label("lbMaxBPM");
    lbSubMaxBPM = label("lbSubMaxBPM");
    // Both rate limits are set by the constructor but never shown.
    lbMaxBPM->hide();
    lbSubMaxBPM->hide();
    pnPressure = new QGroupBox(commands);
    pnPressure->setObjectName("pnPressure");
    memoComment = new QPlainTextEdit(pnPressure);
    memoComment->setObjectName("memoComment");
    btCommentUpdate = new QPushButton(pnPressure);
    btCommentUpdate->setObjectName("btCommentUpdate");
    auto* pressureLayout = new QVBoxLayout(pnPressure);
    pressureLayout->addWidget(memoComment);
    pressureLayout->addWidget(btCommentUpdate);

    auto* commandLayout = new QVBoxLayout(commands);
    commandLayout->addWidget(Label13);
    commandLayout->addLayout(groupGrid);
    commandLayout->addWidget(btStart);
    commandLayout->addWidget(btEnd);
    commandLayout->addWidget(btNextStage);
    commandLayout->addWidget(btRecovery);
    commandLayout->addWidget(GroupBox1);
    commandLayout->addSpacing(12);
    commandLayout->addWidget(lbChronometer);
    commandLayout->addWidget(lbProtocolTimer);
    commandLayout->addWidget(lbStageTimer);
    commandLayout->addWidget(gaugeStage1);
    commandLayout->addWidget(gaugeStage2);
    commandLayout->addWidget(lbProtocol);
    commandLayout->addWidget(lbStage);
    commandLayout->addWidget(lbStageDuration);
    for (auto [name, value] : {std::pair{lbSpeedName, lbSpeed}, std::pair{lbInclineName, lbIncline},
                               std::pair{lbWorkloadName, lbWorkload}}) {
        auto* row = new QHBoxLayout;
        row->addWidget(name);
        row->addWidget(value);
        commandLayout->addLayout(row);
    }
    commandLayout->addSpacing(12);
    commandLayout->addWidget(lbFC);
    commandLayout->addWidget(lbBPM);
    commandLayout->addWidget(lbMaxBPM);
    commandLayout->addWidget(lbSubMaxBPM);
    commandLayout->addWidget(pnPressure);
    // The pressure box, with its comment memo, is also hidden by the constructor.
    pnPressure->hide();
    commandLayout->addStretch();

    // Monitors: placed by layoutDisplays on every resize of the panel.
    panelMonitor = new QWidget(this);
    // The filter on this panel relays its resizes to layoutDisplays.
    panelMonitor->setObjectName("panelMonitor");
    panelMonitor->installEventFilter(this);
    panelMonitor->setMinimumSize(400, 300);
    for (int g = 0; g < 4; ++g) {
        ecgDisplays[g] = new TSignalMonitorDisplay(panelMonitor);
        ecgDisplays[g]->setObjectName(QString("ecgDisplay%1").arg(g + 1));
    }
    // A child of the monitor panel, centred by layoutDisplays; applyFilters shows it, and onData
    // hides it once samples arrive.
    panelWaitMessage = new QLabel(panelMonitor);
    panelWaitMessage->setObjectName("panelWaitMessage");
    panelWaitMessage->setAlignment(Qt::AlignCenter);
    panelWaitMessage->setStyleSheet("QLabel { background: #ffffe0; border: 1px solid #808080; padding: 12px; }");
    panelWaitMessage->hide();

    // Shown only by onRecordingStopped, above the monitors.
    lbRecordingStopped = new QLabel(this);
    lbRecordingStopped->setObjectName("lbRecordingStopped");
    lbRecordingStopped->setWordWrap(true);
    lbRecordingStopped->setStyleSheet(
        "QLabel { color: white; background: #b00000; font-weight: bold; padding: 8px 12px; }");
    lbRecordingStopped->hide();

    FrameSetBloodPressure1 = new TFrameSetBloodPressure(this);
    // The pressure frame's OK hands the two values to bbPressureClick.
    FrameSetBloodPressure1->onPressure = [this] { bbPressureClick(); };

    auto* monitorColumn = new QVBoxLayout;
    monitorColumn->addLayout(toolbar);
    monitorColumn->addWidget(lbRecordingStopped);
    monitorColumn->addWidget(panelMonitor, 1);
    monitorColumn->addWidget(FrameSetBloodPressure1);
    auto* layout = new QHBoxLayout(this);
    layout->addWidget(commands);
    layout->addLayout(monitorColumn, 1);

    // End goes through close, so every way out passes through formClose.
    connect(btStart, &QPushButton::clicked, this, &TFormSession::btStartClick);
    connect(btEnd, &QPushButton::clicked, this, &TFormSession::btEndClick);
    connect(btNextStage, &QPushButton::clicked, this, &TFormSession::btNextStageClick);
    connect(btRecovery, &QPushButton::clicked, this, &TFormSession::btRecoveryClick);
    connect(sbSpeed, &QToolButton::clicked, this, &TFormSession::sbSpeedClick);
    connect(btCommentUpdate, &QPushButton::clicked, this, &TFormSession::ActionCommentUpdateExecute);
    // The filter turns Enter in the memo into a move to Actualizar instead of a new line.
    memoComment->installEventFilter(this);
    for (int g = 0; g < 4; ++g)
        connect(sbtGroup[g], &QToolButton::clicked, this, [this, g] { sbtGroup1Click(g + 1); });
    connect(checkFilterLineNotch, &QToolButton::clicked, this, [this] {
        filterClick(checkFilterLineNotch, "Click fSession.checkFilterLineNotch. Estado:");
    });
    connect(checkFilterLowPass, &QToolButton::clicked, this, [this] {
        filterClick(checkFilterLowPass, "Click fSession.checkFilterLineLowPass. Estado:");
    });
    connect(checkFilterBaseline, &QToolButton::clicked, this, [this] {
        filterClick(checkFilterBaseline, "Click fSession.checkFilterLineBaseline. Estado:");
    });
    // A restore while the baseline icon shows "stop" is sent to the engine the same way.
    connect(tbBaselineRestore, &QToolButton::clicked, this, [this] {
        if (engine)
            engine->restoreBaseline();
    });
    // Zoom in shortens the span to 0.75 of itself, and zoom out lengthens it by 1.5.
    connect(btZoomIn, &QToolButton::clicked, this, [this] { zoom(0.75, true); });
    connect(btZoomOut, &QToolButton::clicked, this, [this] { zoom(1.5, false); });
    connect(cbScale, &QComboBox::currentIndexChanged, this, &TFormSession::cbScaleChange);
    connect(cbTimeScale, &QComboBox::currentIndexChanged, this, &TFormSession::cbTimeScaleChange);
    connect(checkPacemaker, &QToolButton::clicked, this, &TFormSession::checkPacemakerClick);
    connect(sbDerivation, &QToolButton::clicked, this, [this] {
        // Without a lead-placement service the operator is told it is not available.
        auto& services = DialogServices::instance();
        if (services.showLeadPlacement)
            services.showLeadPlacement(this, false);
        else
            showNotAvailable(this);
    });
    connect(tb3C, &QToolButton::clicked, this, [this] {
        // The dialog works on the live engine and on the first two monitors.
        TSessionConfig dialog(this, ergoDatabase, engine.get(), ecgDisplays[0], ecgDisplays[1]);
        dialog.setCM5Visible(showCM5);
        if (dialog.exec() == QDialog::Accepted && engine) {
            // The window settings keep what the operator applied.
            std::atomic<std::uint8_t>* masks = engine->getChannelMasks();
            // Copied from the engine after OK, so saveSettings keeps the masks the operator
            // applied.
            for (int i = 0; masks && i < leadCount; ++i)
                channelMasks[i] = masks[i].load() != 0;
        }
        layoutDisplays();
    });
    // Both scale boxes are filtered so Escape, N and R reach the window.
    cbScale->installEventFilter(this);
    cbTimeScale->installEventFilter(this);
    retranslate();
}

void TFormSession::retranslate()
{
    // QChar(10) is a newline, so each unit caption takes two lines.
    lbHeight->setText(QString("mm") + QChar(10) + "mV");
    lbWidth->setText(QString("mm") + QChar(10) + tr("seg"));
    checkFilterLineNotch->setText(tr("Notch"));
    checkFilterLowPass->setText(tr("Ruido muscular"));
    checkFilterBaseline->setText(tr("Línea de base"));
    tbBaselineRestore->setToolTip(tr("Restaurar línea de base"));
    btZoomIn->setText("+");
    btZoomIn->setToolTip(tr("Acercar"));
    btZoomOut->setText("-");
    btZoomOut->setToolTip(tr("Alejar"));
    sbDerivation->setText(tr("Derivaciones"));
    tb3C->setText(tr("Pantalla"));
    checkPacemaker->setText(tr("Marcapasos"));
    panelSimulationWarning->setText(tr("SIMULACIÓN"));
    Label13->setText(tr("Comandos"));
    // The group captions are lead names and are not translated.
    const char* groupCaptions[4] = {"I  II  III", "aVR  aVL  aVF", "V1  V2  V3", "V4  V5  V6"};
    for (int g = 0; g < 4; ++g)
        sbtGroup[g]->setText(groupCaptions[g]);
    btStart->setText(tr("Iniciar"));
    btEnd->setText(tr("Finalizar"));
    btNextStage->setText(tr("Próxima etapa"));
    btRecovery->setText(tr("Recuperación"));
    GroupBox1->setTitle(tr("Adquisición"));
    rbtManual->setText(tr("Manual"));
    rbtAutomatic->setText(tr("Automática"));
    lbSeconds->setText(tr("seg."));
    lbChronometer->setText(tr("Cronómetro"));
    lbFC->setText(tr("FC"));
    lbSpeedName->setText(tr("Velocidad"));
    lbInclineName->setText(tr("Inclinación"));
    lbWorkloadName->setText(tr("Carga de trabajo"));
    panelWaitMessage->setText(tr("Espere..."));
    btCommentUpdate->setText(tr("Actualizar"));
}

void TFormSession::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Laid out again now that the panel has its real size.
    layoutDisplays();
    btStart->setFocus();
}

bool TFormSession::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == panelMonitor && event->type() == QEvent::Resize)
        layoutDisplays();
    if (watched == memoComment && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        // Enter is taken only while Actualizar is enabled; otherwise the memo gets the key.
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && btCommentUpdate->isEnabled()) {
            btCommentUpdate->setFocus();
            return true;
        }
    }
    if ((watched == cbScale || watched == cbTimeScale) && event->type() == QEvent::KeyPress) {
        // The scale boxes share the window's keys.
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Escape || key->text().compare("n", Qt::CaseInsensitive) == 0 ||
            key->text().compare("r", Qt::CaseInsensitive) == 0) {
            // Passed to keyPressEvent, whose tab-stop test leaves out the scale boxes, so these
            // keys act even with a box focused.
            keyPressEvent(key);
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void TFormSession::layoutDisplays()
{
    if (!panelMonitor || !ecgDisplays[0])
        return;
    const int W = panelMonitor->width();
    const int H = panelMonitor->height();
    // The monitors fill the panel below a strip of 35 pixels, as the
    // window always had them.
    if (!ecgDisplays[1]->isVisibleTo(panelMonitor)) {
        // One monitor fills the panel less a 4-pixel margin each side and 49 pixels in height: an
        // 800×600 panel gives 792×551 at (4, 35). It also applies when monitor 2 is hidden by the
        // settings or a template.
        ecgDisplays[0]->setGeometry(4, 35, std::max(1, W - 8), std::max(1, H - 49));
    } else {
        // Four monitors in two columns and two rows: for 800×600, w = 384 and h = 269, placed at
        // (4, 35), (4, 310), (408, 35) and (408, 310).
        const int w = std::max(1, (W - 32) / 2);
        const int h = std::max(1, (H - 49) / 2 - 6);
        ecgDisplays[0]->setGeometry(4, 35, w, h);
        ecgDisplays[1]->setGeometry(4, h + 41, w, h);
        ecgDisplays[2]->setGeometry(w + 24, 35, w, h);
        ecgDisplays[3]->setGeometry(w + 24, h + 41, w, h);
    }
    // The wait message is sized to its text and centred in the panel.
    panelWaitMessage->adjustSize();
    panelWaitMessage->move((W - panelWaitMessage->width()) / 2, (H - panelWaitMessage->height()) / 2);
}

TSignalMonitorDisplay* TFormSession::getDisplay(int group) const
{
    // Groups are numbered from 1; anything outside 1 to 4 gives null.
    return group >= 1 && group <= 4 ? ecgDisplays[group - 1] : nullptr;
}

void TFormSession::setDisplaySignal(int group)
{
    if (!engine)
        return;
    TSignal* signal = engine->getDisplaySignal();
    // Group 0 means all four monitors.
    if (group == 0) {
        for (TSignalMonitorDisplay* d : ecgDisplays)
            d->setSignal(signal);
    } else if (TSignalMonitorDisplay* d = getDisplay(group)) {
        d->setSignal(signal);
    }
}

// ---------------------------------------------------------------- toolbar

void TFormSession::applyFilters()
{
    if (!engine)
        return;
    TSignal* raw = engine->getRawSignal();
    const int count = raw ? raw->getSampleCount() : 0;
    // The display chain is rebuilt from the three filter buttons, so each click takes effect at
    // once.
    engine->buildDisplayChain(checkFilterLineNotch->isChecked(), checkFilterLowPass->isChecked(),
                              checkFilterBaseline->isChecked());
    // The pacemaker adapter's offset is set to the raw sample count at the moment the chain is
    // rebuilt.
    if (pacemakerAdapter)
        pacemakerAdapter->offset = count;
    setDisplaySignal(0);
    // The wait message stays until onData sees samples in the raw signal.
    panelWaitMessage->show();
    panelWaitMessage->raise();
    layoutDisplays();
}

void TFormSession::filterClick(QToolButton* button, const char* traceText)
{
    // clicked fires after the toggle, so the state traced is the new one.
    trace(std::string(traceText) + (button->isChecked() ? "Activando" : "Desactivando"));
    applyFilters();
}

// The limits check the first monitor's span: zoom in works only above 2 seconds and zoom out only
// below 30. A span of 5 with width unit 1 becomes 3.75 after zooming in.
void TFormSession::zoom(double factor, bool in)
{
    trace(in ? "Click fSession.btZoomIn" : "Click fSession.btZoomOut");
    const double span = ecgDisplays[0]->getViewTime();
    // A monitor answers with its span; its view time is the span without
    // its width unit.
    if (in ? span > 2.0 : span < 30.0)
        for (TSignalMonitorDisplay* d : ecgDisplays)
            d->setViewTime(d->getViewTime() * factor / d->getWidthUnit());
}

void TFormSession::cbScaleChange()
{
    const double s = readCNumber(cbScale->currentText().toStdString());
    // Only the active monitor takes the new height; a text that does not parse to a positive
    // number changes nothing.
    if (s > 0)
        if (TSignalMonitorDisplay* d = getActiveDisplay())
            d->setHeightUnit(10.0 / s);
}

void TFormSession::cbTimeScaleChange()
{
    const double t = readCNumber(cbTimeScale->currentText().toStdString());
    // Only the active monitor takes the new width, 25/t.
    if (t > 0)
        if (TSignalMonitorDisplay* d = getActiveDisplay())
            d->setWidthUnit(25.0 / t);
}

void TFormSession::checkPacemakerClick()
{
    // The pulse marks follow the button, and all four monitors are redrawn to show or drop them.
    const bool down = checkPacemaker->isChecked();
    if (pacemakerAdapter)
        pacemakerAdapter->setVisible(down);
    for (TSignalMonitorDisplay* d : ecgDisplays)
        d->updateGraphic();
    if (!study)
        return;
    std::vector<RiskFactorData>& factors = study->getRiskFactors();
    // A list without the pacemaker entry is left as it is.
    if (static_cast<int>(factors.size()) <= pacemakerRiskFactor)
        return;
    // State 0 means a pacemaker, matching pacemakerFlag.
    factors[pacemakerRiskFactor].state = down ? 0 : 1;
    // The data of the recording is handed over on this thread: the save
    // never waits for another program, and one that finds the folder locked
    // is left to the End, which saves the whole study.
    if (ergoDatabase)
        ergoDatabase->trySaveStudy(study);
}

// ---------------------------------------------------------------- settings

void TFormSession::loadSettings()
{
    const SessionSettings s;
    // With UseMonitor2 off, monitors 2 to 4 start hidden.
    if (!s.readBool("UseMonitor2", true))
        for (int g = 1; g < 4; ++g)
            ecgDisplays[g]->hide();
    // Every switch has a default for a first run: filters off, beeps, strip and tables on.
    checkFilterLineNotch->setChecked(s.readBool("FilterLineNotch", false));
    checkFilterLowPass->setChecked(s.readBool("FilterLowPass", false));
    checkFilterBaseline->setChecked(s.readBool("FilterBaseline", false));
    sbSnd->setChecked(s.readBool("BeepBeat", true));
    sbSndEnd->setChecked(s.readBool("BeepEndStage", true));
    sbStrip->setChecked(s.readBool("ShowStrip", true));
    sbTables->setChecked(s.readBool("ShowTables", true));
    for (int i = 0; i < leadCount; ++i) {
        // CM5 is neither read nor written unless show/CM5 is on.
        if (i == 12 && !showCM5)
            continue;
        // A lead with no stored value keeps what its monitor already shows.
        ecgDisplays[0]->setVisibleChannel(i, s.readBool(indexed("ShowLead_1", i), ecgDisplays[0]->getVisibleChannel(i)));
        // Monitors 2 to 4 all take the second monitor's setting.
        const bool second = s.readBool(indexed("ShowLead_2", i), ecgDisplays[1]->getVisibleChannel(i));
        for (int g = 1; g < 4; ++g)
            ecgDisplays[g]->setVisibleChannel(i, second);
        // The stored masks go to the engine too, so the monitoring before Start already hides
        // those leads.
        channelMasks[i] = s.readBool(indexed("ClearLead", i), false);
        if (engine)
            engine->setChannelMasked(i, channelMasks[i]);
    }
    // Any value other than "automatic" means manual.
    const std::string type = s.readString("AdquisitionType", "manual");
    (type == "automatic" ? rbtAutomatic : rbtManual)->setChecked(true);
    edAutomaticTime->setText(QString::number(s.readInt("AutomaticTime", 10)));
    // An ECG protocol never starts with the strip or the tables, whatever is stored.
    if (protocol.getType() == ProtocolType::ECG) {
        sbStrip->setChecked(false);
        sbTables->setChecked(false);
    }
    layoutDisplays();
}

void TFormSession::saveSettings()
{
    SessionSettings s;
    // isHidden reads the explicit hide, not on-screen state, so a window that was never shown
    // still saves the right choice.
    s.writeBool("UseMonitor2", !ecgDisplays[1]->isHidden());
    s.writeBool("FilterLineNotch", checkFilterLineNotch->isChecked());
    s.writeBool("FilterLowPass", checkFilterLowPass->isChecked());
    s.writeBool("FilterBaseline", checkFilterBaseline->isChecked());
    s.writeBool("BeepBeat", sbSnd->isChecked());
    s.writeBool("BeepEndStage", sbSndEnd->isChecked());
    // An ECG protocol writes neither switch, so its forced-off state does not overwrite the stored
    // choice.
    if (protocol.getType() != ProtocolType::ECG) {
        s.writeBool("ShowStrip", sbStrip->isChecked());
        s.writeBool("ShowTables", sbTables->isChecked());
    }
    for (int i = 0; i < leadCount; ++i) {
        if (i == 12 && !showCM5)
            continue;
        s.writeBool(indexed("ShowLead_1", i), ecgDisplays[0]->getVisibleChannel(i));
        // The other monitors follow the second one, so only its visibility is saved.
        s.writeBool(indexed("ShowLead_2", i), ecgDisplays[1]->getVisibleChannel(i));
        // The operator's masks, not the recording engine's (which starts
        // without any): a recording must not clear them.
        s.writeBool(indexed("ClearLead", i), channelMasks[i]);
    }
    s.writeString("AdquisitionType", rbtAutomatic->isChecked() ? "automatic" : "manual");
    // The length is saved only in automatic mode. A number goes as a DWORD, and other text goes as
    // a string, which readInt then answers with its fallback of 10.
    if (rbtAutomatic->isChecked()) {
        std::int32_t seconds = 0;
        if (readDecimalInt(edAutomaticTime->text().toStdString(), seconds))
            s.writeInt("AutomaticTime", seconds);
        else
            s.writeString("AutomaticTime", edAutomaticTime->text().toStdString());
    }
    // All values go in one write of the hive.
    s.flush();
}

// ---------------------------------------------------------------- recording

void TFormSession::btStartClick()
{
    trace("Click fSession.btStart");
    if (!engine)
        return;
    // Automatic mode always starts at group 1 and sets the source to it; manual mode takes the
    // source's group, or 1 when it is outside 1 to 4.
    if (rbtAutomatic->isChecked()) {
        trace("Inicio de adquisición: Automático");
        activeGroup = 1;
        source->setGroup(1);
    } else {
        const int group = source->getGroup();
        activeGroup = static_cast<std::int16_t>(group >= 1 && group <= 4 ? group : 1);
    }

    engine->clearChannelTimes();
    // The monitoring engine must reset before it is replaced; when it cannot, the window closes
    // with no group active.
    if (!engine->reset()) {
        activeGroup = 0;
        close();
        return;
    }
    // The monitoring engine is destroyed, and the recording engine is built on the window's
    // protocol copy with QRS processing on.
    destroyEngine();
    for (TSignalMonitorDisplay* d : ecgDisplays)
        d->setStartTime(0.0);

    try {
        createEngine(&protocol, true);
    } catch (const std::exception& e) {
        // Without an engine nothing can be recorded: the operator is told
        // and the window closes with no recording.
        QMessageBox::warning(this, tr("Atención"),
                             tr("Error al iniciar la adquisición: ") + QString::fromStdString(userErrorText(e)));
        activeGroup = 0;
        close();
        return;
    }
    // The new engine needs the monitors attached again, this time with the averager, and its
    // display chain built.
    attachMonitors(true);
    // The pulse marks follow the study's risk factor, not the button state.
    pacemakerAdapter->setVisible(pacemakerFlag());
    applyFilters();
    memoComment->setPlainText(tr("Iniciando monitoreo de frecuencia cardíaca. Por favor espere."));
    memoComment->document()->setModified(false);
    memoComment->setReadOnly(true);
    btStart->setEnabled(false);

    // The recording clock starts at zero now: the group clock counts from
    // here, whatever a group button did before Start.
    lastGroup = activeGroup;
    groupStartSecond = 0;
    // The protocol is started here only if the engine is not recording already, stamped with the
    // local time as yyyyMMddHHmmss.
    if (!engine->isRecording()) {
        const QString now = QDateTime::currentDateTime().toString("yyyyMMddHHmmss");
        engine->startProtocol(now.toLatin1().constData());
    }
    // Set before any beat arrives, so onBeat never starts the protocol a second time.
    recordingStarted = true;
    if (!engine)
        return;
    sbtGroup[activeGroup - 1]->setChecked(true);
    const int group = activeGroup;
    // activeGroup is zeroed first, so setActiveGroup does not deactivate a group the new engine
    // never activated.
    activeGroup = 0;
    setActiveGroup(group);
}

void TFormSession::sbtGroup1Click(int g)
{
    if (g < 1 || g > 4)
        return;
    trace("Click en Grupo " + std::to_string(g));
    if (!engine)
        return;
    // The monitor restarts from the current time, so it shows only the new group's data.
    ecgDisplays[g - 1]->startFromCurrentTime();
    engine->startGroup(g);
    setDisplaySignal(g);
    setActiveGroup(g);
    // The group clock restarts only when the group changes; clicking the running group again keeps
    // its count.
    if (g != lastGroup) {
        lastGroup = g;
        groupStartSecond = wholeSeconds(engine->getCurrentTime());
    }
}

void TFormSession::setActiveGroup(int n)
{
    const double s = readCNumber(cbScale->currentText().toStdString());
    const double t = readCNumber(cbTimeScale->currentText().toStdString());
    // The previous group is deactivated in the engine and on its monitor.
    if (activeGroup > 0 && getDisplay(activeGroup)) {
        if (engine)
            engine->deactivateGroup(activeGroup);
        getDisplay(activeGroup)->setActive(false);
    }
    activeGroup = static_cast<std::int16_t>(n);
    TSignalMonitorDisplay* d = getDisplay(n);
    // Any n outside 1 to 4 (the -1 and 0 of stopping and ending) leaves no group active.
    if (!d)
        return;
    // Scales that do not parse leave the monitor's units unchanged and the group not activated in
    // the engine, though the monitor is still marked active.
    if (s > 0 && t > 0) {
        d->setHeightUnit(10.0 / s);
        d->setWidthUnit(25.0 / t);
        if (engine)
            engine->activateGroup(n);
    }
    d->setActive(true);
}

int TFormSession::automaticSeconds() const
{
    std::int32_t n = 0;
    // Text that is not a whole number gives 5 seconds, not the box's default of 10: "abc" gives 5,
    // "0" and "-3" give 1, "12" gives 12.
    if (!readDecimalInt(edAutomaticTime->text().toStdString(), n))
        return 5;
    // Each group records at least one second: a zero or negative length
    // would give groups without data or a recording that never ends.
    return std::max(1, static_cast<int>(n));
}

void TFormSession::onData()
{
    if (!engine)
        return;
    // A recording stopped on a refused write shows nothing more: the unit's
    // last rate would read as one still measured.
    if (recordingStopped)
        return;
    TSignal* raw = engine->getRawSignal();
    bool restoring = false;
    // The baseline button shows "stop" while any channel is still being restored.
    for (int c = 0; raw && c < raw->getChannelCount() && !restoring; ++c)
        restoring = engine->isRestoringBaseline(c);
    tbBaselineRestore->setIcon(style()->standardIcon(restoring ? QStyle::SP_BrowserStop : QStyle::SP_BrowserReload));

    // Only the monitor of the checked group is redrawn, and only when it is visible.
    for (int g = 0; g < 4; ++g)
        if (sbtGroup[g]->isChecked() && ecgDisplays[g]->isVisible())
            ecgDisplays[g]->updateGraphic();
    // The engine's rate is shown as a short.
    lbBPM->setText(QString::asprintf("%hd", static_cast<short>(engine->getHeartRate())));
    if (raw && raw->getSampleCount() > 0)
        panelWaitMessage->hide();

    // The clocks and the blood-pressure prompts run only while recording.
    if (!engine->isRecording())
        return;
    const int secs = wholeSeconds(engine->getCurrentTime());
    lbProtocolTimer->setText(twoByTwo(secs));
    // The prompt may end the session through its dialogs, hence the engine check after it.
    bloodPressurePrompt();
    if (!engine)
        return;
    const int inGroup = secs - groupStartSecond;
    if (rbtAutomatic->isChecked()) {
        lbStageTimer->setText(twoByTwo(inGroup));
        // ">=": a tick that comes late (a busy machine) must not skip the
        // change and leave the recording running for ever.
        if (inGroup >= automaticSeconds()) {
            // Moves from the checked group to the next one (1 to 2, 2 to 3, 3 to 4): with 10
            // seconds set and the group started at 0, the tick at second 10 switches. Only one
            // group can be checked.
            for (int g = 0; g < 3; ++g) {
                if (sbtGroup[g]->isChecked()) {
                    sbtGroup1Click(g + 2);
                    sbtGroup[g + 1]->setChecked(true);
                    lbStageTimer->setText("00:00");
                    return;
                }
            }
            // The last group's time running out ends the recording as End does; automatic mode
            // asks nothing.
            if (sbtGroup[3]->isChecked())
                btEndClick();
        }
    } else {
        lbStageTimer->setText(twoByTwo(inGroup));
    }
}

void TFormSession::onBeat(TBeat* beat)
{
    if (!engine || !beat)
        return;
    // Any beat whose value 2 is above zero can start a recording that has not begun.
    const int h = static_cast<int>(beat->getValue(2));
    // Only a recording that has not begun is started by a beat: once the
    // operator has ended it, the beats still arriving while the window
    // closes must not start it again (and set the treadmill going).
    if (!engine->isRecording() && !recordingStarted && h > 0) {
        const QString now = QDateTime::currentDateTime().toString("yyyyMMddHHmmss");
        engine->startProtocol(now.toLatin1().constData());
        recordingStarted = true;
    }
}

void TFormSession::onMessage(const char* text)
{
    // Marks that the operator was already told of a problem.
    errorReported = true;
    // The engine's text goes through this window's translation; null shows an empty message.
    QMessageBox::warning(this, tr("Atención"), tr(text ? text : ""));
}

void TFormSession::onRecordingStopped(const TextError& error)
{
    errorReported = true;
    recordingStopped = true;
    trace(std::string("Se detiene la adquisición del estudio: ") + error.what());
    // Still: no group runs, no clock counts, nothing switches groups; End
    // keeps what the study still admits.
    setActiveGroup(-1);
    // Group buttons, mode box and clocks are disabled; only End stays usable.
    for (QWidget* w : std::initializer_list<QWidget*>{sbtGroup[0], sbtGroup[1], sbtGroup[2], sbtGroup[3], GroupBox1,
                                                      btNextStage, btRecovery, lbProtocolTimer, lbStageTimer})
        w->setEnabled(false);
    btStart->setEnabled(false);
    btEnd->setEnabled(true);
    lbBPM->setText("---");
    // A file that could not be written (a full disk) keeps what was written
    // before, which End saves once there is room. A write the study refused
    // (its folder moved, its signal file replaced) may leave nothing that
    // can be saved: End tries, and says why not.
    // The longest recording reached keeps every sample up to it, which End
    // saves.
    const auto* storage = dynamic_cast<const StorageError*>(&error);
    // Reaching the recording limit keeps every sample and omits the lead-in sentence of the
    // message.
    const bool longest = dynamic_cast<const RecordingLimitReached*>(&error) != nullptr;
    const QString next =
        storage || longest ? tr("Lo grabado hasta ese momento se conserva. Presione <Finalizar> para guardarlo.")
                           : tr("Presione <Finalizar> para terminar la sesión.");
    QString banner;
    // The banner shows the error's own text when it is not a storage error, the system's
    // description when the storage error carries a number, and a plain "stopped" when its number
    // is 0.
    if (!storage)
        banner = tr("Grabación detenida.") + "\n" + QString::fromStdString(userErrorText(error));
    else if (storage->number() != 0)
        banner = tr("Grabación detenida: %1.").arg(QString::fromStdString(describeSystemError(storage->number())));
    else
        banner = tr("Grabación detenida.");
    lbRecordingStopped->setText(banner + "\n" + next);
    lbRecordingStopped->show();
    QMessageBox::warning(this, tr("Atención"),
                         (longest ? QString()
                                  : tr("La grabación se detuvo porque el estudio no pudo guardar más datos:") + "\n") +
                             QString::fromStdString(userErrorText(error)) + "\n\n" + next);
}

// ---------------------------------------------------------------- stages

QString TFormSession::stageText(int phase)
{
    const QString names[3] = {tr("Reposo"), tr("Esfuerzo"), tr("Recuperación")};
    // A phase outside 0 to 2 gives an empty name.
    const QString name = phase >= 0 && phase < 3 ? names[phase] : QString();
    const int counters[3] = {restStageCount, exerciseStageCount, recoveryStageCount};
    // Only stage mode numbers the stage: the second exercise stage reads "2º Esfuerzo"; other
    // modes show the name alone.
    if (protocol.getMode() == ProtocolMode::STAGE && phase >= 0 && phase < 3)
        return QString::asprintf("%iº ", counters[phase]) + name;
    return name;
}

QString TFormSession::endedStageText(int phase)
{
    // The counters already count the stage that has just begun: a stage of
    // the same phase as the one that ended took one more number.
    TErgoProtocolStage* current = engine ? engine->getCurrentStage() : nullptr;
    // Example: exercise stage 2 ends and exercise stage 3 begins, so the counter reads 3; it is
    // lowered to 2 for the text and put back. When recovery begins after exercise, the phases
    // differ and the counter is used as it is.
    int* counters[3] = {&restStageCount, &exerciseStageCount, &recoveryStageCount};
    if (!current || static_cast<int>(current->getPhase()) != phase || phase < 0 || phase > 2)
        return stageText(phase);
    --*counters[phase];
    const QString text = stageText(phase);
    ++*counters[phase];
    return text;
}

void TFormSession::showStage(bool starting)
{
    TErgoProtocolStage* stage = engine ? engine->getCurrentStage() : nullptr;
    if (!stage)
        return;
    // The stage number in the study is one past the stages its protocol already holds.
    studyStageIndex = (study && study->getProtocol() ? study->getProtocol()->getStageCount() : 0) + 1;
    const int phase = static_cast<int>(stage->getPhase());
    // The phase counter grows before the label is made, so the first exercise stage shows as 1.
    if (phase == 0)
        ++restStageCount;
    else if (phase == 1)
        ++exerciseStageCount;
    else if (phase == 2)
        ++recoveryStageCount;
    lbStage->setText(stageText(phase));
    // Speed and incline are shown for a treadmill and workload for an ergometer, each in its
    // configured unit with one decimal.
    if (protocol.getType() == ProtocolType::TREADMILL) {
        lbSpeed->setText(QString::fromStdString(formatCNumber("%.1f", stage->getParameter("speed", speedUnits)) + " " +
                                                speedUnits));
        lbIncline->setText(QString::fromStdString(
            formatCNumber("%.1f", stage->getParameter("incline", inclineUnits)) + " " + inclineUnits));
    } else if (protocol.getType() == ProtocolType::ERGOMETER) {
        lbWorkload->setText(QString::fromStdString(
            formatCNumber("%.1f", stage->getParameter("workload", workloadUnits)) + " " + workloadUnits));
    }
    lbStageDuration->setText(twoByTwo(wholeSeconds(stage->getDuration())));
    if (starting) {
        // At the start, Next is offered only when the protocol has more than one stage; later it
        // is offered until the last stage, and Recovery only during exercise.
        btNextStage->setEnabled(protocol.getStageCount() > 1);
    } else {
        btNextStage->setEnabled(engine->getCurrentStageIndex() < engine->getProtocol().getStageCount() - 1);
        btRecovery->setEnabled(stage->getPhase() == StagePhase::EXERCISE);
    }
    // The memo becomes editable and takes the new stage's comment; Actualizar writes it back.
    memoComment->setReadOnly(false);
    memoComment->setPlainText(QString::fromStdString(stage->getComment()));
    memoComment->document()->setModified(false);
}

void TFormSession::onProtocolStart()
{
    trace("fSession.protocolStart");
    // The protocol's start enables End, print, the end-of-stage beep and the speed pause.
    btEnd->setEnabled(true);
    tbPrint->setEnabled(true);
    sbSndEnd->setEnabled(true);
    sbSpeed->setEnabled(true);
    btRecovery->setEnabled(false);
    showStage(true);
}

void TFormSession::onStageChange()
{
    showStage(false);
    const TErgoProtocol* studyProtocol = study ? study->getProtocol() : nullptr;
    // The study protocol's last stage is taken as the stage that has just ended; auto-print must
    // be on and that stage must be marked for printing.
    const int ended = studyProtocol ? studyProtocol->getStageCount() - 1 : -1;
    if (protocol.getAutoPrint() && ended >= 0 && studyProtocol->getStage(ended).getPrintStage())
        printStageStrip();
}

void TFormSession::createStripView()
{
    // The report is made on first use, and its view is rebuilt on demand.
    if (!strip)
        strip = std::make_unique<TSessionStripReport>();
    stripDuration = strip->createStripView(study);
}

ProtocolType TFormSession::studyProtocolType() const
{
    // The study's protocol type is preferred, with the window's copy as fallback.
    return study && study->getProtocol() ? study->getProtocol()->getType() : protocol.getType();
}

void TFormSession::takeEventWorkload(const TErgoProtocolStage& stage)
{
    const ProtocolType type = studyProtocolType();
    if (type == ProtocolType::TREADMILL) {
        // Parameters are read in the configured units, so the strip's workload line matches the
        // labels.
        eventSpeed = static_cast<float>(stage.getParameter("speed", speedUnits));
        eventIncline = static_cast<float>(stage.getParameter("incline", inclineUnits));
    } else if (type == ProtocolType::ERGOMETER) {
        eventWorkload = static_cast<float>(stage.getParameter("workload", workloadUnits));
    }
}

void TFormSession::printStageStrip()
{
    trace("Impresion automatica");
    // The strip view is made when missing.
    if (!strip || !strip->hasStripView())
        createStripView();
    TErgoProtocol* studyProtocol = study ? study->getProtocol() : nullptr;
    const int ended = studyProtocol ? studyProtocol->getStageCount() - 1 : -1;
    if (ended >= 0) {
        takeEventWorkload(studyProtocol->getStage(ended));
    }
    TErgoEventList* events = study ? study->getEventList() : nullptr;
    const int count = events ? events->getCount() : 0;
    // The engine's stage-end event is the last one; the strip shows the
    // seconds just before it (positions are recording seconds).
    stripStart = count > 0 ? std::max(0.0, events->getEvent(count - 1)->getPosition() - 5.0) : 0.0;
    // Example: a last event at 63.2 s starts the strip at 58.2 s; one at 3 s starts it at 0. The
    // description then names the stage that ended, from the engine's previous stage.
    TErgoProtocolStage* previous = engine ? engine->getPreviousStage() : nullptr;
    strip->description = tr("Impresión automática: ") +
                         (previous ? endedStageText(static_cast<int>(previous->getPhase())) : QString());
    printStrip();
}

bool TFormSession::printStrip()
{
    if (!strip)
        createStripView();
    strip->stripStart = stripStart;
    // The strip is filtered as the monitors are when it is printed.
    strip->filterLineNotch = checkFilterLineNotch->isChecked();
    strip->filterLowPass = checkFilterLowPass->isChecked();
    strip->filterBaseline = checkFilterBaseline->isChecked();
    const ProtocolType type = studyProtocolType();
    // A treadmill strip reads speed 5.4 and incline 12 as "5.4 <unit> - 12.0%"; an ergometer strip
    // shows the workload and its unit; other types show none.
    if (type == ProtocolType::TREADMILL)
        strip->workload = QString::asprintf("%3.1f %s - %3.1f%%", static_cast<double>(eventSpeed),
                                            speedUnits.c_str(), static_cast<double>(eventIncline));
    else if (type == ProtocolType::ERGOMETER)
        strip->workload =
            QString::asprintf("%3.1f %s", static_cast<double>(eventWorkload), workloadUnits.c_str());
    else
        strip->workload.clear();
    QString failure;
    try {
        std::unique_ptr<QPrinter> defaultPrinter;
        // The window's printer when set; otherwise a high-resolution default printer that lives
        // only for this call.
        QPrinter* printer = stripPrinter;
        if (!printer) {
            defaultPrinter = std::make_unique<QPrinter>(QPrinter::HighResolution);
            printer = defaultPrinter.get();
        }
        if (strip->print(*printer))
            return true;
        // A printer that refuses the page and a thrown error both end in the same message.
        failure = tr("La impresora no aceptó la página.");
    } catch (const std::exception& e) {
        failure = QString::fromUtf8(e.what());
    }
    // Shown without a modal loop: the recording keeps going behind it.
    trace("Error de impresion: " + failure.toStdString());
    // One message box is kept and reused, so repeated failures do not stack windows.
    if (!stripError) {
        stripError = new QMessageBox(QMessageBox::Warning, windowTitle(), QString(), QMessageBox::Ok, this);
        stripError->setObjectName(QStringLiteral("stripError"));
    }
    stripError->setText(tr("No se pudo imprimir la tira de ECG:") + QLatin1Char('\n') + failure);
    stripError->open();
    return false;
}

TFormEventEditor* TFormSession::eventEditor()
{
    // The program's shared event editor is preferred; without it, the window makes its own once
    // and keeps it as a child.
    if (FormEventEditor)
        return FormEventEditor;
    if (!ownEventEditor)
        ownEventEditor = new TFormEventEditor(this);
    return ownEventEditor;
}

void TFormSession::markEvent(const QString& description, double start, double end, bool showInReport, int action)
{
    // Events are marked only while recording.
    if (!engine || !engine->isRecording())
        return;
    TFormEventEditor* editor = eventEditor();
    editor->description = description;
    editor->start = start;
    editor->end = end;
    editor->showInReport = showInReport;
    editor->action = action;
    editor->setActionVisible(true);
    // A cancelled dialog adds nothing and prints nothing.
    if (editor->exec() != QDialog::Accepted)
        return;
    // The recording may have ended while the dialog was open.
    if (!engine)
        return;
    // Action 0 only adds the event, action 1 only prints the strip, and any other value does both.
    if (editor->action != 1) {
        if (TErgoEventList* events = study ? study->getEventList() : nullptr) {
            try {
                editor->addEventTo(*events);
            } catch (const std::exception& e) {
                // The event stays in the list and is written with the study;
                // the recording goes on.
                trace(std::string("Error al guardar el evento: ") + e.what());
                QMessageBox::warning(this, windowTitle(),
                                     tr("No se pudo guardar el evento:") + QLatin1Char('\n') +
                                         QString::fromStdString(userErrorText(e)));
            }
        }
    }
    // The workload of the current stage goes with the strip.
    if (editor->action != 0) {
        if (!strip || !strip->hasStripView())
            createStripView();
        if (TErgoProtocolStage* stage = engine->getCurrentStage())
            takeEventWorkload(*stage);
        // The strip shows the stretch the operator marked, whatever start
        // was typed in the dialog.
        stripStart = std::max(0.0, start * TFormEventEditor::secondsPerDay);
        strip->description = editor->description;
        printStrip();
    }
}

void TFormSession::markEventOver(TSignalMonitorDisplay* display)
{
    if (!display || !study || !study->getSignal())
        return;
    // The mark spans what the monitor shows, ending at the signal's current length: 12 s recorded
    // with a 5 s view gives 7 to 12 s.
    const double length = study->getSignal()->getDuration();
    // Early in a recording the span reaches before its start.
    const double from = std::max(0.0, length - display->getViewTime());
    // Sent as fractions of a day, shown in the report and with action 0 as the starting choice.
    markEvent(QString(), from / TFormEventEditor::secondsPerDay, length / TFormEventEditor::secondsPerDay, true, 0);
}

void TFormSession::ecgDisplay1DblClick()
{
    // Marks the stretch the first monitor shows; the second handler uses the second monitor.
    markEventOver(ecgDisplays[0]);
}

void TFormSession::ecgDisplay2DblClick()
{
    markEventOver(ecgDisplays[1]);
}

void TFormSession::askBloodPressure()
{
    // At most one prompt: a new one first cancels (a zero pair) the open one.
    if (FrameSetBloodPressure1->isVisible())
        FrameSetBloodPressure1->btCancelarClick();
    // The fields start empty, and the frame is labelled with the stage shown in the command panel.
    FrameSetBloodPressure1->edPAS->clear();
    FrameSetBloodPressure1->edPAD->clear();
    FrameSetBloodPressure1->edComment->clear();
    FrameSetBloodPressure1->lblStage->setText(lbStage->text());
    FrameSetBloodPressure1->show();
    FrameSetBloodPressure1->edPAS->setFocus();
}

void TFormSession::bbPressureClick()
{
    // A pressure given after the recording ended is dropped.
    if (!engine || !engine->isRecording())
        return;
    // Stored at the protocol clock's seconds, read off its label: "03:15" gives 195.
    engine->addBloodPressure(FrameSetBloodPressure1->getSystolic(), FrameSetBloodPressure1->getDiastolic(),
                             minutesAndSeconds(lbProtocolTimer->text()));
}

bool TFormSession::isStageTimerRunning() const
{
    // The stage clock counts as running when its label is not "00:00"; unreadable text counts as
    // stopped.
    return minutesAndSeconds(lbStageTimer->text()) != 0;
}

void TFormSession::leaveStage(bool toRecovery)
{
    // Only a stage whose clock is running can be left.
    if (!engine || !isStageTimerRunning())
        return;
    // The stage left early still gets its pressure: asked when it takes one
    // and none was given yet, a zero pair when it takes none and more than
    // 20 s were left (the prompt near its end never came).
    if (TErgoProtocolStage* stage = engine->getCurrentStage()) {
        // Ramp mode counts the elapsed time of the phase, other modes that of the stage. Example:
        // a 180 s stage that takes no pressure, left at 100 s, leaves 80 s, which is over 20, so a
        // zero pair is stored; left at 170 s, the prompt already came and nothing is added.
        const bool ramp = protocol.getMode() == ProtocolMode::RAMP;
        const int e = ramp ? engine->getPhaseElapsed() : wholeSeconds(engine->getStageElapsed());
        const int D = wholeSeconds(stage->getDuration());
        const bool T = stage->getTakeBP();
        if (engine->isBloodPressurePending() && T)
            askBloodPressure();
        else if (!ramp && !T && D - e > 20)
            engine->addBloodPressureNow(0.0, 0.0);
    }
    if (toRecovery)
        engine->startRecovery();
    else
        engine->nextStage();
    // An open pressure prompt takes the focus after the change, so the value can be typed at once.
    if (FrameSetBloodPressure1->isVisible())
        FrameSetBloodPressure1->edPAS->setFocus();
}

void TFormSession::btNextStageClick()
{
    leaveStage(false);
}

void TFormSession::btRecoveryClick()
{
    leaveStage(true);
}

void TFormSession::sbSpeedClick()
{
    // Pausing the controller holds the treadmill's changes; the engine keeps recording.
    if (engine)
        engine->setControllerPaused(sbSpeed->isChecked());
    lbSpeed->setVisible(!sbSpeed->isChecked() && !lbSpeed->isHidden());
}

void TFormSession::ActionCommentUpdateExecute()
{
    if (!engine || !engine->isRecording())
        return;
    // The memo is written to the engine's current stage, and the document is marked unmodified.
    if (TErgoProtocolStage* stage = engine->getCurrentStage())
        stage->setComment(memoComment->toPlainText().toStdString());
    memoComment->document()->setModified(false);
}

void TFormSession::bloodPressurePrompt()
{
    // Runs on each data tick while recording.
    TErgoProtocolStage* stage = engine->getCurrentStage();
    if (!stage)
        return;
    const bool ramp = protocol.getMode() == ProtocolMode::RAMP;
    const int e = ramp ? engine->getPhaseElapsed() : wholeSeconds(engine->getStageElapsed());
    const int D = wholeSeconds(stage->getDuration());
    const bool T = stage->getTakeBP();
    // In ramp mode the prompt comes as soon as the exercise phase begins with a pressure pending.
    if (ramp && stage->getPhase() == StagePhase::EXERCISE && engine->isBloodPressurePending()) {
        engine->setBloodPressurePending(false);
        if (T)
            askBloodPressure();
    }
    // In any mode the pending pressure is due in a stage's last 20 s: with a 180 s stage, at 160 s
    // elapsed. Pending is cleared, so it is asked once, and a stage that takes no pressure gets a
    // zero pair.
    if (engine->isBloodPressurePending() && D - e <= 20) {
        engine->setBloodPressurePending(false);
        if (T)
            askBloodPressure();
        else
            engine->addBloodPressureNow(0.0, 0.0);
    }
}

// ---------------------------------------------------------------- ending

void TFormSession::btEndClick()
{
    trace("fSession.protocolEnd");
    // close reaches closeEvent, where formClose asks before ending.
    close();
}

void TFormSession::keyPressEvent(QKeyEvent* event)
{
    QWidget* focused = QApplication::focusWidget();
    // A tab stop is a focused widget other than the window that takes tab focus, leaving out the
    // two scale boxes.
    const bool tabStop = focused && focused != this && (focused->focusPolicy() & Qt::TabFocus) &&
                         focused != cbScale && focused != cbTimeScale;
    const QString text = event->text();
    const bool isEsc = event->key() == Qt::Key_Escape;
    const bool isN = text.compare("n", Qt::CaseInsensitive) == 0;
    const bool isR = text.compare("r", Qt::CaseInsensitive) == 0;
    // Any other key goes to QDialog as usual.
    if (!isEsc && !isN && !isR) {
        QDialog::keyPressEvent(event);
        return;
    }
    // A control that takes the keyboard keeps its keys; otherwise the keys
    // are the window's, consumed whether or not their button is enabled.
    // Esc never closes the window directly: it ends the recording through
    // btEnd, which asks first in manual mode.
    event->accept();
    if (tabStop && !(isEsc && (focused == cbScale || focused == cbTimeScale)))
        return;
    if (isEsc && btEnd->isEnabled())
        btEndClick();
    else if (isN && btNextStage->isEnabled())
        btNextStageClick();
    else if (isR && btRecovery->isEnabled())
        btRecoveryClick();
}

void TFormSession::reject()
{
    // Escape through QDialog also goes through close and formClose, never straight to reject's
    // result.
    close();
}

bool TFormSession::formClose()
{
    trace("fSession.OnClose");
    auto& services = DialogServices::instance();
    bool closeNow = true;
    // Only a running recording asks and ends its protocol.
    if (engine && engine->isRecording()) {
        TErgoProtocolStage* stage = engine->getCurrentStage();
        const bool takeBP = stage && stage->getTakeBP();
        // A pressure prompt still pending is dropped at the end when the stage takes one.
        if (engine->isBloodPressurePending() && takeBP)
            engine->setBloodPressurePending(false);
        bool yes = true;
        // Automatic mode ends without asking, since it gets here by itself after the last group.
        if (!rbtAutomatic->isChecked())
            yes = QMessageBox::question(this, tr("Atención"), tr("¿Desea finalizar el estudio?"),
                                        QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
        if (yes && engine) {
            // A stage that takes no pressure gets its zero pair before the protocol ends.
            if (!takeBP)
                engine->addBloodPressureNow(0.0, 0.0);
            engine->endProtocol();
            // -1 tells the caller that a recording was made and ended.
            setActiveGroup(-1);
            trace("Finaliza la adquisición del estudio");
        } else {
            trace("Se cancela la finalización del estudio");
            // Answering No keeps the window open, and the recording goes on.
            closeNow = false;
        }
    } else {
        // A recording that its engine already ended (its protocol ran out)
        // is still a recording: the study must be kept, not deleted.
        setActiveGroup(recordingStarted ? -1 : 0);
    }
    // The lead-placement window goes, whether or not the session closes.
    if (services.hideLeadPlacement)
        services.hideLeadPlacement();
    return closeNow;
}

void TFormSession::closeEvent(QCloseEvent* event)
{
    // While done runs, a close arriving again (such as the engine's protocol end) is ignored, and
    // a refused formClose keeps the window open.
    if (closing || !formClose()) {
        event->ignore();
        return;
    }
    closing = true;
    event->accept();
    // The dialog always ends as Accepted; the outcome is in activeGroup.
    QDialog::done(QDialog::Accepted);
    closing = false;
}
