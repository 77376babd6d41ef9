#pragma once
#include <vector>

#include "signal/TChannel.h"

class TSignal;

// Where each lead of a study recorded, kept in two places: the study's
// .study file holds every window of every lead, however many group changes
// a recording has; the signal header holds each lead's latest windows, as
// many as fit in its 4096 bytes. A recording writes the header at every
// group change without waiting for anyone, and the .study file when the
// folder's write lock is free, so the header is never older than the
// .study file's list. Files written before the .study file kept windows
// have the header alone.

// Per channel, the windows of its lead, oldest first.
using LeadWindowLists = std::vector<std::vector<TLeadWindow>>;

// The windows of every channel of the signal.
LeadWindowLists leadWindowsOf(const TSignal& signal);

// A lead's windows from the .study file's list (kept, every window as it
// was last written there) and the header's (latest, the newest state of the
// lead's last windows): the kept windows that started before the header's
// first, then the header's.
std::vector<TLeadWindow> joinedWindows(const std::vector<TLeadWindow>& kept, const std::vector<TLeadWindow>& latest);

// The windows that lie within a signal of `length` seconds, a stop a little
// past its end (what a recorder had not yet written when it stamped the
// time) brought back to the end. A window with a time that is no number,
// negative or beyond the signal is no window, and so is an empty one (none
// left: the lead has no window): a damaged file must neither place the
// strip far outside the signal nor hide what it recorded.
std::vector<TLeadWindow> windowsWithin(const std::vector<TLeadWindow>& windows, double length);
