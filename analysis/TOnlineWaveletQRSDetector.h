#pragma once
#include <climits>
#include <vector>

#include "analysis/TOnlineQRSDetector.h"

template <typename T>
class TBufferedSignal;

// The wavelet QRS detector: for every channel it follows the four-scale
// quadratic-spline wavelet transform as samples arrive, marks the modulus
// maxima that agree from scale 4 down to scale 2, pairs neighbouring maxima
// of opposite sign into QRS complexes with the R at the scale-2 zero crossing
// between them, searches back with lowered thresholds after a long gap, and
// hands a beat over, delineated, when the channel's next beat is found.
// Instantiated for short.
template <typename T>
class TOnlineWaveletQRSDetector : public TOnlineQRSDetector {
public:
    // Signed marks (+1, -1, 0 for none) over a window of 2N positions
    // centred on the offset; positions outside read as unmarked and writes
    // to them are dropped.
    class TMarker {
    public:
        explicit TMarker(int n);
        TMarker(const TMarker&) = delete;
        TMarker& operator=(const TMarker&) = delete;
        ~TMarker();

        int get(int position) const
        {
            return inWindow(position) ? marks[position & mask] : 0;
        }
        void set(int position, int mark)
        {
            if (inWindow(position))
                marks[position & mask] = mark;
        }
        // get and set for a position known to lie in the window.
        int peek(int position) const { return marks[position & mask]; }
        void poke(int position, int mark) { marks[position & mask] = mark; }
        bool covers(int first, int last) const { return inWindow(first) && inWindow(last); }
        // The slots themselves, for scans over positions of the window:
        // position p is at slots()[p & slotMask()].
        const int* slots() const { return marks; }
        int slotMask() const { return mask; }
        // Slides the window k positions on; the positions it gains are unmarked.
        void shift(int k);
        void setOffset(int offset) { this->offset = offset; }
        int getOffset() const { return offset; }
        // The window: positions [first, last].
        int firstPosition() const { return offset - N; }
        int lastPosition() const { return offset + N - 1; }

    private:
        bool inWindow(int position) const
        {
            return static_cast<unsigned long long>(static_cast<long long>(position) + N - offset) <
                   static_cast<unsigned long long>(2LL * N);
        }

        int N;
        // Position p lives at slot p mod size (a power of two of at least 2N)
        // while it is in the window, so a shift clears only the slots it hands
        // over instead of moving them all.
        int size;
        int mask;
        int* marks;
        int offset = 0;
    };

    class Parameters {
    public:
        Parameters();
        double getParameter(int i) const;

    private:
        double values[5];
    };

    struct ChannelState {
        TMarker* marks = nullptr;
        double rate = 0.0;
        double period = 0.0;
        int bits = 0;
        double parameters[5] = {};
        double meanRR = 0.75;
        int lastMarkPosition = 0;
        bool hasFirstMark = false;
        int firstMark = 0;
        bool hasPreviousR = false;
        int previousR = 0;  // the last accepted R, not yet handed over
        bool hasPreviousEnd = false;
        int previousEnd = 0;  // end of the last delineated beat
        // Maxima of scale 4 before this position have been looked for.
        int markedTo = 0;
    };

    // The four wavelet scales of one channel.
    struct ScaleChannels {
        TSignal* scales[4];
        int channel;
    };

    // The newest integer values of one scale of one channel, as the scale
    // signal serves them: positions [lo, count) live at values[p & mask].
    struct ScaleView {
        const int* values = nullptr;
        int mask = 0;
        int lo = 0;
        int count = 0;
    };

    // R_next of a beat delineated without a next beat: no T window bound.
    static constexpr int noNextR = INT_MAX / 2;

    TOnlineWaveletQRSDetector();
    ~TOnlineWaveletQRSDetector() override;

    void start(TSignal* signal, double startTime, double endTime) override;
    void finish() override;
    int detectChannel(int channel, int from, int to, BeatData* out) override;

    int detectChannelBeats(ChannelState& state, const ScaleChannels& scales, int from, int to,
                           BeatData* out);
    void markMaxima(ChannelState& state, const ScaleChannels& scales, double thr2, double thr3,
                    double thr4, int from, int to);
    void delineateBeat(ChannelState& state, const ScaleChannels& scales, double thr1, double thr2,
                       double thr3, double thr4, int r, int rNext, double meanRR, BeatData& out);

    const ChannelState& getChannelState(int channel) const { return states[channel]; }
    TSignal* getScale(int index) const;

private:
    // Sum of the squared integer values of one scale over the threshold
    // window, kept up to date pass by pass: each value is squared once
    // instead of 4 s of values at every pass. Exact in integers.
    struct WindowEnergy {
        std::vector<long long> squares;  // position p at p mod squares.size()
        int length = 0;                  // of the window summed
        bool squaresCurrent = false;     // squares hold every value summed
        long long sum = 0;
        int start = 0;
        int end = 0;
        bool valid = false;
    };
    long long windowEnergy(WindowEnergy& energy, const ScaleView& view, TSignal* scale, int channel,
                           int first, int to);

    // Detection thresholds of scales 1 to 4 (thr[1] .. thr[4]) from the
    // energy of the 4 s of each scale before to.
    void thresholds(const ChannelState& state, const ScaleChannels& scales, int to, double thr[5]);
    // At finish: the samples the last passes left behind, as far as every
    // scale value a pass reads exists, then each channel's last beat,
    // delineated without a next R, so the fusion can hand them over.
    void handOverLastBeats();
    void release();
    // Brings the four scales up to the newest input: the scale signals and,
    // for the detection to read arrays, the integer rings.
    void updateScales();
    // The three smoothings of the filter bank over the channel's inputs.
    void smoothInputs(int channel, int length);
    // The rings of the channel when the scales are the detector's own, else
    // none (views left empty).
    void scaleViews(const ScaleChannels& scales, ScaleView views[4]) const;
    // The two halves of markMaxima: marking the maxima that agree across
    // scales, and removing the isolated and redundant marks.
    void markAcrossScales(ChannelState& state, const ScaleChannels& scales, double thr2,
                          double thr3, double thr4, int from, int to);
    void removeWeakMarks(ChannelState& state, const ScaleChannels& scales, int from, int to);
    // The run of inputs, up to the newest, that stays within the truly flat
    // limit: where it starts, its extremes, and how far it was followed.
    struct FlatRun {
        int start = 0;
        long long min = 0;
        long long max = 0;
        int scannedTo = 0;
    };
    // Follows the channel's flat run over the inputs [from, count) just read
    // and tells the fusion whether the channel still carries signal.
    void followFlatRun(int channel, const long long* inputs, int from, int count);
    // The channel went flat after its last accepted beat, within the pass:
    // that beat will see no successor, so it is handed over now, delineated
    // without a next R.
    void handOverBeforeFlat(ChannelState& state, const ScaleChannels& scales, const double thr[5], int to,
                            BeatData* out, int& count);
    FlatRun flatRuns[maxChannels];
    int flatLimit = 0;    // codes: fewer is truly flat
    int flatSamples = 0;  // how long a run must last before the channel counts as flat
    // How far ahead of a pass the maxima must be marked so that the marks
    // the pass judges are final: the cross-scale reach plus the widest
    // neighbourhood the removal looks at.
    int markLookAhead(const ChannelState& state) const;

    TBufferedSignal<double>* scaleSignals[4] = {};
    // The kernels of the four scales and the next output of each.
    struct ScaleKernel {
        std::vector<double> taps;
        std::vector<long long> whole;  // taps x 256
        std::vector<int> whole32;
        bool exact = false;            // every tap a whole number of 1/256
        bool antisymmetric = false;    // tap j = -tap (taps-1-j)
        long long absSum = 0;          // of the whole taps
        int delay = 0;
        int position = 0;
    };
    ScaleKernel kernels[4];
    std::vector<double> inputs;
    std::vector<long long> wholeInputs[maxChannels];
    bool inputsRead[maxChannels] = {};
    // The largest input magnitude of the channel's last read, and the inputs
    // in 32 bits when they fit.
    long long maxAbsInput[maxChannels] = {};
    std::vector<int> smallInputs[maxChannels];
    std::vector<int> sums32;
    // The kernels are the quadratic-spline filter bank's: the scales are
    // then computed through its smoothings, with inputs below the limit
    // (every smoothed value then fits 32 bits).
    bool cascade = false;
    static constexpr long long cascadeLimit = 1 << 20;
    bool cascadeInputs[maxChannels] = {};
    std::vector<int> smoothed[maxChannels][3];
    // Maxima of scales 3 and 2 judged while marking (see markAcrossScales).
    std::vector<signed char> judged3;
    std::vector<signed char> judged2;
    std::vector<char> followed3;
    // The scale values a marking or a delineation reads, held in plain arrays.
    std::vector<int> heldScales;
    std::vector<double> outputs[maxChannels];
    ChannelState states[maxChannels];
    Parameters parameters;
    std::vector<double> scratch;
    WindowEnergy energies[maxChannels][4];
    // Integer rings of the newest scale values: ringSize positions per
    // channel and scale (a power of two), of which the last ringSpan are
    // held, never more than the scale signal's own ring holds.
    std::vector<int> scaleRings[maxChannels][4];
    int ringSize = 0;
    int ringSpan = 0;
    int ringCount[4] = {};
};

extern template class TOnlineWaveletQRSDetector<short>;
