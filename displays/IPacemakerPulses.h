#pragma once

// Pacemaker pulse times that a display marks. Implemented by the display's
// user; the display never deletes it.
class IPacemakerPulses {
public:
    virtual int getCount() = 0;
    virtual bool isVisible() = 0;
    virtual void setVisible(bool visible) = 0;
    // Seconds on the signal's time axis; must not decrease with the index.
    virtual double getTime(int index) = 0;

protected:
    ~IPacemakerPulses() = default;
};

// Index of the first pulse whose time is not before t (count when none).
int firstPulseAtOrAfter(IPacemakerPulses& pulses, double t);
