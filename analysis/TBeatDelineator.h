#pragma once
#include "signal/VectorPropio.h"

// Finds the waves of one averaged beat of one lead at 250 Hz: the QRS complex
// (Q, R, S, onset, end and the zero crossing between its main slopes), the P
// wave and the T wave, from the quadratic-spline wavelet on four scales,
// computed with the delineator's own filter bank. A result of 0 means "not
// found"; every delineate call overwrites all of them.
class TBeatDelineator {
public:
    TBeatDelineator();

    // beat: samples at 250 Hz with the R wave near rPosition; rrSamples: the
    // beat's RR interval in samples.
    void delineate(const VectorPropio& beat, int rate, int rPosition, int rrSamples);

    int getPEnd() const { return pEnd; }
    int getQRSOnset() const { return qrsOnset; }
    int getQRSEnd() const { return qrsEnd; }

    int getPOnset() const { return pOnset; }
    int getPPeak() const { return pPeak; }
    int getQRSCrossing() const { return qrsCrossing; }
    int getQPeak() const { return qPeak; }
    int getRPeak() const { return rPeak; }
    int getSPeak() const { return sPeak; }
    int getTOnset() const { return tOnset; }
    int getTPeak() const { return tPeak; }
    int getTEnd() const { return tEnd; }

    // The filter bank: scale 1 to 4, and the scale-4 approximation.
    const VectorPropio& getKernel(int scale) const { return kernels[scale - 1]; }
    const VectorPropio& getApproximationFilter() const { return approximation; }

    // Search windows [start, end] of the P and T waves, inclusive.
    static void pWindow(int qrsOnset, int rPosition, int rrSamples, int rate, int* start,
                        int* end);
    static void tWindow(int rPosition, int rrSamples, int beatLength, int rate, int* start,
                        int* end);

private:
    void findQrs(const VectorPropio& w1, const VectorPropio& w2, int rate, int rPosition);
    void findP(const VectorPropio& w4, double thr4, int rate, int rPosition, int rrSamples);
    void findT(const VectorPropio& w4, double thr4, int rate, int rPosition, int rrSamples,
               int beatLength);

    VectorPropio approximation;
    VectorPropio kernels[4];

    int pOnset = 0;
    int pPeak = 0;
    int pEnd = 0;
    int qrsOnset = 0;
    int qrsCrossing = 0;
    int qPeak = 0;
    int rPeak = 0;
    int sPeak = 0;
    int qrsEnd = 0;
    int tOnset = 0;
    int tPeak = 0;
    int tEnd = 0;
};
