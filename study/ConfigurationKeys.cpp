/*
 * Implements typed readers and writers over the TErgoDatabase settings calls. Each reader seeds a
 * local with its default, lets the database fill it, then reduces the text to what callers compare
 * with; writers pass texts through setConfigString. Texts that must match fixed spellings are
 * compared without regard to case through strcasecmp, and the unit readers return the canonical
 * spelling rather than the stored one. writeInstitution alone batches several keys into one
 * setConfigStrings call, and it turns a settings file that would grow too large into a message in
 * the program's language.
 */
#include "study/ConfigurationKeys.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <strings.h>

#include <libintl.h>

#include "platform/CNumber.h"
#include "platform/RegistryHive.h"
#include "platform/StorageError.h"
#include "study/FileLimits.h"
#include "study/FixedText.h"
#include "study/TErgoDatabase.h"

namespace ConfigurationKeys {

namespace {

bool sameText(const std::string& a, const char* b)
{
    // strcasecmp compares without regard to case and stops at the first NUL in either text.
    return ::strcasecmp(a.c_str(), b) == 0;
}

// The text among the choices that equals value without regard to case, else
// the fallback.
std::string normalised(const std::string& value, std::initializer_list<const char*> choices,
                       const char* fallback)
{
    // Returns the choice's own spelling, not the stored one: "KM/H" checked against {"km/h",
    // "mph"} gives "km/h", while "" or "kph" gives the fallback.
    for (const char* choice : choices)
        if (sameText(value, choice))
            return choice;
    return fallback;
}

} // namespace

std::string readString(TErgoDatabase& db, const std::string& key)
{
    // value starts empty, so an empty text comes back whenever getConfigString leaves it
    // untouched.
    std::string value;
    db.getConfigString(key, value);
    return value;
}

bool readFlag(TErgoDatabase& db, const std::string& key)
{
    // value starts false, so false stands whenever getConfigBool leaves it untouched.
    bool value = false;
    db.getConfigBool(key, value);
    return value;
}

void writeString(TErgoDatabase& db, const std::string& key, const std::string& value)
{
    db.setConfigString(key, value);
}

void writeFlag(TErgoDatabase& db, const std::string& key, bool value)
{
    db.setConfigString(key, value ? "1" : "0");
}

std::string readAcquisitionSource(TErgoDatabase& db)
{
    return readString(db, adquisitionSource);
}

std::string acquisitionSourceInUse(TErgoDatabase& db)
{
    // Example: "DEMO1000" gives "demo1000", while "" or "usbv2" gives "usbV2".
    return sameText(readAcquisitionSource(db), sourceDemo) ? sourceDemo : sourceSerialUnit;
}

std::string readControllerType(TErgoDatabase& db)
{
    return readString(db, controllerType);
}

std::string readControllerPort(TErgoDatabase& db)
{
    return readString(db, controllerPort);
}

std::string readControllerNodeID(TErgoDatabase& db)
{
    const std::string id = readString(db, controllerNodeID);
    // An empty stored id falls back to defaultNodeID.
    return id.empty() ? defaultNodeID : id;
}

std::string readLineNotchType(TErgoDatabase& db)
{
    return readString(db, filterLineNotchType);
}

std::string readLowPassType(TErgoDatabase& db, int protocolType)
{
    // readProtocolType gives -1 when the type is unknown, and -1 selects the ergometer key here.
    return protocolType == 0 ? readLowPassTypeTreadmill(db) : readLowPassTypeErgometer(db);
}

std::string readLowPassTypeTreadmill(TErgoDatabase& db)
{
    return readString(db, filterLowPassTypeTreadmill);
}

std::string readLowPassTypeErgometer(TErgoDatabase& db)
{
    return readString(db, filterLowPassTypeErgometer);
}

std::string readSTCalc(TErgoDatabase& db)
{
    return readString(db, processSTCalc);
}

bool isAutomaticSTCalc(TErgoDatabase& db)
{
    return !isManualSTText(readSTCalc(db));
}

bool isManualSTText(const std::string& stCalc)
{
    return sameText(stCalc, stCalcManual);
}

std::string readTreadmillSpeedUnits(TErgoDatabase& db)
{
    return normalised(readString(db, workingUnitsTreadmillSpeed), {speedKmh, speedMph}, speedKmh);
}

std::string readTreadmillInclineUnits(TErgoDatabase& db)
{
    return normalised(readString(db, workingUnitsTreadmillIncline), {inclinePercent}, inclinePercent);
}

std::string readErgometerWorkloadUnits(TErgoDatabase& db)
{
    // Unlike the speed and incline readers, the workload's fallback is the second choice,
    // "kgm/min".
    return normalised(readString(db, workingUnitsErgometerWorkload), {workloadWatts, workloadKgmMin},
                      workloadKgmMin);
}

bool readShowCM5(TErgoDatabase& db)
{
    return readFlag(db, showCM5);
}

bool readShowClassification(TErgoDatabase& db)
{
    // Compares the raw text with "1" exactly, instead of going through getConfigBool as readFlag
    // does.
    return readString(db, showClassification) == "1";
}

void writeShowClassification(TErgoDatabase& db, bool value)
{
    writeFlag(db, showClassificationWritten, value);
}

bool readShowResWarning(TErgoDatabase& db)
{
    return readFlag(db, showResWarning);
}

std::string readPortName(TErgoDatabase& db)
{
    return readString(db, portName);
}

std::string readLanguageApplication(TErgoDatabase& db)
{
    return readString(db, languageApplication);
}

std::string readLanguageReport(TErgoDatabase& db)
{
    return readString(db, languageReport);
}

std::string readColorGroupName(TErgoDatabase& db)
{
    return readString(db, colorGroupName);
}

std::string colorCodeKey(const std::string& label)
{
    return std::string(colorCodePrefix) + label;
}

int readColorCode(TErgoDatabase& db, const std::string& label, bool* hasValue)
{
    std::int32_t colour = 0;
    // Example: label "Grid" reads the key "colorCode/Grid". Text that readDecimalInt rejects gives
    // 0 with hasValue false, so a stored 0 can be told apart from a failed read only through
    // hasValue.
    const bool ok = readDecimalInt(readString(db, colorCodeKey(label)), colour);
    if (hasValue)
        *hasValue = ok;
    return ok ? colour : 0;
}

InstitutionData readInstitution(TErgoDatabase& db)
{
    InstitutionData d;
    d.name = readString(db, institutionName);
    d.department = readString(db, institutionDepartment);
    d.data0 = readString(db, institutionData0);
    d.data1 = readString(db, institutionData1);
    d.logo = readString(db, institutionLogo);
    d.sign = readString(db, institutionSign);
    d.printSign = readString(db, institutionPrintSign);
    return d;
}

void writeInstitution(TErgoDatabase& db, const InstitutionData& data)
{
    try {
        db.setConfigStrings({{institutionName, data.name},
                             {institutionDepartment, data.department},
                             {institutionData0, data.data0},
                             {institutionData1, data.data1},
                             {institutionLogo, data.logo},
                             {institutionSign, data.sign},
                             {institutionPrintSign, data.printSign}});
    } catch (const StorageError& e) {
        // Only a settings file that would grow too large (EFBIG) becomes the message below; every
        // other storage error propagates unchanged.
        if (e.number() != EFBIG)
            throw;
        // Named as the user knows it, and no longer than a message shows.
        constexpr std::size_t shownName = 80;
        // A name longer than 80 is cut with cutText and marked with an ellipsis, which keeps the
        // message short.
        const std::string name =
            data.name.size() > shownName ? cutText(data.name, shownName) + "…" : data.name;
        // snprintf truncates a message longer than the 1024-byte buffer instead of overrunning it.
        // The MiB figure is the integer quotient of the file limit divided by a mebibyte.
        char text[1024];
        std::snprintf(text, sizeof text,
                      dgettext("default", "No se guardó nada: el rótulo '%s' no cabe en el archivo de configuración "
                                          "del programa, que no puede pasar de %s MiB. Acorte los datos del rótulo y "
                                          "vuelva a intentarlo."),
                      name.c_str(), std::to_string(RegistryHive::maxFileBytes / FileLimits::mebibyte).c_str());
        throw TextError(text);
    }
}

std::string readProtocolName(TErgoDatabase& db)
{
    return readString(db, protocolName);
}

int readProtocolType(TErgoDatabase& db)
{
    std::int32_t type = -1;
    // Any text that readDecimalInt rejects gives -1.
    return readDecimalInt(readString(db, protocolType), type) ? type : -1;
}

void writeProtocol(TErgoDatabase& db, const std::string& name, int type)
{
    // These are two separate writes, not one batched call as in writeInstitution.
    writeString(db, protocolName, name);
    writeString(db, protocolType, std::to_string(type));
}

} // namespace ConfigurationKeys
