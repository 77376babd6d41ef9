#pragma once

#include <string>
#include <vector>

class TBeatClass;
class TBeatList;
class TSignal;

// The translated label of basic type code 0 to 4 (text domain "TypeLabels");
// the message id itself when the catalogue has no entry, empty for any other
// code.
std::string getBeatTypeLabel(int code);

// All morphology classes of one study: the default class (id 0, beats not
// assigned to a numbered class), the excluded class (id -1, invalid beats) and
// the numbered classes, with the label texts a class may carry. The basic type
// labels and the RR subtype texts are process-wide and assigned once at start.
class TBeatClassification {
public:
    static constexpr int basicTypeCount = 5;
    static constexpr int typeNormal = 0;
    static constexpr int typeVentricular = 1;
    static constexpr int typeFusion = 2;
    static constexpr int typeSupraventricular = 3;
    static constexpr int typeUnclassified = 4;

    // Subtypes of unclassified classes, chosen by RR ratio.
    static std::string labelRRUndetermined;
    static std::string labelRRPremature;
    static std::string labelRRCompensatory;
    static std::string labelRRNormal;

    TBeatClassification(TSignal* signal, TBeatList* beatList);
    TBeatClassification(const TBeatClassification&) = delete;
    TBeatClassification& operator=(const TBeatClassification&) = delete;
    virtual ~TBeatClassification();

    virtual int getClassCount() = 0;
    virtual TBeatClass* getClass(int id) = 0;
    virtual TBeatClass* createClass(int id) = 0;
    virtual TBeatClass* createNewClass() = 0;
    virtual void mergeClasses(int targetId, int sourceId) = 0;
    virtual void deleteClass(int id) = 0;
    virtual TBeatClass* getFirstClass() = 0;
    virtual TBeatClass* getNextClass() = 0;
    virtual TBeatClass* getDefaultClass() = 0;
    virtual TBeatClass* getExcludedClass() = 0;
    virtual void save() = 0;

    TSignal* getSignal() const { return signal; }
    TBeatList* getBeatList() const { return beatList; }

    void labelClass(int id, const char* label);
    int countBeats(const char* label);
    const char* getLabel(int i) const;
    void addSubtypeLabel(int code, const char* subtype);
    int getLabelType(const char* label) const;

    static void setBasicTypeLabel(int code, const char* label);
    static const char* getBasicTypeLabel(int code);

    // Labels are compared ignoring letter case, accented letters included.
    static bool sameLabel(const std::string& a, const std::string& b);

protected:
    TSignal* signal;
    TBeatList* beatList;
    std::vector<std::string> labels;

private:
    static std::vector<std::string>& basicTypeLabels();
};
