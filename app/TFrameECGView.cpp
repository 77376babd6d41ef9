// Before any Qt header: the filter chain names a member "signals", which Qt
// defines as a keyword.
#include "signal/TECGFilter.h"

#include "app/TFrameECGView.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalBlocker>
#include <QTime>
#include <QToolButton>

#include <cmath>
#include <cstdio>

#include "app/StudyOpening.h"
#include "app/TFormStudy.h"
#include "dialogs/TFormEventEditor.h"
#include "dialogs/UiSupport.h"
#include "analysis/TBeatClass.h"
#include "analysis/TValueArray.h"
#include "platform/CNumber.h"
#include "platform/StorageError.h"
#include "signal/TBeat.h"
#include "signal/TChannel.h"
#include "study/FolderLock.h"
#include "study/TErgoEventList.h"
#include "study/TErgoProtocol.h"
#include "study/TErgoProtocolStage.h"
#include "study/TErgoReportData.h"
#include "study/TErgoResultSet.h"
#include "study/TErgoStudy.h"
#include "study/TRawFileBeatClassification.h"
#include "study/TRawFileBeatList.h"
#include "study/TRawFileSignal.h"
#include "study/TVclErgoDatabase.h"

namespace {

// Registers the "ecg" view during static initialisation; unlike the data view, it passes the study
// window as the owner.
const bool registered = TFormStudy::addView(
    "ecg", [](TFormStudy* window, TErgoStudy* study) { return new TFrameECGView(window, study); });

// Without a database, the result is an empty string.
std::string configString(const std::string& key)
{
    std::string value;
    if (ergoDatabase)
        ergoDatabase->getConfigString(key, value);
    return value;
}

// Without a database, the result is false.
bool configBool(const std::string& key)
{
    bool value = false;
    if (ergoDatabase)
        ergoDatabase->getConfigBool(key, value);
    return value;
}

// "%2.2i:%2.2i" of whole minutes and seconds, truncated toward zero.
QString minutesSeconds(double seconds)
{
    // Truncates toward zero: 125.9 s becomes 125 s, shown as "02:05".
    const int whole = static_cast<int>(seconds);
    char text[32];
    std::snprintf(text, sizeof text, "%2.2i:%2.2i", whole / 60, whole % 60);
    return QString::fromLatin1(text);
}

// Creates a checkable, text-only tool button; its checked state is what the click handlers read.
QToolButton* toggleButton(QWidget* parent, const char* name, const QString& text, const QString& hint)
{
    auto* button = new QToolButton(parent);
    button->setObjectName(name);
    button->setText(text);
    button->setToolTip(hint);
    button->setCheckable(true);
    button->setToolButtonStyle(Qt::ToolButtonTextOnly);
    return button;
}

}  // namespace

// Each name is looked up in the signal by the constructor. Position 12 is the CM5 lead, whose
// check box depends on configuration.
const char* const TFrameECGView::leadNames[leadCount] = {"I",  "II", "III", "aVR", "aVL", "aVF", "V1",
                                                          "V2", "V3", "V4",  "V5",  "V6",  "CM5"};

// ---- adapters ----

TFrameECGView::TPacemakerAdapter::TPacemakerAdapter(TErgoStudy* study)
{
    // pulses stays null when the study has no result set or the result is not a TValueArray; the
    // count is then 0 and every time is 0.
    if (study && study->getResultSet())
        pulses = dynamic_cast<TValueArray*>(study->getResultSet()->getResult("PACEMAKER_PULSES"));
}

int TFrameECGView::TPacemakerAdapter::getCount()
{
    return pulses ? pulses->getCount() : 0;
}

double TFrameECGView::TPacemakerAdapter::getTime(int index)
{
    return pulses ? pulses->getValue(static_cast<std::uint32_t>(index)) : 0.0;
}

bool TFrameECGView::TClippingAdapter::findClipping(int channel, int from, int to, int& start, int& end)
{
    // Returns false for a missing signal or a channel outside the signal. Otherwise it asks the
    // channel for the stretch between from and to whose samples fall outside the range from -level
    // to level.
    if (!signal || channel < 0 || channel >= signal->getChannelCount())
        return false;
    return signal->getChannel(channel)->findOutOfRange(from, to, -level, level, &start, &end);
}

// ---- construction ----

TFrameECGView::TFrameECGView(QWidget* owner, TErgoStudy* study) : TFrameStudyView(owner, study)
{
    setObjectName("FrameECGView");
    // The controls must exist before the tooltips, check states and lead tags set below.
    buildControls();

    const std::string notchType = configString("filter/lineNotchType");
    checkFilterLineNotch->setToolTip(tr("Filtro Notch de línea ") + QString::fromStdString(notchType));
    // Without a protocol, or with any type other than treadmill, the ergometer low-pass key is
    // used.
    const bool treadmill = study->getProtocol() && study->getProtocol()->getType() == ProtocolType::TREADMILL;
    const std::string lowpassType =
        configString(treadmill ? "filter/lowPassTypeTreadmill" : "filter/lowPassTypeErgometer");
    checkFilterLowPass->setToolTip(tr("Filtro de ruido muscular ") + QString::fromStdString(lowpassType));

    TSignal* signal = study->getSignal();
    // The filter chain works on the study's signal and beat list. The view owns the chain, and the
    // strips later show its output.
    filter = std::make_unique<TECGFilter>(signal, study->getBeatList());
    // An empty configured type leaves the chain's own setting unchanged.
    if (!notchType.empty())
        filter->setNotchType(notchType);
    if (!lowpassType.empty())
        filter->setLowpassType(lowpassType);

    // The pacemaker state is read once and applied to both the button and every strip's adapter.
    const bool pacemakerOn = pacemakerState();
    checkPacemaker->setChecked(pacemakerOn);

    for (int k = 0; k < stripCount; ++k) {
        auto* strip = new TLinearEcgDisplay(this);
        strip->setObjectName(QString("ecgDisplay%1").arg(k));
        strips[static_cast<std::size_t>(k)] = strip;
        // The view filters each strip's events so that double-clicks reach eventFilter.
        strip->installEventFilter(this);
        connect(strip, &TLinearEcgDisplay::OnScrollChange, this, [this, strip] { ecgDisplay0ScrollChange(strip); });
        // A click on a beat selects it in every strip and shows it in the
        // beat-data view.
        connect(strip, &TLinearEcgDisplay::OnSelectBeat, this, [this, strip] { ecgDisplay0SelectBeat(strip); });

        // Every channel starts hidden; cbChannelsChange then shows three leads per strip.
        for (int c = 0; c < TEcgDisplayControl::maxChannels; ++c)
            strip->setVisibleChannel(c, false);
        strip->setBeatList(study->getBeatList());
        strip->setBeatClassification(study->getBeatClassification());
        // Each strip gets its own pacemaker adapter. The view owns the adapters, which are
        // destroyed after the strips that point to them.
        pacemakers.push_back(std::make_unique<TPacemakerAdapter>(study));
        pacemakers.back()->setVisible(pacemakerOn);
        strip->setPacemakerPulses(pacemakers.back().get());
        strip->mouseMode = 1;
        strip->setViewTime(5.0);
        // Only signals with a resolution of 12 or more get a clipping finder; strips of other
        // signals have none.
        if (signal && signal->getResolution() >= 12) {
            clippings.push_back(std::make_unique<TClippingAdapter>(signal, clippingLevel));
            strip->setClippingFinder(clippings.back().get());
        }
    }

    // These unit strings are read again each time the stage panel is filled.
    speedUnits = configString("workingUnits/treadmillSpeed");
    inclineUnits = configString("workingUnits/treadmillIncline");
    workloadUnits = configString("workingUnits/ergometerWorkload");
    showCM5 = configBool("show/CM5");
    checkLeads[12]->setVisible(showCM5);

    // Colours are applied only after every strip exists, since each colour is set on each strip.
    applyColours();

    for (int i = 0; i < leadCount; ++i) {
        TChannel* channel = signal ? signal->findChannel(leadNames[i]) : nullptr;
        // A lead the recording lacks is simply not drawn.
        leadChannels[i] = channel ? channel->getIndex() : -1;
        checkLeads[static_cast<std::size_t>(i)]->setProperty("tag", leadChannels[i]);
    }

    // setCurrentIndex does not emit activated, because Qt sends that signal only for user choices.
    // The handler is therefore called directly.
    cbChannels->setCurrentIndex(6);
    cbChannelsChange();
    {
        // The blockers set the initial texts without running cbScaleChange or cbTimeScaleChange,
        // so the strips' units are not changed here.
        const QSignalBlocker scaleBlock(cbScale);
        const QSignalBlocker timeBlock(cbTimeScale);
        cbScale->setCurrentText("10");
        cbTimeScale->setCurrentText("25");
    }

    // The stage panel and its stage and event buttons start hidden.
    panelStageInfo->hide();
    sbStageInfo->hide();
    Button1->hide();
    btPreviousStage->hide();
    btNextStage->hide();

    for (TLinearEcgDisplay* strip : strips)
        strip->setContextMenuPolicy(Qt::NoContextMenu);

    // The field shows the axis stored in the signal. Saving stays disabled until the user edits
    // it.
    edHeartAxis->setText(QString::fromStdString(signal ? signal->getHeartAxis() : std::string()));
    btSaveElec->setEnabled(false);
    sbStageInfo->setText(tr("Eje eléctrico"));
    sbStageInfo->setChecked(false);
}

TFrameECGView::~TFrameECGView()
{
    // The strips go before the chain and adapters they point into.
    for (TLinearEcgDisplay*& strip : strips) {
        // Each strip is deleted explicitly and its slot set to null, so the array holds no
        // dangling pointer while the other members are destroyed.
        delete strip;
        strip = nullptr;
    }
    filter.reset();
}

void TFrameECGView::buildControls()
{
    // Panel1 is the top bar; resizeEvent sets its height from the bar's size hint.
    Panel1 = new QWidget(this);
    Panel1->setObjectName("Panel1");
    auto* bar = new QHBoxLayout(Panel1);
    bar->setContentsMargins(4, 2, 4, 2);
    bar->setSpacing(6);

    cbScale = new QComboBox(Panel1);
    cbScale->setObjectName("cbScale");
    // Amplitude choices in mm/mV; cbScaleChange turns the chosen one into the strips' height unit.
    cbScale->addItems({"5", "10", "15", "20"});
    cbScale->setToolTip(tr("Amplitud (mm/mV)"));
    cbTimeScale = new QComboBox(Panel1);
    cbTimeScale->setObjectName("cbTimeScale");
    // Speed choices in mm/s; cbTimeScaleChange turns the chosen one into the strips' width unit.
    cbTimeScale->addItems({"12.5", "25", "50"});
    cbTimeScale->setToolTip(tr("Velocidad (mm/seg)"));
    bar->addWidget(cbScale);
    bar->addWidget(new QLabel("mm/mV", Panel1));
    bar->addWidget(cbTimeScale);
    bar->addWidget(new QLabel("mm/s", Panel1));
    connect(cbScale, &QComboBox::currentTextChanged, this, [this] { cbScaleChange(); });
    connect(cbTimeScale, &QComboBox::currentTextChanged, this, [this] { cbTimeScaleChange(); });

    checkFilterLineNotch = toggleButton(Panel1, "checkFilterLineNotch", tr("Notch"), tr("Filtro notch de línea"));
    checkFilterLowPass = toggleButton(Panel1, "checkFilterLowPass", tr("Pasa bajo"), tr("Filtro pasa bajo"));
    checkFilterBaseline =
        toggleButton(Panel1, "checkFilterBaseline", tr("Línea de base"), tr("Filtro de línea de base"));
    for (QToolButton* b : {checkFilterLineNotch, checkFilterLowPass, checkFilterBaseline}) {
        bar->addWidget(b);
        // A filter toggle logs the click, then rebuilds the whole chain from all three buttons'
        // states.
        connect(b, &QToolButton::clicked, this, [this, b] {
            traceClick("frECGView", b->objectName());
            rebuildFilters();
        });
    }
    sbCalibrators = toggleButton(Panel1, "sbCalibrators", tr("Referencia"), tr("Referencia"));
    sbCalibrators->setChecked(true);
    bar->addWidget(sbCalibrators);
    connect(sbCalibrators, &QToolButton::clicked, this, [this] { sbCalibratorsClick(); });

    // Machinery this build keeps hidden.
    sbAnnotations = toggleButton(Panel1, "sbAnnotations", tr("Anotaciones"), tr("Anotaciones"));
    sbAnnotations->hide();
    connect(sbAnnotations, &QToolButton::clicked, this, [this] { checkAnnotationsClick(); });
    btChannels = toggleButton(Panel1, "btChannels", tr("Ver canales ..."), tr("Ver canales ..."));
    btChannels->hide();
    // The lead panel follows the button's state and takes focus when it appears.
    connect(btChannels, &QToolButton::clicked, this, [this] {
        panelLeads->setVisible(btChannels->isChecked());
        if (panelLeads->isVisible())
            panelLeads->setFocus();
    });
    edJumpToTime = new QLineEdit(Panel1);
    edJumpToTime->setObjectName("edJumpToTime");
    // The mask accepts digits only, in three pairs; btJumpToTimeClick reads them back.
    edJumpToTime->setInputMask("99:99:99");
    edJumpToTime->hide();
    btJumpToTime = new QPushButton("->", Panel1);
    btJumpToTime->setObjectName("btJumpToTime");
    btJumpToTime->hide();
    connect(btJumpToTime, &QPushButton::clicked, this, [this] { btJumpToTimeClick(); });
    connect(edJumpToTime, &QLineEdit::returnPressed, this, [this] { btJumpToTimeClick(); });
    checkPacemaker = toggleButton(Panel1, "checkPacemaker", tr("Marcapasos"), tr("Visualización de Marcapasos"));
    checkPacemaker->hide();
    connect(checkPacemaker, &QToolButton::clicked, this, [this] { checkPacemakerClick(); });
    sbStageInfo = toggleButton(Panel1, "sbStageInfo", tr("Datos etapa"), tr("Datos etapa"));
    // resizeEvent ignores its argument. It is called here to fit the strips beside the panel's new
    // width, or across the freed space.
    connect(sbStageInfo, &QToolButton::clicked, this, [this] {
        panelStageInfo->setVisible(sbStageInfo->isChecked());
        resizeEvent(nullptr);
    });
    btPreviousStage = new QPushButton("<<", Panel1);
    btPreviousStage->setObjectName("btPreviousStage");
    btPreviousStage->setToolTip(tr("Etapa anterior"));
    connect(btPreviousStage, &QPushButton::clicked, this, [this] { btPreviousStageClick(); });
    btNextStage = new QPushButton(">>", Panel1);
    btNextStage->setObjectName("btNextStage");
    btNextStage->setToolTip(tr("Próxima etapa"));
    connect(btNextStage, &QPushButton::clicked, this, [this] { btNextStageClick(); });
    Button1 = new QPushButton(tr("Evento..."), Panel1);
    Button1->setObjectName("Button1");
    connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
    // Hidden widgets are still added to the bar, so showing one later places it in order.
    for (QWidget* w : {static_cast<QWidget*>(sbAnnotations), static_cast<QWidget*>(btChannels),
                       static_cast<QWidget*>(edJumpToTime), static_cast<QWidget*>(btJumpToTime),
                       static_cast<QWidget*>(checkPacemaker), static_cast<QWidget*>(sbStageInfo),
                       static_cast<QWidget*>(btPreviousStage), static_cast<QWidget*>(btNextStage),
                       static_cast<QWidget*>(Button1)})
        bar->addWidget(w);
    bar->addStretch(1);

    // The lead chooser.
    panelLeads = new QWidget(this);
    panelLeads->setObjectName("panelLeads");
    panelLeads->setAutoFillBackground(true);
    auto* leads = new QGridLayout(panelLeads);
    cbChannels = new QComboBox(panelLeads);
    cbChannels->setObjectName("cbChannels");
    cbChannels->addItems({"I, II, III", "aVR, aVL, aVF", "V1, V2, V3", "V4, V5, V6", "I, II, III, aVR, aVL, aVF",
                          "V1, V2, V3, V4, V5, V6 ", tr("Todos")});
    // Item positions matter: the constructor selects index 6.
    connect(cbChannels, &QComboBox::activated, this, [this] { cbChannelsChange(); });
    leads->addWidget(cbChannels, 0, 0, 1, 4);
    static const char* const boxNames[leadCount] = {
        "checkLeadI",  "checkLeadII", "checkLeadIII", "checkLeadaVR", "checkLeadaVL", "checkLeadaVF", "checkLeadV1",
        "checkLeadV2", "checkLeadV3", "checkLeadV4",  "checkLeadV5",  "checkLeadV6",  "checkLeadCM5"};
    for (int i = 0; i < leadCount; ++i) {
        auto* box = new QCheckBox(leadNames[i], panelLeads);
        box->setObjectName(boxNames[i]);
        checkLeads[static_cast<std::size_t>(i)] = box;
        // Four boxes per row below the combo box: aVF, at position 5, goes to row 2, column 1.
        leads->addWidget(box, 1 + i / 4, i % 4);
        connect(box, &QCheckBox::clicked, this, [this, box] { checkLeadClick(box); });
    }
    panelLeads->hide();

    // The stage panel, with its heart-axis editor.
    panelStageInfo = new QWidget(this);
    panelStageInfo->setObjectName("panelStageInfo");
    panelStageInfo->setAutoFillBackground(true);
    auto* stage = new QGridLayout(panelStageInfo);
    // Each call appends a caption and a "---" value label at the next free row and returns that
    // label through value.
    auto addRow = [&](const QString& caption, QLabel*& value, const char* name) {
        const int row = stage->rowCount();
        stage->addWidget(new QLabel(caption, panelStageInfo), row, 0);
        value = new QLabel("---", panelStageInfo);
        value->setObjectName(name);
        stage->addWidget(value, row, 1);
    };
    addRow(tr("Protocolo"), lbProtocol, "lbProtocol");
    addRow(tr("Etapa"), lbStage, "lbStage");
    addRow(tr("Velocidad"), lbSpeed, "lbSpeed");
    addRow(tr("Pendiente"), lbIncline, "lbIncline");
    addRow(tr("Carga"), lbWorkload, "lbWorkload");
    addRow(tr("Duración etapa"), lbStageDuration, "lbStageDuration");
    addRow(tr("Tiempo protocolo"), lbProtocolTimer, "lbProtocolTimer");
    addRow(tr("Tiempo etapa"), lbStageTimer, "lbStageTimer");
    addRow(tr("FC"), lbBPM, "lbBPM");
    addRow(tr("FC máx."), lbMaxBPM, "lbMaxBPM");
    addRow(tr("FC submáx."), lbSubMaxBPM, "lbSubMaxBPM");
    // The axis editor follows the value rows, and its save button sits one row lower.
    const int axisRow = stage->rowCount();
    stage->addWidget(new QLabel(tr("Eje Eléctrico:"), panelStageInfo), axisRow, 0);
    edHeartAxis = new QLineEdit(panelStageInfo);
    edHeartAxis->setObjectName("edHeartAxis");
    stage->addWidget(edHeartAxis, axisRow, 1);
    btSaveElec = new QPushButton(tr("Guardar"), panelStageInfo);
    btSaveElec->setObjectName("btSaveElec");
    stage->addWidget(btSaveElec, axisRow + 1, 1);
    // textEdited fires only for user typing, not for setText, so filling the field in the
    // constructor leaves saving disabled.
    connect(edHeartAxis, &QLineEdit::textEdited, this, [this] { btSaveElec->setEnabled(true); });
    connect(btSaveElec, &QPushButton::clicked, this, [this] { btSaveElecClick(); });

    // A fixed-size label that resizeEvent centres. rebuildFilters shows it during a rebuild.
    panelWaitMessage = new QLabel(tr("Espere..."), this);
    panelWaitMessage->setObjectName("panelWaitMessage");
    panelWaitMessage->setAlignment(Qt::AlignCenter);
    panelWaitMessage->setFrameShape(QFrame::Panel);
    panelWaitMessage->setAutoFillBackground(true);
    panelWaitMessage->resize(160, 48);
    panelWaitMessage->hide();

    // Beat editing: offered by the view, carried by no strip.
    PopupMenu1 = new QMenu(this);
    PopupMenu1->setObjectName("PopupMenu1");
    miReclassifyClass = PopupMenu1->addMenu(tr("Reclasificar grupo"));
    miReclassifyClass->setObjectName("miReclassifyClass");
    miReclassifyBeat = PopupMenu1->addMenu(tr("Reclasificar latido"));
    miReclassifyBeat->setObjectName("miReclassifyBeat");
    ActionDeleteBeat = PopupMenu1->addAction(tr("Falso latido"));
    ActionDeleteBeat->setObjectName("ActionDeleteBeat");
    ActionUndeleteBeat = PopupMenu1->addAction(tr("Recuperar latido"));
    ActionUndeleteBeat->setObjectName("ActionUndeleteBeat");
    // The entries are rebuilt every time the menu opens, so they reflect the beat selected at that
    // moment.
    connect(PopupMenu1, &QMenu::aboutToShow, this, [this] { popupMenu1Popup(); });
    connect(ActionDeleteBeat, &QAction::triggered, this, [this] { deleteBeat(); });
    connect(ActionUndeleteBeat, &QAction::triggered, this, [this] { undeleteBeat(); });
}

void TFrameECGView::applyColours()
{
    // Walks the basic type codes from 0 until a code has no label or the lookup throws.
    for (int code = 0;; ++code) {
        const char* label = nullptr;
        try {
            label = TBeatClassification::getBasicTypeLabel(code);
        } catch (const std::exception&) {
            break;
        }
        if (!label)
            break;
        // A type with no configured colour is skipped, and the text is read as an integer.
        const std::string text = configString(std::string("colorCode/") + label);
        if (text.empty())
            continue;
        for (TLinearEcgDisplay* strip : strips)
            strip->setColorCode(QString::fromUtf8(label), std::atoi(text.c_str()));
    }
    // Without a database, a configured group name or a matching group, only the per-type colours
    // apply.
    EcgColorData* group = ergoDatabase ? ergoDatabase->findColorGroup(configString("colorGroup/name")) : nullptr;
    if (!group)
        return;
    for (const std::vector<std::string>* list : {&group->colorBase, &group->colorPoint, &group->colorClass})
        for (const std::string& entry : *list) {
            // Entries take the form "name=value": "X=12" sets X to 12, "X" alone sets 0, and "=5"
            // is skipped because its name is empty.
            const std::size_t eq = entry.find('=');
            const std::string name = entry.substr(0, eq);
            if (name.empty())
                continue;
            const int value = eq == std::string::npos ? 0 : std::atoi(entry.c_str() + eq + 1);
            for (TLinearEcgDisplay* strip : strips)
                strip->setColorCode(QString::fromUtf8(name.c_str()), value);
        }
}

bool TFrameECGView::pacemakerState()
{
    // Risk factor 14 with state 0 means the pacemaker is shown. With 14 or fewer factors it is
    // off.
    const auto& factors = study->getRiskFactors();
    return factors.size() > 14 && factors[14].state == 0;
}

// ---- study view ----

void TFrameECGView::refresh()
{
    // Re-reads the stored state, applies it to the button and the adapters, and then redraws every
    // strip.
    const bool on = pacemakerState();
    checkPacemaker->setChecked(on);
    for (auto& pacemaker : pacemakers)
        pacemaker->setVisible(on);
    for (TLinearEcgDisplay* strip : strips)
        strip->updateGraphic();
}

namespace {

// The beat a strip shows for the chosen one: the beat itself when its leads
// were recording at its R wave, else the nearest beat of the stretch they
// recorded. False when that stretch holds no beat.
bool beatWithinRecording(TBeatList& list, TLinearEcgDisplay& strip, const TBeat& chosen, TBeat& shown)
{
    // A beat's position is its fused R time on lead 0.
    const auto r = [](const TBeat& beat) { return beat.getLeadValue(0, TBeat::FusedR); };
    double from = 0, to = 0;
    // A strip that reports no recorded span shows the chosen beat as it is.
    if (!strip.getRecordedSpan(from, to) || (r(chosen) >= from && r(chosen) < to)) {
        shown = chosen;
        return true;
    }
    bool found = false;
    if (r(chosen) < from) {
        // The loop steps past any beat found before the span's start. With a span from 100 to 200
        // and a chosen beat at 50, the first beat at or after 100, say at 103, is shown. If that
        // beat is at 210, there is no match.
        for (found = list.findBeatAfter(from, shown); found && r(shown) < from;)
            found = list.getNextBeat(shown.getIndex(), shown);
        return found && r(shown) < to;
    }
    // Mirrors the case above from the span's end: a beat chosen at 250 gives the last beat before
    // 200.
    for (found = list.findBeatBefore(to, shown); found && r(shown) >= to;)
        found = list.getPreviousBeat(shown.getIndex(), shown);
    return found && r(shown) >= from;
}

}  // namespace

void TFrameECGView::selectBeat(int index)
{
    TBeat beat;
    TRawFileBeatList* list = study->getBeatList();
    for (TLinearEcgDisplay* strip : strips) {
        // The list is checked for each strip, so a missing list or an unreadable index leaves
        // every strip as it was.
        if (!list || !list->getBeat(index, beat))
            continue;
        // A study recorded group by group carries each strip's leads over a
        // stretch of its own: a strip is never moved to where they are flat.
        TBeat shown;
        if (!beatWithinRecording(*list, *strip, beat, shown))
            continue;
        // The strips are told one by one; none is to pass its own beat on.
        const QSignalBlocker quiet(strip);
        strip->setSelectedBeatId(shown.getIndex());
        // Centred on the beat, but never past its leads' recording: a beat
        // near a group's end would leave half the strip flat.
        strip->placeAround(shown.getLeadValue(0, TBeat::FusedR));
    }
    // The index is stored even when no strip could show the beat.
    selectedBeat = index;
    // Chosen before the first layout: centred again once the strips have
    // their size (the first layout moves them to the recording's end).
    centredBeat = laidOut ? -1 : index;
}

void TFrameECGView::showFilteredSignal()
{
    // Gives every strip the filter chain's output while keeping the time each strip was centred
    // on.
    keepingPlace([this](TLinearEcgDisplay* strip) { strip->setSignal(filter->getOutput()); });
}

void TFrameECGView::keepingPlace(const std::function<void(TLinearEcgDisplay*)>& change)
{
    for (TLinearEcgDisplay* strip : strips) {
        // A strip without a signal has no place yet: its first signal opens
        // it where its leads were recorded.
        const bool placed = strip->getSignal() != nullptr;
        // The centre is taken before the change: a start of 10 s with a 5 s span gives 12.5 s.
        const double centre = strip->getStartTime() + 0.5 * strip->getSpan();
        change(strip);
        if (placed)
            strip->placeAround(centre);
    }
}

// ---- layout ----

void TFrameECGView::resizeEvent(QResizeEvent*)
{
    const int W = width();
    const int H = height();
    // T is the bar's height. S is the stage panel's width, or 0 when the panel is hidden.
    const int T = Panel1->sizeHint().height();
    Panel1->setGeometry(0, 0, W, T);
    const int S = panelStageInfo->isVisible() ? panelStageInfo->sizeHint().width() : 0;
    if (S > 0)
        panelStageInfo->setGeometry(W - S, T, S, H - T);
    panelLeads->move(4, T);
    panelLeads->resize(panelLeads->sizeHint());
    panelWaitMessage->move(W / 2 - panelWaitMessage->width() / 2, H / 2 - panelWaitMessage->height() / 2);

    // Strips fill two columns and two rows of the remaining area. With W 1000, S 200, H 600 and T
    // 40, each strip is 394 by 279 and placed at (2,41), (2,322), (406,41) or (406,322).
    const int w = (W - S) / 2;
    const int h = (H - T) / 2;
    const QPoint at[stripCount] = {{2, T + 1}, {2, h + T + 2}, {w + 6, T + 1}, {w + 6, h + T + 2}};
    for (int k = 0; k < stripCount; ++k) {
        TLinearEcgDisplay* strip = strips[static_cast<std::size_t>(k)];
        const double shownFrom = strip->getStartTime();
        // The max keeps sizes from going negative when the view is very small.
        strip->setGeometry(at[k].x(), at[k].y(), std::max(0, w - 6), std::max(0, h - 1));
        strip->setScrollBounds();
        // Recomputing the bounds moves a strip to the end of the recording;
        // a strip already laid out keeps the stretch the user was reading.
        if (laidOut)
            strip->setStartTime(shownFrom);
    }
    // The first layout with a real size happens only once; a beat chosen earlier is centred again
    // now.
    if (!laidOut && W > 0 && H > 0) {
        laidOut = true;
        if (centredBeat >= 0)
            selectBeat(centredBeat);
    }
    // Reapplies the annotation state and the pacemaker state, and redraws the strips.
    checkAnnotationsClick();
    refresh();
}

// ---- tool bar ----

void TFrameECGView::cbScaleChange()
{
    // The height unit is 10 divided by mm/mV: 20 gives 0.5. Text that does not parse gives 0 and
    // is ignored.
    const double v = cbScale->currentText().toDouble();
    if (v > 0)
        for (TLinearEcgDisplay* strip : strips)
            strip->setHeightUnit(10.0 / v);
}

void TFrameECGView::cbTimeScaleChange()
{
    // The width unit is 25 divided by mm/s: 50 gives 0.5 and 12.5 gives 2. Each strip keeps its
    // centre.
    const double v = cbTimeScale->currentText().toDouble();
    if (v > 0)
        keepingPlace([v](TLinearEcgDisplay* strip) { strip->setWidthUnit(25.0 / v); });
}

void TFrameECGView::rebuildFilters()
{
    panelWaitMessage->show();
    panelWaitMessage->raise();
    // Painted immediately because the rebuild runs in this call, without returning to the event
    // loop.
    panelWaitMessage->repaint();
    // The panel goes however the rebuild ends.
    struct HideOnExit {
        QWidget* panel;
        ~HideOnExit() { panel->hide(); }
    } hide{panelWaitMessage};
    WaitCursor wait;
    try {
        filter->setFilters(checkFilterLineNotch->isChecked(), checkFilterLowPass->isChecked(),
                           checkFilterBaseline->isChecked());
    } catch (const std::exception& e) {
        // A std::exception is shown to the user, and the strips are still given the chain's
        // output.
        QMessageBox::warning(this, tr("Atención"), QString::fromStdString(userErrorText(e)));
    }
    showFilteredSignal();
}

void TFrameECGView::sbCalibratorsClick()
{
    for (TLinearEcgDisplay* strip : strips)
        strip->setShowCalibrator(sbCalibrators->isChecked());
}

void TFrameECGView::checkAnnotationsClick()
{
    for (TLinearEcgDisplay* strip : strips)
        strip->setShowAnnotations(sbAnnotations->isChecked());
}

void TFrameECGView::cbChannelsChange()
{
    for (int k = 0; k < stripCount; ++k) {
        TLinearEcgDisplay* strip = strips[static_cast<std::size_t>(k)];
        for (int i = 0; i < leadCount; ++i)
            if (leadChannels[i] >= 0)
                strip->setVisibleChannel(leadChannels[i], false);
        for (int i = 3 * k; i < 3 * k + 3; ++i)
            if (leadChannels[i] >= 0)
                strip->setVisibleChannel(leadChannels[i], true);
    }
}

void TFrameECGView::checkLeadClick(QCheckBox* box)
{
    const int channel = box->property("tag").toInt();
    // A tag of -1 marks a lead the recording lacks, so the click changes nothing.
    if (channel < 0)
        return;
    for (TLinearEcgDisplay* strip : strips)
        strip->setVisibleChannel(channel, box->isChecked());
}

void TFrameECGView::btJumpToTimeClick()
{
    // The mask keeps the separators or not depending on how the text came
    // in: the six digits decide.
    QString digits = edJumpToTime->text();
    // "12:34:56" becomes "123456", which is 45296 seconds.
    digits.remove(QRegularExpression("[^0-9]"));
    // Any count of digits other than six, or an impossible time such as "256000", gives an invalid
    // time and a warning.
    const QTime time = digits.size() == 6 ? QTime::fromString(digits, "hhmmss") : QTime();
    if (!time.isValid()) {
        QMessageBox::warning(this, tr("Atención"), tr("La hora ingresada no es válida"));
        edJumpToTime->setFocus();
        return;
    }
    const double seconds = time.msecsSinceStartOfDay() / 1000.0;
    // Every strip starts at the same second from the recording's start.
    for (TLinearEcgDisplay* strip : strips)
        strip->setStartTime(seconds);
}

// ---- strips ----

bool TFrameECGView::eventFilter(QObject* watched, QEvent* event)
{
    // A double-click on any strip is reported, and the event still goes on to the base class.
    if (event->type() == QEvent::MouseButtonDblClick)
        for (TLinearEcgDisplay* strip : strips)
            if (watched == strip) {
                ecgDisplay0DblClick();
                break;
            }
    return TFrameStudyView::eventFilter(watched, event);
}

int TFrameECGView::stripsSelectedBeat() const
{
    // Returns the last strip's selection, or selectedBeat when there are no strips.
    int beat = selectedBeat;
    for (TLinearEcgDisplay* strip : strips)
        beat = strip->getSelectedBeatId();
    return beat;
}

void TFrameECGView::ecgDisplay0ScrollChange(TLinearEcgDisplay*)
{
    // Whichever strip scrolled, the report stores the fourth strip's start time with two decimals.
    if (TErgoReportData* report = study->getReportData())
        report->setOption("ecgStripStartTime", formatCNumber("%.2f", strips[3]->getStartTime()));
}

void TFrameECGView::ecgDisplay0DblClick()
{
    // The selection is taken from the strips before the double-click is reported.
    selectedBeat = stripsSelectedBeat();
    emit OnBeatDoubleClick(this);
}

void TFrameECGView::Button1Click()
{
    // An existing shared editor is reused; otherwise a local one is created and destroyed when
    // this method returns.
    TFormEventEditor* editor = FormEventEditor;
    std::unique_ptr<TFormEventEditor> own;
    if (!editor) {
        own = std::make_unique<TFormEventEditor>(this);
        editor = own.get();
    }
    // The strips' clock starts at the recording's start: their times are
    // the times of day the editor shows. The last strip's values decide.
    double from = 0, to = 0;
    for (TLinearEcgDisplay* strip : strips) {
        from = strip->getStartTime();
        to = strip->getStartTime() + strip->getSpan();
    }
    editor->description.clear();
    // Seconds become a day fraction.
    editor->start = from / TFormEventEditor::secondsPerDay;
    editor->end = to / TFormEventEditor::secondsPerDay;
    editor->showInReport = true;
    editor->setActionVisible(false);
    if (editor->exec() != QDialog::Accepted)
        return;
    TErgoEventList* events = study->getEventList();
    // Without an event list, nothing is saved and OnEventAdded is not emitted.
    if (!events)
        return;
    try {
        // A failure to save warns the user, but OnEventAdded is still emitted.
        editor->addEventTo(*events);
    } catch (const std::exception& e) {
        QMessageBox::warning(this, tr("Atención"),
                             tr("No se pudo guardar el evento:") + QLatin1Char('\n') +
                                 QString::fromStdString(userErrorText(e)));
    }
    emit OnEventAdded(this);
}

void TFrameECGView::ecgDisplay0SelectBeat(TLinearEcgDisplay* source)
{
    // The strip clicked decides; the others follow, so that the last strip
    // never answers with a stale selection.
    const int beat = source ? source->getSelectedBeatId() : stripsSelectedBeat();
    for (TLinearEcgDisplay* strip : strips)
        if (strip != source && strip->getSelectedBeatId() != beat)
            strip->setSelectedBeatId(beat);
    selectedBeat = beat;
    updateStagePanel();
    emit OnBeatSelected(this);
}

// ---- stages ----

void TFrameECGView::btPreviousStageClick()
{
    moveToStage(-1);
}

void TFrameECGView::btNextStageClick()
{
    moveToStage(+1);
}

void TFrameECGView::moveToStage(int step)
{
    TBeat beat;
    TErgoProtocol* protocol = study->getProtocol();
    // Requires a selected beat that can be read and a protocol.
    if (selectedBeat < 0 || !protocol || !study->getBeatList()->getBeat(selectedBeat, beat))
        return;
    const int n = protocol->getStageIndexAt(beat.getTime());
    const int target = n + step;
    // Moving back from the first stage or forward from the last does nothing. With 5 stages,
    // moving forward from stage 4 (counted from 0) returns.
    if ((step < 0 && n <= 0) || (step > 0 && n >= protocol->getStageCount() - 1) || target < 0)
        return;
    // Every strip starts at the target stage, and the first beat after that stage's start is
    // selected when one exists.
    const double t = protocol->getStageStartTime(target);
    TBeat after;
    const bool found = study->getBeatList()->findBeatAfter(t, after);
    for (TLinearEcgDisplay* strip : strips) {
        strip->setStartTime(t);
        if (found)
            strip->setSelectedBeatId(after.getIndex());
    }
}

void TFrameECGView::updateStagePanel()
{
    TErgoProtocol* protocol = study->getProtocol();
    if (!protocol)
        return;
    lbProtocol->setText(QString::fromStdString(protocol->getName()));
    // A missing or empty result is shown as 0.
    auto resultValue = [&](const char* key) {
        auto* values = study->getResultSet() ? dynamic_cast<TValueArray*>(study->getResultSet()->getResult(key))
                                             : nullptr;
        return values && values->getCount() > 0 ? static_cast<int>(values->getValue(0)) : 0;
    };
    lbMaxBPM->setText(QString::number(resultValue("PREDICTED_MAX_BPM")));
    lbSubMaxBPM->setText(QString::number(resultValue("PREDICTED_SUBMAX_BPM")));

    TBeat beat;
    if (selectedBeat < 0 || !study->getBeatList()->getBeat(selectedBeat, beat))
        return;
    const int n = protocol->getStageIndexAt(beat.getTime());
    if (n < 0)
        return;
    const TErgoProtocolStage& stage = protocol->getStage(n);
    const int rest = protocol->countStagesOfPhase(StagePhase::REST);
    const int exercise = protocol->countStagesOfPhase(StagePhase::EXERCISE);
    // Stages are numbered within their phase. With 2 rest and 5 exercise stages, index 4 is "3º
    // Esfuerzo" and index 8 is "2º Recuperación".
    int number = n + 1;
    QString name = tr("Reposo");
    if (stage.getPhase() == StagePhase::EXERCISE) {
        number = n + 1 - rest;
        name = tr("Esfuerzo");
    } else if (stage.getPhase() == StagePhase::RECOVERY) {
        number = n + 1 - rest - exercise;
        name = tr("Recuperación");
    }
    lbStage->setText(QString("%1º %2").arg(number).arg(name));
    auto parameter = [&](const char* key, const std::string& units) {
        char text[64];
        // One decimal, followed by the configured units.
        std::snprintf(text, sizeof text, "%.1f %s", stage.getParameter(key, units), units.c_str());
        return QString::fromUtf8(text);
    };
    const QString none = "---";
    if (protocol->getType() == ProtocolType::TREADMILL) {
        lbSpeed->setText(parameter("speed", speedUnits));
        lbIncline->setText(parameter("incline", inclineUnits));
        lbWorkload->setText(none);
    } else if (protocol->getType() == ProtocolType::ERGOMETER) {
        lbWorkload->setText(parameter("workload", workloadUnits));
        lbSpeed->setText(none);
        lbIncline->setText(none);
    } else {
        lbSpeed->setText(none);
        lbIncline->setText(none);
        lbWorkload->setText(none);
    }
    const double start = protocol->getStageStartTime(n);
    lbStageDuration->setText(minutesSeconds(stage.getDuration()));
    lbProtocolTimer->setText(minutesSeconds(beat.getTime()));
    // The stage timer is the beat's time minus the start of its stage.
    lbStageTimer->setText(minutesSeconds(beat.getTime() - start));
    const int rate = static_cast<int>(beat.getValue(TBeat::HeartRate));
    // A rate of zero or less leaves the previous value on screen.
    if (rate > 0)
        lbBPM->setText(QString::number(rate));
    panelStageInfo->update();
}

// ---- pacemaker and heart axis ----

bool TFrameECGView::saveStudyChange(const std::function<void()>& change)
{
    // Without a database, the change is made in memory only and counted as saved.
    if (!ergoDatabase) {
        change();
        return true;
    }
    try {
        // Another program may hold the folder for a while: the program says
        // so and stays painted meanwhile.
        StudyOpening::saveStudyChange(window(), *ergoDatabase, study, change);
        return true;
    } catch (const std::exception& e) {
        QString text = QString::fromStdString(userErrorText(e));
        // When waiting for the folder lock was given up, the user is told the change can be tried
        // again.
        if (dynamic_cast<const FolderLock::WaitGivenUp*>(&e))
            text += "\n\n" + tr("El cambio no se guardó: puede volver a hacerlo más tarde.");
        QMessageBox::critical(this, tr("Atención"), text);
        return false;
    }
}

void TFrameECGView::checkPacemakerClick()
{
    auto& factors = study->getRiskFactors();
    // With 14 or fewer risk factors there is nothing to store, and the method returns.
    if (factors.size() <= 14)
        return;
    // Checked is stored as 0, matching pacemakerState.
    const int state = checkPacemaker->isChecked() ? 0 : 1;
    // A change that was not saved is not shown as made.
    if (!saveStudyChange([&] { factors[14].state = state; })) {
        const QSignalBlocker quiet(checkPacemaker);
        // The button is reverted without emitting its signals, so the view shows the state that is
        // actually stored.
        checkPacemaker->setChecked(!checkPacemaker->isChecked());
    }
    // Reapplies the stored state to the adapters and redraws the strips.
    refresh();
}

void TFrameECGView::btSaveElecClick()
{
    TSignal* signal = study->getSignal();
    // Only the first four characters are kept, then trimmed: " +60 deg" becomes "+60".
    const std::string typed = edHeartAxis->text().left(4).trimmed().toStdString();
    // A refused save keeps the typed axis on screen to save again, and the
    // study what is stored.
    if (!saveStudyChange([&] {
            if (signal)
                signal->setHeartAxis(typed);
        }))
        return;
    // Saving is disabled only after a successful save.
    btSaveElec->setEnabled(false);
}

// ---- beat editing ----

void TFrameECGView::popupMenu1Popup()
{
    // Every entry starts disabled and both submenus are emptied, so entries from earlier openings
    // do not pile up.
    for (QAction* a : {miReclassifyClass->menuAction(), miReclassifyBeat->menuAction(), ActionDeleteBeat,
                       ActionUndeleteBeat})
        a->setEnabled(false);
    miReclassifyClass->clear();
    miReclassifyBeat->clear();
    TBeat beat;
    // The first strip's selection decides the menu; if it cannot be read, everything stays
    // disabled.
    if (!study->getBeatList()->getBeat(strips[0]->getSelectedBeatId(), beat))
        return;
    // Delete and recover are mutually exclusive. Regrouping also requires a class code above zero.
    const bool kept = beat.isValid() && beat.getClassCode() >= 0;
    miReclassifyClass->menuAction()->setEnabled(beat.isValid() && beat.getClassCode() > 0);
    miReclassifyBeat->menuAction()->setEnabled(kept);
    ActionDeleteBeat->setEnabled(kept);
    ActionUndeleteBeat->setEnabled(!kept);
    TBeatClassification* classification = study->getBeatClassification();
    // Adds one entry to each submenu for every label, until the classification returns a null
    // label.
    for (int i = 0; classification && classification->getLabel(i); ++i) {
        const QString label = QString::fromUtf8(classification->getLabel(i));
        connect(miReclassifyClass->addAction(label), &QAction::triggered, this, [this, i] { reclassifyClass(i); });
        connect(miReclassifyBeat->addAction(label), &QAction::triggered, this, [this, i] { reclassifyBeat(i); });
    }
}

void TFrameECGView::reclassifyClass(int labelIndex)
{
    TBeat beat;
    // Repeats the menu's conditions, since the selection may have changed after the menu was
    // built.
    if (!study->getBeatList()->getBeat(strips[0]->getSelectedBeatId(), beat) || !beat.isValid() ||
        beat.getClassCode() <= 0)
        return;
    WaitCursor wait;
    study->reclassifyGroup(beat.getClassCode(), study->getBeatClassification()->getLabel(labelIndex));
}

void TFrameECGView::reclassifyBeat(int labelIndex)
{
    TBeat beat;
    if (!study->getBeatList()->getBeat(strips[0]->getSelectedBeatId(), beat) || !beat.isValid() ||
        beat.getClassCode() < 0)
        return;
    WaitCursor wait;
    study->reclassifyBeat(beat.getIndex(), study->getBeatClassification()->getLabel(labelIndex));
}

void TFrameECGView::deleteBeat()
{
    WaitCursor wait;
    // Each strip's selected beat is marked; when the strips are kept in step, this is the same
    // beat each time.
    for (TLinearEcgDisplay* strip : strips)
        study->markFalseBeat(strip->getSelectedBeatId());
}

void TFrameECGView::undeleteBeat()
{
    WaitCursor wait;
    // Each strip's selected beat is recovered in the same way.
    for (TLinearEcgDisplay* strip : strips)
        study->recoverBeat(strip->getSelectedBeatId());
}
