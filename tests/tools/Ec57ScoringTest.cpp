// EC57 beat-by-beat scoring on hand-made cases at 360 Hz: a 54-sample match
// window and a test period from sample 108000.
#include "tools/qrseval/Ec57.h"

#include "platform/TextError.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace {

using ec57::Confusion;
using ec57::DetectedBeat;
using ec57::Reference;

constexpr long long S = 108000;  // start of the test period at 360 Hz

const ec57::Settings k360 = ec57::Settings::forRecord(360, 650000);

Reference normals(std::initializer_list<long long> samples) {
    Reference r;
    for (long long s : samples) r.beats.push_back({s, 'N'});
    return r;
}

std::vector<DetectedBeat> detections(std::initializer_list<long long> samples) {
    std::vector<DetectedBeat> d;
    for (long long s : samples) d.push_back({s, 'N'});
    return d;
}

TEST(Ec57Settings, WindowAndLearningPeriodFollowTheRate) {
    EXPECT_EQ(k360.window, 54);
    EXPECT_EQ(k360.start, 108000);
    EXPECT_EQ(k360.end, 650000);
    const ec57::Settings at250 = ec57::Settings::forRecord(250, 0);
    EXPECT_EQ(at250.window, 38);  // trunc(37.5 + 0.5)
    EXPECT_EQ(at250.start, 75000);
    EXPECT_EQ(at250.end, -1);  // length unknown: no end
}

TEST(Ec57Classes, ReferenceCodesMapToTheFiveClasses) {
    const std::string expected[] = {
        /* N */ "\x01\x02\x03\x22\x0b",  // N L R e j
        /* S */ "\x08\x04\x07\x09",      // A a J S
        /* V */ "\x05\x0a",              // V E
        /* F */ "\x06",                  // F
        /* Q */ "\x0c\x26\x0d",          // / f Q
    };
    for (int code = 0; code < 64; ++code) {
        char want = 0;
        for (int k = 0; k < 5; ++k)
            if (expected[k].find(char(code)) != std::string::npos) want = "NSVFQ"[k];
        EXPECT_EQ(ec57::classOf(code), want) << code;
        EXPECT_EQ(wfdb::isBeat(code), want != 0) << code;
    }
}

TEST(Ec57Reference, FlutterEpisodesDropTheirBeatsAndAreKept) {
    std::vector<wfdb::Annotation> a;
    auto add = [&](long long t, int code) {
        wfdb::Annotation x;
        x.time = t;
        x.code = code;
        a.push_back(x);
    };
    add(100, wfdb::kNormal);
    add(150, wfdb::kRhythm);
    add(200, wfdb::kVfOn);
    add(250, wfdb::kPvc);  // inside the episode: ignored
    add(260, wfdb::kFlutterWave);
    add(300, wfdb::kVfOff);
    add(350, wfdb::kPvc);
    add(400, wfdb::kVfOn);  // never closed: runs to the end
    add(450, wfdb::kNormal);
    const Reference r = ec57::referenceOf(a);
    ASSERT_EQ(r.beats.size(), 2u);
    EXPECT_EQ(r.beats[0].sample, 100);
    EXPECT_EQ(r.beats[0].label, 'N');
    EXPECT_EQ(r.beats[1].sample, 350);
    EXPECT_EQ(r.beats[1].label, 'V');
    ASSERT_EQ(r.ventricularFibrillation.size(), 2u);
    EXPECT_EQ(r.ventricularFibrillation[0].begin, 200);
    EXPECT_EQ(r.ventricularFibrillation[0].end, 300);
    EXPECT_EQ(r.ventricularFibrillation[1].begin, 400);
    EXPECT_GT(r.ventricularFibrillation[1].end, 1000000000000LL);
}

TEST(Ec57Qrs, MissFalseDetectionLearningPeriodAndWindowEdge) {
    const Reference ref = normals({500, S + 1000, S + 2000, S + 3000, S + 4000, S + 5000});
    const auto det = detections({
        600,           // learning period, no reference: not scored
        S + 1010,      // match
        S + 2000 + 54, // exactly 150 ms late: match
                       // nothing near S + 3000: a miss
        S + 4000 + 55, // one sample beyond the window: a miss and a false detection
        S + 5000,      // match
        S + 7000,      // false detection
    });
    const Confusion c = ec57::compare(ref, det, k360);
    const ec57::Tally q = c.qrs();
    EXPECT_EQ(q.tp, 3);
    EXPECT_EQ(q.fn, 2);
    EXPECT_EQ(q.fp, 2);
    EXPECT_EQ(ec57::qrsLine("100", c), "100 ref=5 tp=3 fn=2 fp=2 Se=60.00 +P=60.00");
}

TEST(Ec57Qrs, EachBeatMatchesAtMostOneAndTheCloserWins) {
    struct Case {
        const char* what;
        std::vector<long long> ref, det;
        long long tp, fn, fp;
    };
    const Case cases[] = {
        {"two detections for one beat", {S + 1000}, {S + 960, S + 1010}, 1, 0, 1},
        {"the earlier detection is closer", {S + 1000}, {S + 995, S + 1040}, 1, 0, 1},
        {"two beats for one detection", {S + 1000, S + 1050}, {S + 1030}, 1, 1, 0},
        // The first detection is closer to the second beat, which in turn is
        // closer to the second detection: the first beat is missed.
        {"a detection closer to the next beat", {S + 1000, S + 1080}, {S + 1050, S + 1100}, 1, 1, 1},
        {"an early window edge", {S + 1000}, {S + 1000 - 54}, 1, 0, 0},
        {"beyond the early edge", {S + 1000}, {S + 1000 - 55}, 0, 1, 1},
        {"equal times", {S + 1000, S + 1300}, {S + 1000, S + 1300}, 2, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Reference ref;
        for (long long s : c.ref) ref.beats.push_back({s, 'N'});
        std::vector<DetectedBeat> det;
        for (long long s : c.det) det.push_back({s, 'N'});
        const ec57::Tally q = ec57::compare(ref, det, k360).qrs();
        EXPECT_EQ(q.tp, c.tp);
        EXPECT_EQ(q.fn, c.fn);
        EXPECT_EQ(q.fp, c.fp);
    }
}

TEST(Ec57Qrs, TheStartOfTheTestPeriod) {
    // The last detection of the learning period matches the first scored beat.
    ec57::Tally q = ec57::compare(normals({S + 5}), detections({S - 10}), k360).qrs();
    EXPECT_EQ(q.tp, 1);
    EXPECT_EQ(q.fp, 0);

    // A detection just after the start that belongs to a beat of the learning
    // period is not counted as false.
    q = ec57::compare(normals({S - 20, S + 290}), detections({S + 3, S + 300}), k360).qrs();
    EXPECT_EQ(q.tp, 1);
    EXPECT_EQ(q.fn, 0);
    EXPECT_EQ(q.fp, 0);

    // Further from the start it is a false detection.
    q = ec57::compare(normals({S + 290}), detections({S + 60, S + 300}), k360).qrs();
    EXPECT_EQ(q.tp, 1);
    EXPECT_EQ(q.fp, 1);
}

TEST(Ec57Qrs, DetectionsInReferenceFlutterAndPastTheEndAreNotCounted) {
    Reference ref = normals({S + 1000, S + 9000});
    ref.ventricularFibrillation.push_back({S + 2000, S + 5000});
    ec57::Settings settings = k360;
    settings.end = S + 10000;
    const ec57::Tally q =
        ec57::compare(ref, detections({S + 1000, S + 2000, S + 3500, S + 5000, S + 6000, S + 9000, S + 12000}),
                      settings)
            .qrs();
    EXPECT_EQ(q.tp, 2);
    EXPECT_EQ(q.fn, 0);
    EXPECT_EQ(q.fp, 1);  // S + 6000 only
}

TEST(Ec57Qrs, DetectionsInAnyOrderScoreTheSame) {
    std::vector<DetectedBeat> det;
    Reference ref;
    for (long long k = 0; k < 200; ++k) {
        ref.beats.push_back({S + 300 * k, 'N'});
        if (k % 7 != 3) det.push_back({S + 300 * k + (k % 5) * 10, 'N'});
        if (k % 11 == 0) det.push_back({S + 300 * k + 150, 'N'});
    }
    const ec57::Tally sorted = ec57::compare(ref, det, k360).qrs();
    std::shuffle(det.begin(), det.end(), std::mt19937(7));
    const ec57::Tally shuffled = ec57::compare(ref, det, k360).qrs();
    EXPECT_EQ(sorted.tp, 171);
    EXPECT_EQ(sorted.fn, 29);
    EXPECT_EQ(sorted.fp, 19);
    EXPECT_EQ(shuffled.tp, sorted.tp);
    EXPECT_EQ(shuffled.fn, sorted.fn);
    EXPECT_EQ(shuffled.fp, sorted.fp);
}

TEST(Ec57Classes, VebAndSvebCountsOfEachPairing) {
    // One reference beat and one detection at the same time; 'O' stands for
    // "no reference beat" or "not detected".
    struct Case {
        char ref, det;
        ec57::Tally veb, sveb;
    };
    const Case cases[] = {
        {'V', 'V', {1, 0, 0}, {0, 0, 0}},
        {'V', 'N', {0, 1, 0}, {0, 0, 0}},
        {'V', 'S', {0, 1, 0}, {0, 0, 1}},
        {'V', 'F', {0, 1, 0}, {0, 0, 0}},
        {'V', 'Q', {0, 1, 0}, {0, 0, 0}},
        {'V', 'O', {0, 1, 0}, {0, 0, 0}},
        {'N', 'V', {0, 0, 1}, {0, 0, 0}},
        {'S', 'V', {0, 0, 1}, {0, 1, 0}},
        {'F', 'V', {0, 0, 0}, {0, 0, 0}},  // a fusion called V is no VEB false positive
        {'Q', 'V', {0, 0, 0}, {0, 0, 0}},
        {'O', 'V', {0, 0, 1}, {0, 0, 0}},
        {'S', 'S', {0, 0, 0}, {1, 0, 0}},
        {'S', 'N', {0, 0, 0}, {0, 1, 0}},
        {'S', 'Q', {0, 0, 0}, {0, 1, 0}},
        {'S', 'O', {0, 0, 0}, {0, 1, 0}},
        {'N', 'S', {0, 0, 0}, {0, 0, 1}},
        {'F', 'S', {0, 0, 0}, {0, 0, 1}},
        {'Q', 'S', {0, 0, 0}, {0, 0, 0}},  // an unclassifiable beat called S is no SVEB false positive
        {'O', 'S', {0, 0, 0}, {0, 0, 1}},
        {'N', 'N', {0, 0, 0}, {0, 0, 0}},
        {'F', 'F', {0, 0, 0}, {0, 0, 0}},
        {'Q', 'N', {0, 0, 0}, {0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(1, c.ref) + "/" + c.det);
        Reference ref;
        if (c.ref != 'O') ref.beats.push_back({S + 1000, c.ref});
        std::vector<DetectedBeat> det;
        if (c.det != 'O') det.push_back({S + 1000, c.det});
        const Confusion m = ec57::compare(ref, det, k360);
        EXPECT_EQ(m.at(c.ref, c.det), 1);
        const ec57::Tally v = m.veb(), s = m.sveb();
        EXPECT_EQ(v.tp, c.veb.tp);
        EXPECT_EQ(v.fn, c.veb.fn);
        EXPECT_EQ(v.fp, c.veb.fp);
        EXPECT_EQ(s.tp, c.sveb.tp);
        EXPECT_EQ(s.fn, c.sveb.fn);
        EXPECT_EQ(s.fp, c.sveb.fp);
    }
}

TEST(Ec57Classes, GrossAddsCountsBeforeDividing) {
    Reference ref;
    std::vector<DetectedBeat> det;
    // Three V beats: two found as V, one as N; one N called V; one S found.
    const char refs[] = {'V', 'V', 'V', 'N', 'S'};
    const char dets[] = {'V', 'V', 'N', 'V', 'S'};
    for (int k = 0; k < 5; ++k) {
        ref.beats.push_back({S + 400 * k, refs[k]});
        det.push_back({S + 400 * k + 3, dets[k]});
    }
    const Confusion one = ec57::compare(ref, det, k360);
    EXPECT_EQ(ec57::classLine(one), "VEB Se=66.67 +P=66.67 SVEB Se=100.00 +P=100.00");

    Confusion gross = one;
    gross += ec57::compare(normals({S + 100}), {}, k360);  // a record with one missed beat
    EXPECT_EQ(ec57::qrsLine("gross", gross), "gross ref=6 tp=5 fn=1 fp=0 Se=83.33 +P=100.00");
    EXPECT_EQ(ec57::classLine(gross), "VEB Se=66.67 +P=66.67 SVEB Se=100.00 +P=100.00");
}

TEST(Ec57Format, PercentagesHaveTwoDecimalsOrADash) {
    EXPECT_EQ(ec57::percent(0, 0), "-");
    EXPECT_EQ(ec57::percent(1, 3), "33.33");
    EXPECT_EQ(ec57::percent(2, 3), "66.67");
    EXPECT_EQ(ec57::percent(1999, 2000), "99.95");
    EXPECT_EQ(ec57::percent(5, 5), "100.00");
    EXPECT_EQ(ec57::qrsLine("101", Confusion()), "101 ref=0 tp=0 fn=0 fp=0 Se=- +P=-");
}

TEST(Ec57Classes, DetectedLettersOutsideTheFiveClassesAreRejected) {
    for (char bad : {'O', 'X', 'n', '\0'}) {
        SCOPED_TRACE(int(bad));
        EXPECT_THROW(ec57::compare(normals({S}), {{S, bad}}, k360), TextError);
    }
}

}  // namespace
