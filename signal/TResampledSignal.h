#pragma once
#include <vector>

#include "signal/TSignal.h"
#include "signal/TSourceObserver.h"

// A source signal presented at another sampling rate, computed lazily block
// by block and following the source as it grows. The source is not owned.
// Instantiated for short.
template <typename T>
class TResampledSignal : public TSignal {
public:
    TResampledSignal(TSignal* source, int newRate);
    ~TResampledSignal() override;

    int getSample(int channel, int index) override;
    void getSamples(int channel, int first, int count, double* out) override;
    void* getBlockData(int channel, int block) override;
    void freeBlockData(void* data) override;
    virtual void sourceUpdated();

private:
    // The samples of a channel's newest block made so far that are final:
    // all the source samples they use had arrived when they were made. The
    // block is remade after every growth of the source; it resumes from here
    // instead of starting over (the source's counted samples do not change).
    struct Progress {
        int block = -1;
        int done = 0;
        // End of the source samples the final samples use.
        long long sourceEnd = 0;
        // Interpolation state for sample `done`.
        long double fraction = 0.0L;
        long long index = 0;
        std::vector<T> values;
    };

    void followSourceCounts();
    // Where block of channel may resume from, or a fresh record when it is
    // the newest block; null when neither.
    Progress* progressFor(int channel, int block);
    // Copies the final samples p holds into out; returns how many.
    static int resume(const Progress* p, T* out);
    // Records sample i in p when it extends p's final run and the source
    // samples it uses, those before used, are all counted.
    static bool keep(Progress* p, int i, T value, long long used, long long sourceCount);
    // How many samples of block lie before the sample count.
    int validIn(int block) const;
    void copyBlock(int channel, int block, T* out);
    void meanBlock(int channel, int block, T* out);
    void interpolateBlock(int channel, int block, T* out);

    TSourceObserver<TResampledSignal> observer{this};
    TSignal* source;
    int newRate;
    double ratio;
    double step;
    bool integerRatio;
    int factor;
    Progress progress[maxChannels];
    std::vector<double> scratch;
};

extern template class TResampledSignal<short>;
