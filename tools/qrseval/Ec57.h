#pragma once
// Beat-by-beat comparison of detected beats with the reference annotations by
// the rules of ANSI/AAMI EC57, as its reference comparator applies them:
//
// Classes. Reference beat codes map to N (N L R e j), S (A a J S), V (V E),
// F (F) and Q (/ f Q); other codes are not beats. Detected beats carry one of
// the letters N, S, V, F, Q.
//
// Test period. The first 5 minutes are a learning period: reference beats in
// it are not scored, nor detections in it, except that the last detection
// before the test period may match the first scored reference beat, and a
// detection within one match window after the start that fits the first scored
// reference beat worse than the next detection does is passed over (it
// belongs to a beat of the learning period). The test period ends with the
// record.
//
// Ventricular flutter/fibrillation. Between a VFON and the next VFOFF
// reference annotation the reference beats are ignored, and detections there
// that match nothing are not counted.
//
// Matching. The two lists are walked in time order, taking the earlier of the
// current reference beat R and the current detection D:
//  - D first: D matches R when R - D <= window and D is closer to R than the
//    next detection is; otherwise D is a false detection.
//  - R first (or at the same time): R matches D when D - R <= window and R is
//    closer to D than the next reference beat is; otherwise R is missed.
// So each beat matches at most one beat of the other list, and a pair is only
// made when neither has a closer partner next in line. The window is 150 ms.
//
// Counts, from the confusion matrix of reference class (rows N S V F Q, and O
// for "no reference beat") against detected class (columns n s v f q, and o
// for "not detected"):
//  - QRS:  TP = every matched pair; FN = No+So+Vo+Fo+Qo; FP = On+Os+Ov+Of+Oq.
//  - VEB:  TP = Vv; FN = Vn+Vs+Vf+Vq+Vo; FP = Nv+Sv+Ov. A reference fusion or
//          unclassifiable beat detected as V is not a VEB false positive.
//  - SVEB: TP = Ss; FN = Sn+Sv+Sf+Sq+So; FP = Ns+Vs+Fs+Os. A reference
//          unclassifiable beat detected as S is not an SVEB false positive.
// Se = TP / (TP + FN), +P = TP / (TP + FP), as percentages with two decimals;
// a figure with a zero denominator is printed as "-".
#include "tools/qrseval/Wfdb.h"

#include <string>
#include <vector>

namespace ec57 {

// A detected beat: its sample index at the record's own rate and its class
// letter N, S, V, F or Q.
struct DetectedBeat {
    long long sample = 0;
    char label = 'N';
};

// The class letter of a reference annotation code, or 0 when it is no beat.
char classOf(int annotationCode);

struct ReferenceBeat {
    long long sample = 0;
    char label = 'N';
};

// An inclusive interval of samples.
struct Interval {
    long long begin = 0;
    long long end = 0;
};

// What the detections are compared with.
struct Reference {
    std::vector<ReferenceBeat> beats;  // in file order, none inside ventricular flutter/fibrillation
    std::vector<Interval> ventricularFibrillation;
};

Reference referenceOf(const std::vector<wfdb::Annotation>& annotations);

struct Settings {
    long long window = 0;  // match window, samples
    long long start = 0;   // first sample of the test period
    long long end = -1;    // last sample of the test period; negative: no end

    // 150 ms window, 5-minute learning period, the record's length as end;
    // times to samples as trunc(rate * t + 0.5).
    static Settings forRecord(long double rate, long long length);
};

// Figures of one kind (QRS, VEB or SVEB).
struct Tally {
    long long tp = 0;
    long long fn = 0;
    long long fp = 0;
};

class Confusion {
public:
    static constexpr const char* kClasses = "NSVFQO";

    // ref and detected are class letters or 'O' for "none".
    long long at(char ref, char detected) const;
    void add(char ref, char detected, long long count = 1);
    Confusion& operator+=(const Confusion& other);

    Tally qrs() const;
    Tally veb() const;
    Tally sveb() const;

private:
    static int index(char c);
    long long cells_[6][6] = {};
};

// Compares detections (any order; letters must be N, S, V, F or Q) with the
// reference. Throws TextError on another letter.
Confusion compare(const Reference& reference, std::vector<DetectedBeat> detected, const Settings& settings);

// "99.87", or "-" when the denominator is 0.
std::string percent(long long numerator, long long denominator);

// "NAME ref=N tp=N fn=N fp=N Se=.. +P=..".
std::string qrsLine(const std::string& name, const Confusion& c);
// "VEB Se=.. +P=.. SVEB Se=.. +P=..".
std::string classLine(const Confusion& c);

}  // namespace ec57
