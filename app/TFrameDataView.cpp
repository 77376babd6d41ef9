/*
 * Builds the study window's "data" view, registered under that name, as a read-only tree
 * describing one beat of the study's beat list. The constructor lays out a tool bar above the
 * tree, reads whether the CM5 lead is shown, and fills the tree once. setSelectedBeat stores a new
 * index and rebuilds the tree. refresh clears the tree and refills it: a root item for the beat,
 * then its class, time, RR values and heart rate, then one branch per lead. Each lead branch lists
 * wave presence and only the measurements the beat holds, with amplitudes scaled to millimetres.
 */
#include "app/TFrameDataView.h"

#include <QCoreApplication>
#include <QHeaderView>
#include <QLocale>
#include <QToolBar>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <cmath>

#include "app/TFormStudy.h"
#include "analysis/TBeatClass.h"
#include "signal/TBeat.h"
#include "signal/TChannel.h"
#include "signal/TSignal.h"
#include "study/TErgoStudy.h"
#include "study/TRawFileBeatClassification.h"
#include "study/TRawFileBeatList.h"
#include "study/TVclErgoDatabase.h"

namespace {

// Runs during static initialisation; the factory ignores the window it is given and creates the
// view with no owner.
const bool registered = TFormStudy::addView(
    "data", [](TFormStudy*, TErgoStudy* study) { return new TFrameDataView(nullptr, study); });

// A number with the given decimals in the user's locale, then its unit
// (translated: "seg." reads "s" in English).
QString measure(double value, int decimals, const char* unit)
{
    // For example, 0.8 with 2 decimals becomes "0.80" (with the locale's decimal separator), then
    // a space and the translated unit.
    return QLocale().toString(value, 'f', decimals) + " " + QCoreApplication::translate("TFrameDataView", unit);
}

// "hh:nn:ss" of a day fraction, whole seconds truncated.
QString timeOfDay(double days)
{
    // Seconds since midnight: a day fraction of 0.5 gives 43200 s, shown as 12:00:00. The 1e-6
    // lifts a product that lands a hair below a whole second back onto it, so it does not lose
    // that second.
    long long seconds = static_cast<long long>(std::floor(days * 86400.0 + 1e-6));
    // Times past midnight wrap: 1.25 days gives 108000 s, then 21600 s, shown as 06:00:00.
    seconds %= 86400;
    // In C++ a negative remainder keeps its sign: -3600 stays -3600 and becomes 82800, shown as
    // 23:00:00.
    if (seconds < 0)
        seconds += 86400;
    // Each field is padded to two digits with zeros, so 3725 s reads 01:02:05.
    return QString("%1:%2:%3")
        .arg(seconds / 3600, 2, 10, QChar('0'))
        .arg(seconds / 60 % 60, 2, 10, QChar('0'))
        .arg(seconds % 60, 2, 10, QChar('0'));
}

}  // namespace

TFrameDataView::TFrameDataView(QWidget* owner, TErgoStudy* study) : TFrameStudyView(owner, study)
{
    setObjectName("FrameDataView");
    // The widgets are created here, before the refresh at the end of the constructor, because that
    // refresh draws into treeData.
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    ToolBar1 = new QToolBar(this);
    ToolBar1->setObjectName("ToolBar1");
    layout->addWidget(ToolBar1);
    treeData = new QTreeWidget(this);
    treeData->setObjectName("treeData");
    treeData->setHeaderHidden(true);
    treeData->setRootIsDecorated(false);
    treeData->setEditTriggers(QAbstractItemView::NoEditTriggers);
    treeData->setSelectionMode(QAbstractItemView::SingleSelection);
    treeData->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    layout->addWidget(treeData);
    setMinimumWidth(300);

    baseDateTime = 0.0;
    // Without a database, showCM5 keeps its member default of false, so the CM5 branch is skipped.
    if (ergoDatabase)
        ergoDatabase->getConfigBool("show/CM5", showCM5);
    selectedBeat = 0;
    refresh();
}

void TFrameDataView::setSelectedBeat(int index)
{
    // An unchanged index returns early, so the tree is not cleared and rebuilt for nothing.
    if (index == selectedBeat)
        return;
    selectedBeat = index;
    refresh();
}

void TFrameDataView::refresh()
{
    // Painting is suspended while items are added one by one. Every exit from this method turns it
    // back on.
    treeData->setUpdatesEnabled(false);
    treeData->clear();
    TBeat beat;
    TRawFileBeatList* list = study->getBeatList();
    // When there is no beat list or the index cannot be read, the tree is left empty.
    if (!list || !list->getBeat(selectedBeat, beat)) {
        treeData->setUpdatesEnabled(true);
        return;
    }

    auto* root = new QTreeWidgetItem(treeData, {tr("Latido  [id=") + QString::number(selectedBeat) + "]"});
    auto add = [](QTreeWidgetItem* parent, const QString& text) { return new QTreeWidgetItem(parent, {text}); };

    if (beat.isValid()) {
        // The fallback label covers a class code of zero or less, a missing classification and a
        // code with no class.
        QString label = tr("No clasificado");
        TBeatClassification* classification = study->getBeatClassification();
        if (beat.getClassCode() > 0 && classification)
            if (TBeatClass* c = classification->getClass(beat.getClassCode()))
                label = QString::fromUtf8(c->getLabel().c_str());
        add(root, tr("Tipo= ") + label);
    } else {
        add(root, tr("Falso latido"));
    }
    // Beat times are seconds; dividing by 86400 turns them into a day fraction. A beat at 3725 s
    // is shown as 01:02:05.
    add(root, tr("Hora= ") + timeOfDay(baseDateTime + beat.getTime() / 86400.0));

    // A beat value that was never measured holds -1 (the beat file keeps
    // it so, and reads every value back as set): it is shown empty.
    auto isSet = [&](int i) { return beat.valueFlags[i] && beat.getValue(i) >= 0.0; };
    // An unset value gives an empty string, so the line shows only its caption.
    auto value = [&](int i, int decimals, const char* unit) {
        return isSet(i) ? measure(beat.getValue(i), decimals, unit) : QString();
    };
    add(root, tr("RR= ") + value(TBeat::RR, 2, "seg."));
    add(root, tr("RR prom.= ") + value(TBeat::ReferenceRR, 2, "seg."));
    add(root, tr("FC= ") + value(TBeat::HeartRate, 0, "bpm"));

    // The beat's own signal takes precedence; otherwise the list's signal is used. With neither,
    // no lead branches are drawn.
    TSignal* signal = beat.getSignal() ? beat.getSignal() : list->getSignal();
    // Lead indices stay below TBeat::MaxLeads even when the signal has more channels.
    const int channels = signal ? std::min(signal->getChannelCount(), TBeat::MaxLeads) : 0;
    // Lead amplitudes are multiplied by A to give millimetres. For example, a step of 0.005 gives
    // an A of 0.05, so a stored 20 is shown as 1.0 mm.
    const double A = signal ? 10.0 * signal->getAmplitudeStep() : 0.0;
    // QTc divides by the square root of RR, so it requires an RR that is set and above zero.
    const bool hasRR = isSet(TBeat::RR) && beat.getValue(TBeat::RR) > 0.0;
    for (int i = 0; i < channels; ++i) {
        // The thirteenth channel is skipped by position, not by name, unless CM5 is configured to
        // be shown.
        if (i == 12 && !showCM5)
            continue;
        // A channel with no object gets an empty name, shown as "[  ]".
        const char* name = signal->getChannel(i) ? signal->getChannel(i)->getName() : "";
        QTreeWidgetItem* lead = add(root, QString("[ %1 ]").arg(QString::fromUtf8(name)));
        const bool q = beat.hasLeadValue(i, TBeat::QPoint);
        const bool r = beat.hasLeadValue(i, TBeat::RPeak);
        const bool s = beat.hasLeadValue(i, TBeat::SPoint);
        // A complete QRS takes one line; otherwise there is one line for each missing wave.
        if (q && r && s) {
            add(lead, tr("QRS presente"));
        } else {
            if (!q)
                add(lead, tr("Onda Q ausente"));
            if (!r)
                add(lead, tr("Onda R ausente"));
            if (!s)
                add(lead, tr("Onda S ausente"));
        }
        auto leadValue = [&](int v) { return beat.getLeadValue(i, v); };
        if (beat.hasLeadValue(i, TBeat::STLevel))
            add(lead, tr("Desnivel ST= ") + measure(leadValue(TBeat::STLevel) * A, 1, "mm"));
        if (beat.hasLeadValue(i, TBeat::STSlope))
            add(lead, tr("Pendiente ST= ") + measure(leadValue(TBeat::STSlope) * A, 1, "mm/seg"));
        if (beat.hasLeadValue(i, TBeat::QRSAmplitude))
            add(lead, tr("Amplitud QRS= ") + measure(leadValue(TBeat::QRSAmplitude) * A, 1, "mm"));
        // Widths and intervals are in seconds and are not scaled by A.
        if (beat.hasLeadValue(i, TBeat::QRSWidth))
            add(lead, tr("Ancho QRS= ") + measure(leadValue(TBeat::QRSWidth), 2, "seg."));
        if (beat.hasLeadValue(i, TBeat::PRInterval))
            add(lead, tr("Intervalo PR= ") + measure(leadValue(TBeat::PRInterval), 2, "seg."));
        if (beat.hasLeadValue(i, TBeat::QTInterval)) {
            const double qt = leadValue(TBeat::QTInterval);
            add(lead, tr("Intervalo QT= ") + measure(qt, 2, "seg."));
            // QTc equals QT divided by the square root of RR: a QT of 0.40 s with an RR of 0.64 s
            // gives 0.50 s.
            if (hasRR)
                add(lead, tr("Intervalo QTc= ") + measure(qt / std::sqrt(beat.getValue(TBeat::RR)), 2, "seg."));
        }
    }
    treeData->expandAll();
    // Puts the beat's root at the top of the tree after everything has been expanded.
    treeData->scrollToItem(root, QAbstractItemView::PositionAtTop);
    treeData->setUpdatesEnabled(true);
}
