#pragma once

class TErgoDatabase;
class TErgoStudy;

// The six rhythm analyses that every study handed out by the database
// carries: "PVC", "PSVC", "BIGEMINY", "TRIGEMINY", "PAUSE" and "ARRHYTHMIA".
// The pause threshold and the rate limits come from the settings of the
// given database; a setting that is not a positive number takes its
// built-in default.
void registerStudyAnalyses(TErgoStudy* study, TErgoDatabase& settings);

// Deletes those of the six that the study carries.
void deleteStudyAnalyses(TErgoStudy* study);
