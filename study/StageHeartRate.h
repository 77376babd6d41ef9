#pragma once

class TErgoStudy;

// The heart rate a study's report prints for one of its stages, in whole
// beats a minute: the rate the recording stored for the stage (the unit's
// mean over a resting recording, or the rate at the stage's blood-pressure
// entry), rounded half away from zero; 0 when the stage has none. The
// report and every other summary of the study print this one figure, so
// they never disagree.
long stageHeartRate(TErgoStudy& study, int stage);
