#pragma once
#include <string>

class TErgoDatabase;

// Every key of the settings store that the program reads or writes, and the
// typed readers and writers over it. Each reader goes to the store on every
// call (nothing is cached), so a value written by one window is what the next
// reader sees. Flags are stored as "1" and "0"; texts compared by a reader are
// compared as that reader needs (some without regard to case).
namespace ConfigurationKeys {

// Key names, spelled as the program stores them.
inline constexpr const char* adquisitionSource = "adquisition/source";
inline constexpr const char* controllerType = "controller/type";
inline constexpr const char* controllerPort = "controller/port";
inline constexpr const char* controllerNodeID = "controller/nodeID";
inline constexpr const char* filterLineNotchType = "filter/lineNotchType";
inline constexpr const char* filterLowPassTypeTreadmill = "filter/lowPassTypeTreadmill";
inline constexpr const char* filterLowPassTypeErgometer = "filter/lowPassTypeErgometer";
inline constexpr const char* processSTCalc = "process/STCalc";
inline constexpr const char* workingUnitsTreadmillSpeed = "workingUnits/treadmillSpeed";
inline constexpr const char* workingUnitsTreadmillIncline = "workingUnits/treadmillIncline";
inline constexpr const char* workingUnitsErgometerWorkload = "workingUnits/ergometerWorkload";
inline constexpr const char* showCM5 = "show/CM5";
inline constexpr const char* showClassification = "show/classification";
// The spelling the source dialog writes; the store folds the case, so it is
// the same value as showClassification.
inline constexpr const char* showClassificationWritten = "show/Classification";
inline constexpr const char* showResWarning = "show/resWarning";
inline constexpr const char* portName = "port/name";
inline constexpr const char* languageApplication = "language/application";
inline constexpr const char* languageReport = "language/report";
inline constexpr const char* colorGroupName = "colorGroup/name";
inline constexpr const char* colorCodePrefix = "colorCode/";
inline constexpr const char* institutionName = "institution/name";
inline constexpr const char* institutionDepartment = "institution/department";
inline constexpr const char* institutionData0 = "institution/data[0]";
inline constexpr const char* institutionData1 = "institution/data[1]";
inline constexpr const char* institutionLogo = "institution/logo";
inline constexpr const char* institutionSign = "institution/sign";
inline constexpr const char* institutionPrintSign = "institution/printSign";
inline constexpr const char* protocolName = "protocol/name";
inline constexpr const char* protocolType = "protocol/type";

// Values the readers compare with.
inline constexpr const char* sourceSerialUnit = "usbV2";
inline constexpr const char* sourceDemo = "demo1000";
inline constexpr const char* notch50 = "50hz";
inline constexpr const char* notch60 = "60hz";
inline constexpr const char* lowPass25 = "25hz";
inline constexpr const char* lowPass40 = "40hz";
inline constexpr const char* lowPassAdaptiveGaussian = "AdaptiveGaussian";
inline constexpr const char* stCalcManual = "manual";
inline constexpr const char* stCalcAuto = "auto";
inline constexpr const char* speedKmh = "km/h";
inline constexpr const char* speedMph = "mph";
inline constexpr const char* inclinePercent = "%";
inline constexpr const char* workloadWatts = "watts";
inline constexpr const char* workloadKgmMin = "kgm/min";
// The KIP Machines driver's own default node id.
inline constexpr const char* defaultNodeID = "2";

// The raw text of a key: its built-in default when empty or absent.
std::string readString(TErgoDatabase& db, const std::string& key);
// True for "1", false for "0" or when absent.
bool readFlag(TErgoDatabase& db, const std::string& key);
void writeString(TErgoDatabase& db, const std::string& key, const std::string& value);
// Written as "1" or "0".
void writeFlag(TErgoDatabase& db, const std::string& key, bool value);

// "adquisition/source" as stored ("" when never written).
std::string readAcquisitionSource(TErgoDatabase& db);
// The source a new study records from: "demo1000" (the simulated source)
// when that is stored, without regard to case; "usbV2" (the serial unit) for
// every other value, an empty one included.
std::string acquisitionSourceInUse(TErgoDatabase& db);

std::string readControllerType(TErgoDatabase& db);
std::string readControllerPort(TErgoDatabase& db);
// The node id text; "2" when the store holds none.
std::string readControllerNodeID(TErgoDatabase& db);

std::string readLineNotchType(TErgoDatabase& db);
// The low-pass type for a study whose protocol has this type: the treadmill
// key for type 0, the ergometer key for every other type.
std::string readLowPassType(TErgoDatabase& db, int protocolType);
std::string readLowPassTypeTreadmill(TErgoDatabase& db);
std::string readLowPassTypeErgometer(TErgoDatabase& db);

std::string readSTCalc(TErgoDatabase& db);
// Any text but "manual" (without regard to case) asks for the ST measured
// from the delineation.
bool isAutomaticSTCalc(TErgoDatabase& db);
bool isManualSTText(const std::string& stCalc);

// The units, normalised to the spellings the protocol stages take: the speed
// "km/h" or "mph", the incline "%", the workload "watts" or "kgm/min". A
// stored text that is none of them (without regard to case) gives the
// built-in default.
std::string readTreadmillSpeedUnits(TErgoDatabase& db);
std::string readTreadmillInclineUnits(TErgoDatabase& db);
std::string readErgometerWorkloadUnits(TErgoDatabase& db);

bool readShowCM5(TErgoDatabase& db);
// Whether the recorded beats are grouped into classes after a recording:
// only the text "1" says so.
bool readShowClassification(TErgoDatabase& db);
void writeShowClassification(TErgoDatabase& db, bool value);
bool readShowResWarning(TErgoDatabase& db);

std::string readPortName(TErgoDatabase& db);
std::string readLanguageApplication(TErgoDatabase& db);
std::string readLanguageReport(TErgoDatabase& db);
std::string readColorGroupName(TErgoDatabase& db);

// "colorCode/" and the label; hasValue is false when neither a stored value
// nor a built-in default exists, or when the text is not a whole number.
std::string colorCodeKey(const std::string& label);
int readColorCode(TErgoDatabase& db, const std::string& label, bool* hasValue = nullptr);

// The report letterhead.
struct InstitutionData {
    std::string name;
    std::string department;
    std::string data0;
    std::string data1;
    std::string logo;
    std::string sign;
    std::string printSign;
    // A first character "1" prints the signature.
    bool printsSign() const { return !printSign.empty() && printSign[0] == '1'; }
    bool operator==(const InstitutionData&) const = default;
};
InstitutionData readInstitution(TErgoDatabase& db);
// Writes the letterhead's fields in one write of the settings: all, or none.
// A letterhead too large for the settings file is refused naming it, in the
// program's language; other failures throw as the settings store does.
void writeInstitution(TErgoDatabase& db, const InstitutionData& data);

std::string readProtocolName(TErgoDatabase& db);
// The protocol type as written (-1 when absent or not a number).
int readProtocolType(TErgoDatabase& db);
void writeProtocol(TErgoDatabase& db, const std::string& name, int type);

} // namespace ConfigurationKeys
