#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "signal/TBeat.h"
#include "signal/VectorPropio.h"

class TBeatList;
class TSignal;

// One morphology class of a study's beats: its member beats (indices into the
// study's beat list), its label, and running sums from which its mean per-lead
// template, mean RR values, QRS polarity and QRS width are derived. The sums
// always equal the contributions of the current members, except where the
// file loader sets them directly.
//
// A class given a counter adds one to it at each change, whoever makes it:
// its owner then knows whether any of its classes changed without looking
// at each.
class TBeatClass {
public:
    static constexpr int maxLeads = TBeat::MaxLeads;

    TBeatClass(int id, TSignal* signal, TBeatList* beatList);
    TBeatClass(const TBeatClass&) = delete;
    TBeatClass& operator=(const TBeatClass&) = delete;
    ~TBeatClass();

    int getId() const { return id; }
    int getType() const { return type; }
    const std::string& getSubtype() const { return subtype; }
    const std::string& getLabel() const { return label; }
    int getBeatCount() const { return static_cast<int>(members.size()); }
    int getTemplateLength() const { return templateLength; }

    // The counter each later change adds one to; none (null) by default.
    void countChangesIn(std::uint64_t* counter) { changes = counter; }

    // Throws when code has no basic type label.
    void setLabel(int code, const char* subtypeText);

    // Both throw when the beat list does not hold the beat, before any change.
    void addBeat(int beatIndex);
    void removeBeat(int beatIndex);
    void merge(TBeatClass& other);

    bool getMemberBeat(int i, TBeat& out);
    // The beat's window of the lead, less its mean, as the templates are cut.
    VectorPropio getBeatTemplate(TBeat& beat, int lead);

    VectorPropio getTemplate(int lead) const;
    double getMeanRR() const;
    double getMeanRRDifference() const;
    int getPolarity(int lead) const;
    double getMeanQRSWidth(int lead) const;
    void updateRRSums();

    // Storage of a class in the classification file.
    void getBeatIndices(int* out) const;
    void getTemplateSum(int lead, double* out) const;
    double getRRSum() const { return rrSum; }
    double getRRDifferenceSum() const { return rrDifferenceSum; }
    double getPolaritySum(int lead) const;
    double getQRSWidthSum(int lead) const;
    void setBeatIndices(int count, const int* indices);
    void setTemplateSum(int lead, const double* values);
    void setRRSum(double value);
    void setRRDifferenceSum(double value);
    void setPolaritySum(int lead, int value);
    void setQRSWidthSum(int lead, double value);

private:
    void changed();
    int leadCount() const;
    // Adds (sign +1) or takes away (sign -1) what one beat contributes.
    void applyBeat(TBeat& beat, int sign);
    void readMember(int beatIndex, TBeat& out, const char* operation);

    int id;
    TSignal* signal;
    TBeatList* beatList;
    int templateLength;
    std::vector<int> members;
    int type = -1;
    std::string subtype;
    std::string label;
    VectorPropio templateSums[maxLeads];
    double rrSum = 0.0;
    double rrDifferenceSum = 0.0;
    int polaritySums[maxLeads] = {};
    double qrsWidthSums[maxLeads] = {};
    std::uint64_t* changes = nullptr;
};
