#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "ClassificationFixtures.h"
#include "analysis/TBeatClass.h"
#include "analysis/TErgoAnalysis.h"
#include "analysis/TErgoAnalyzer.h"
#include "analysis/TEventList.h"
#include "analysis/TGroupTrend.h"
#include "analysis/TValue.h"
#include "signal/TBeat.h"
#include "support/FixedChannelSignal.h"
#include "tools/qrseval/MemoryBeatClassification.h"

// Beats of hand-picked classes, times and values in a beat list with a
// classification, and the readers of the rhythm analyses' results.
//
// Beat letters: N normal, V ventricular, F fusion, S supraventricular,
// U unclassified, L a class not labelled yet, D the default class, M a class
// id the classification does not know, X an excluded beat.
class RhythmFixture : public ::testing::Test {
protected:
    RhythmFixture() : signal(1), beats(&signal)
    {
        assignTypeLabels();
        classification = std::make_unique<MemoryBeatClassification>(&signal, &beats);
        const std::pair<int, int> labelled[] = {{1, 0}, {2, 1}, {3, 2}, {4, 3}, {5, 4}};
        for (const auto& [id, type] : labelled)
            classification->createClass(id)->setLabel(type, nullptr);
        classification->createClass(6); // never labelled
    }

    static int classCodeOf(char letter)
    {
        switch (letter) {
        case 'N': return 1;
        case 'V': return 2;
        case 'F': return 3;
        case 'S': return 4;
        case 'U': return 5;
        case 'L': return 6;
        case 'D': return 0;
        case 'M': return 99;
        case 'X': return -1;
        }
        ADD_FAILURE() << "unknown beat letter " << letter;
        return 0;
    }

    TBeat& addBeat(char letter, double time, double duration = 0.5)
    {
        TBeat beat(0, &signal);
        beat.time = time;
        beat.duration = duration;
        beat.classCode = classCodeOf(letter);
        beats.addBeat(beat);
        return beats.beats.back();
    }

    // One beat per letter, beat i (from 0) at `first + i * spacing`; spaces
    // in the pattern are ignored.
    void addBeats(const std::string& pattern, double first = 1.0, double spacing = 1.0)
    {
        int i = 0;
        for (char letter : pattern) {
            if (letter == ' ')
                continue;
            addBeat(letter, first + i * spacing);
            ++i;
        }
    }

    // The offline run of the study over the beats added so far.
    void analyze(TErgoAnalysis& analysis)
    {
        TErgoAnalyzer analyzer;
        analyzer.addAnalysis(&analysis);
        analyzer.analyze(classification.get());
    }

    template <class R>
    static R& resultOf(TErgoAnalysis& analysis, const std::string& key)
    {
        auto* result = dynamic_cast<R*>(analysis.getResult(key));
        if (result == nullptr)
            throw std::runtime_error("no result of that type under " + key);
        return *result;
    }

    static double valueOf(TErgoAnalysis& analysis, const std::string& key)
    {
        return resultOf<TValue>(analysis, key).getValue();
    }

    using Event = std::tuple<double, double, double>; // start, duration, value

    static std::vector<Event> eventsOf(TErgoAnalysis& analysis, const std::string& key)
    {
        const auto& list = resultOf<TEventList>(analysis, key);
        std::vector<Event> events;
        for (int i = 0; i < list.getCount(); ++i) {
            const TEvent& e = list.getEvent(i);
            EXPECT_EQ(e.getCaption(), list.getCaption()) << key;
            EXPECT_EQ(e.getKind(), ResultKind::EVENT) << key;
            events.emplace_back(e.timestamp, e.duration, e.value);
        }
        return events;
    }

    static Event eventOf(TErgoAnalysis& analysis, const std::string& key)
    {
        const auto& e = resultOf<TEvent>(analysis, key);
        return {e.timestamp, e.duration, e.value};
    }

    // The bins that hold something, by index.
    static std::map<int, double> binsOf(TErgoAnalysis& analysis, const std::string& key)
    {
        const auto& trend = resultOf<TGroupTrend>(analysis, key);
        std::map<int, double> bins;
        for (int i = 0; i < trend.getCount(); ++i)
            if (trend.getY(i) != 0.0)
                bins[i] = trend.getY(i);
        return bins;
    }

    FixedChannelSignal signal;
    VectorBeatList beats;
    std::unique_ptr<MemoryBeatClassification> classification;
};

// Events compared to the nanosecond: the times are sums and differences of
// beat times.
MATCHER_P3(EventIs, start, duration, value, "")
{
    const auto& [s, d, v] = arg;
    *result_listener << "event (" << s << ", " << d << ", " << v << ")";
    return std::abs(s - start) < 1e-9 && std::abs(d - duration) < 1e-9 && v == value;
}
