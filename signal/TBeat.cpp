/*
 * Holds one beat's values, each with a flag telling whether it was set. clear marks everything
 * unset, setters store and flag, and getters return 0 for indices out of range. Lead access is
 * also bounded by the attached signal's channel count, so a beat without a signal holds no lead
 * values. shiftTime moves the beat and its flagged time points together.
 */
#include "signal/TBeat.h"

#include "signal/TSignal.h"

TBeat::TBeat()
{
    clear();
}

TBeat::TBeat(int index, TSignal* signal)
{
    clear();
    setIndex(index, signal);
}

void TBeat::clear()
{
    index = 0;
    signal = nullptr;
    time = 0.0;
    duration = 0.0;
    for (int i = 0; i < BeatValueCount; ++i) {
        // -1 with a false flag means unset; hasLeadValue tests the flag, not the value.
        values[i] = -1.0;
        valueFlags[i] = false;
    }
    for (int lead = 0; lead < MaxLeads; ++lead) {
        for (int i = 0; i < LeadValueCount; ++i) {
            leadValues[lead][i] = -1.0;
            leadValueFlags[lead][i] = false;
        }
    }
    classCode = 0;
    valid = true;
}

void TBeat::setIndex(int newIndex, TSignal* newSignal)
{
    index = newIndex;
    signal = newSignal;
}

double TBeat::getValue(int i) const
{
    // The flag is not checked here, so an unset value reads as -1.
    if (i < 0 || i >= BeatValueCount)
        return 0.0;
    return values[i];
}

void TBeat::setValue(int i, double value)
{
    if (i < 0 || i >= BeatValueCount)
        return;
    values[i] = value;
    valueFlags[i] = true;
}

bool TBeat::isLeadValueAddressable(int lead, int i) const
{
    if (signal == nullptr)
        return false;
    const int leads = signal->getChannelCount();
    return lead >= 0 && lead < leads && lead < MaxLeads && i >= 0 && i < LeadValueCount;
}

bool TBeat::hasLeadValue(int lead, int i) const
{
    return isLeadValueAddressable(lead, i) && leadValueFlags[lead][i];
}

double TBeat::getLeadValue(int lead, int i) const
{
    if (!isLeadValueAddressable(lead, i))
        return 0.0;
    return leadValues[lead][i];
}

void TBeat::setLeadValue(int lead, int i, double value)
{
    if (!isLeadValueAddressable(lead, i))
        return;
    leadValues[lead][i] = value;
    leadValueFlags[lead][i] = true;
}

void TBeat::shiftTime(double dt)
{
    // The sum is formed in long double and rounded to double once.
    time = static_cast<double>(static_cast<long double>(time) + dt);
    // A beat without a signal has no addressable leads: only its time moves.
    if (signal == nullptr)
        return;
    int leads = signal->getChannelCount();
    if (leads > MaxLeads)
        leads = MaxLeads;
    for (int lead = 0; lead < leads; ++lead) {
        // Only lead values 0 to LastTimeLeadValue are times; polarities, levels and intervals keep
        // their values, and unflagged entries stay -1.
        for (int i = 0; i <= LastTimeLeadValue; ++i) {
            if (leadValueFlags[lead][i])
                leadValues[lead][i] =
                    static_cast<double>(static_cast<long double>(leadValues[lead][i]) + dt);
        }
    }
}
