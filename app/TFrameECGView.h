#pragma once
#include <QPointer>

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/TFrameStudyView.h"
#include "displays/LinearEcgDisplay.h"

class QAction;
class QComboBox;
class QCheckBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QToolButton;
class TECGFilter;
class TFormStudy;
class TValueArray;

// The study window's "ecg" view: the stored recording on four strips laid
// out two by two, each carrying one group of three leads (I II III, aVR aVL
// aVF, V1 V2 V3, V4 V5 V6), over the study's raw signal passed through the
// offline ECG filter chain, with the amplitude and time scales, the three
// filter switches and the calibration pulse on a tool bar at the top.
class TFrameECGView : public TFrameStudyView {
    Q_OBJECT
public:
    // The pacemaker pulses of the study's result "PACEMAKER_PULSES".
    class TPacemakerAdapter : public IPacemakerPulses {
    public:
        explicit TPacemakerAdapter(TErgoStudy* study);
        int getCount() override;
        bool isVisible() override { return visible; }
        void setVisible(bool value) override { visible = value; }
        double getTime(int index) override;

    private:
        TValueArray* pulses = nullptr;
        bool visible = false;
    };

    // Runs of raw samples at or beyond the level, in either direction.
    class TClippingAdapter : public IClippingFinder {
    public:
        TClippingAdapter(TSignal* signal, int level) : signal(signal), level(level) {}
        bool findClipping(int channel, int from, int to, int& start, int& end) override;

    private:
        TSignal* signal;
        int level;
    };

    static constexpr int stripCount = 4;
    static constexpr int leadCount = 13;
    static constexpr int clippingLevel = 1916;
    // The leads in the order of the lead chooser; strip k shows 3k..3k+2.
    static const char* const leadNames[leadCount];

    TFrameECGView(QWidget* owner, TErgoStudy* study);
    ~TFrameECGView() override;

    void refresh() override;
    void selectBeat(int index);
    void showFilteredSignal();

    TLinearEcgDisplay* getStrip(int k) const { return strips[static_cast<std::size_t>(k)]; }
    // The beat taken from the strips by the last selection or double click.
    int selectedBeat = 0;

    // The amplitude scale choice, millimetres per millivolt ("10").
    QComboBox* cbScale = nullptr;
    QComboBox* cbTimeScale = nullptr;

signals:
    void OnBeatSelected(TFrameECGView* sender);
    void OnEventAdded(TFrameECGView* sender);
    void OnBeatDoubleClick(TFrameECGView* sender);

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildControls();
    void applyColours();
    bool pacemakerState();
    void cbScaleChange();
    void cbTimeScaleChange();
    void rebuildFilters();
    // Runs a change on every strip, each strip keeping the time at its
    // centre as far as its leads' recording allows.
    void keepingPlace(const std::function<void(TLinearEcgDisplay*)>& change);
    void sbCalibratorsClick();
    void checkAnnotationsClick();
    void cbChannelsChange();
    void checkLeadClick(QCheckBox* box);
    void btJumpToTimeClick();
    void ecgDisplay0ScrollChange(TLinearEcgDisplay* strip);
    void ecgDisplay0DblClick();
    // Adds an event over the stretch the strips show, through the event editor.
    void Button1Click();
    void ecgDisplay0SelectBeat(TLinearEcgDisplay* strip);
    void btPreviousStageClick();
    void btNextStageClick();
    void moveToStage(int step);
    void updateStagePanel();
    // Makes the change and saves the study, showing a wait for another
    // program's hold; false, the operator told why and the study left as
    // stored, when it was not saved.
    bool saveStudyChange(const std::function<void()>& change);
    void checkPacemakerClick();
    void btSaveElecClick();
    void popupMenu1Popup();
    void reclassifyClass(int labelIndex);
    void reclassifyBeat(int labelIndex);
    void deleteBeat();
    void undeleteBeat();
    int stripsSelectedBeat() const;

    std::array<TLinearEcgDisplay*, stripCount> strips{};
    std::unique_ptr<TECGFilter> filter;
    std::vector<std::unique_ptr<TPacemakerAdapter>> pacemakers;
    std::vector<std::unique_ptr<TClippingAdapter>> clippings;
    int leadChannels[leadCount];
    std::string speedUnits, inclineUnits, workloadUnits;
    bool showCM5 = false;
    bool laidOut = false;
    int centredBeat = -1;

    QWidget* Panel1 = nullptr;
    QToolButton* checkFilterLineNotch = nullptr;
    QToolButton* checkFilterLowPass = nullptr;
    QToolButton* checkFilterBaseline = nullptr;
    QToolButton* sbCalibrators = nullptr;
    QToolButton* sbAnnotations = nullptr;
    QToolButton* btChannels = nullptr;
    QWidget* panelLeads = nullptr;
    QComboBox* cbChannels = nullptr;
    std::array<QCheckBox*, leadCount> checkLeads{};
    QLineEdit* edJumpToTime = nullptr;
    QPushButton* btJumpToTime = nullptr;
    QToolButton* sbStageInfo = nullptr;
    QWidget* panelStageInfo = nullptr;
    QLabel *lbProtocol = nullptr, *lbStage = nullptr, *lbSpeed = nullptr, *lbIncline = nullptr,
           *lbWorkload = nullptr, *lbStageDuration = nullptr, *lbProtocolTimer = nullptr,
           *lbStageTimer = nullptr, *lbBPM = nullptr, *lbMaxBPM = nullptr, *lbSubMaxBPM = nullptr;
    QPushButton* btPreviousStage = nullptr;
    QPushButton* btNextStage = nullptr;
    QPushButton* Button1 = nullptr;
    QToolButton* checkPacemaker = nullptr;
    QLineEdit* edHeartAxis = nullptr;
    QPushButton* btSaveElec = nullptr;
    QLabel* panelWaitMessage = nullptr;
    QMenu* PopupMenu1 = nullptr;
    QMenu* miReclassifyClass = nullptr;
    QMenu* miReclassifyBeat = nullptr;
    QAction* ActionDeleteBeat = nullptr;
    QAction* ActionUndeleteBeat = nullptr;
};
