/*
 * Tests ConfigurationKeys, free functions that read and write named settings through a
 * TVclErgoDatabase; a key that was never written reads as its default. Each test opens the
 * fixture's database and writes values either through the typed writers or with raw
 * setConfigString calls. It then checks what the typed readers answer: defaults, the one/zero
 * encoding of flags, case-insensitive choices, which low-pass key each protocol type reads, the
 * acquisition source in use, colour-code defaults, and round trips of the letterhead and protocol.
 * The last test checks that a letterhead too large for the settings file is refused and leaves the
 * stored one intact.
 */
#include <gtest/gtest.h>

#include <string>

#include "DatabaseFixture.h"
#include "RefusedInEachLanguage.h"
#include "study/ConfigurationKeys.h"

namespace CK = ConfigurationKeys;

namespace {

class ConfigurationKeysTest : public DatabaseFixture {};

} // namespace

TEST_F(ConfigurationKeysTest, KeysNeverWrittenReadTheirDefaults)
{
    TVclErgoDatabase& db = open();
    // Defaults are stored text such as "50hz"; keys without a default read as empty, and
    // readProtocolType reads -1.
    EXPECT_EQ(CK::readLineNotchType(db), "50hz");
    EXPECT_EQ(CK::readLowPassTypeTreadmill(db), "40hz");
    EXPECT_EQ(CK::readLowPassTypeErgometer(db), "40hz");
    EXPECT_EQ(CK::readSTCalc(db), "manual");
    EXPECT_FALSE(CK::isAutomaticSTCalc(db));
    EXPECT_EQ(CK::readColorGroupName(db), "default");
    EXPECT_EQ(CK::readAcquisitionSource(db), "");
    EXPECT_EQ(CK::readTreadmillSpeedUnits(db), "km/h");
    EXPECT_EQ(CK::readTreadmillInclineUnits(db), "%");
    EXPECT_EQ(CK::readErgometerWorkloadUnits(db), "kgm/min");
    EXPECT_EQ(CK::readControllerType(db), "");
    EXPECT_EQ(CK::readControllerPort(db), "");
    // The node ID defaults to the text "2", not to a number.
    EXPECT_EQ(CK::readControllerNodeID(db), "2");
    EXPECT_EQ(CK::readLanguageApplication(db), "");
    EXPECT_EQ(CK::readProtocolType(db), -1);
    EXPECT_FALSE(CK::readShowClassification(db));
    // Flags have no default.
    EXPECT_FALSE(CK::readShowCM5(db));
    EXPECT_FALSE(CK::readShowResWarning(db));
    // With nothing stored, the letterhead does not print the sign.
    EXPECT_FALSE(CK::readInstitution(db).printsSign());
}

TEST_F(ConfigurationKeysTest, FlagsAreWrittenAsOneAndZero)
{
    TVclErgoDatabase& db = open();
    // writeFlag stores the text "1" or "0", and readString shows that text unchanged.
    CK::writeFlag(db, CK::showCM5, true);
    EXPECT_EQ(CK::readString(db, CK::showCM5), "1");
    EXPECT_TRUE(CK::readShowCM5(db));
    CK::writeFlag(db, CK::showCM5, false);
    EXPECT_EQ(CK::readString(db, CK::showCM5), "0");
    EXPECT_FALSE(CK::readShowCM5(db));
}

TEST_F(ConfigurationKeysTest, ClassificationWrittenWithACapitalIsTheValueTheFlowReads)
{
    TVclErgoDatabase& db = open();
    CK::writeShowClassification(db, true);
    EXPECT_TRUE(CK::readShowClassification(db));
    // Writing "0" under the capitalised key "show/Classification" turns the reader off, so that
    // key is the one the writer and reader share.
    db.setConfigString("show/Classification", "0");
    EXPECT_FALSE(CK::readShowClassification(db));
    // Only "1" classifies.
    db.setConfigString("show/classification", "yes");
    EXPECT_FALSE(CK::readShowClassification(db));
}

TEST_F(ConfigurationKeysTest, LowPassKeyFollowsTheProtocolType)
{
    TVclErgoDatabase& db = open();
    db.setConfigString(CK::filterLowPassTypeTreadmill, "25hz");
    db.setConfigString(CK::filterLowPassTypeErgometer, "AdaptiveGaussian");
    // Protocol type 0 reads the treadmill key; each of the types 1, 2 and 3 reads the ergometer
    // key.
    EXPECT_EQ(CK::readLowPassType(db, 0), "25hz");
    for (int type : {1, 2, 3})
        EXPECT_EQ(CK::readLowPassType(db, type), "AdaptiveGaussian") << type;
}

TEST_F(ConfigurationKeysTest, ComparedTextsIgnoreCase)
{
    TVclErgoDatabase& db = open();
    // Any ST calculation text other than "manual", in any case, counts as automatic, even
    // "anything".
    const std::pair<const char*, bool> stCases[] = {
        {"manual", false}, {"MANUAL", false}, {"Manual", false}, {"auto", true}, {"anything", true}};
    for (const auto& [text, automatic] : stCases) {
        db.setConfigString(CK::processSTCalc, text);
        EXPECT_EQ(CK::isAutomaticSTCalc(db), automatic) << text;
    }

    db.setConfigString(CK::workingUnitsTreadmillSpeed, "MPH");
    // Known unit names read back lower-cased; an unknown one such as "furlongs" falls back to the
    // default "km/h".
    EXPECT_EQ(CK::readTreadmillSpeedUnits(db), "mph");
    db.setConfigString(CK::workingUnitsTreadmillSpeed, "furlongs");
    EXPECT_EQ(CK::readTreadmillSpeedUnits(db), "km/h");
    db.setConfigString(CK::workingUnitsErgometerWorkload, "Watts");
    EXPECT_EQ(CK::readErgometerWorkloadUnits(db), "watts");
}

TEST_F(ConfigurationKeysTest, TheSourceInUseIsTheSimulatedOneOnlyWhenTheSettingNamesIt)
{
    TVclErgoDatabase& db = open();
    // With nothing stored, the source in use is "usbV2". Only "demo1000", in any case, selects it
    // as the source in use; the raw reader returns the stored text unchanged, such as "DEMO1000".
    EXPECT_EQ(CK::acquisitionSourceInUse(db), "usbV2");
    struct Case {
        const char* stored;
        const char* inUse;
    };
    for (const Case& c : {Case{"demo1000", "demo1000"}, Case{"DEMO1000", "demo1000"}, Case{"usbV2", "usbV2"},
                          Case{"", "usbV2"}, Case{"demo", "usbV2"}}) {
        db.setConfigString(CK::adquisitionSource, c.stored);
        EXPECT_EQ(CK::readAcquisitionSource(db), c.stored);
        EXPECT_EQ(CK::acquisitionSourceInUse(db), c.inUse) << c.stored;
    }
}

TEST_F(ConfigurationKeysTest, ColourCodesHaveDefaultsOnlyForTheBasicLabels)
{
    TVclErgoDatabase& db = open();
    bool has = false;
    // Basic labels answer their default and set has, even when that default is 0 as for "Normal".
    // "Fusión" reads 0 with has false until its own key from colorCodeKey is written.
    EXPECT_EQ(CK::readColorCode(db, "Ventricular", &has), 8388736);
    EXPECT_TRUE(has);
    EXPECT_EQ(CK::readColorCode(db, "Supra ventricular", &has), 32896);
    EXPECT_EQ(CK::readColorCode(db, "Normal", &has), 0);
    EXPECT_TRUE(has);
    EXPECT_EQ(CK::readColorCode(db, "Fusión", &has), 0);
    EXPECT_FALSE(has);
    db.setConfigString(CK::colorCodeKey("Fusión"), "255");
    EXPECT_EQ(CK::readColorCode(db, "Fusión", &has), 255);
    EXPECT_TRUE(has);
}

TEST_F(ConfigurationKeysTest, LetterheadAndProtocolRoundTrip)
{
    TVclErgoDatabase& db = open();
    CK::InstitutionData d;
    d.name = "Clínica Sur";
    d.department = "Cardiología";
    d.data0 = "Av. 9 de Julio 100";
    d.data1 = "Tel. 555-0100";
    d.logo = "/srv/logo.jpg";
    d.sign = "/srv/sign.jpg";
    // A printSign of "1x" still reads as printing the sign.
    d.printSign = "1x";
    CK::writeInstitution(db, d);
    const CK::InstitutionData r = CK::readInstitution(db);
    EXPECT_EQ(r.name, d.name);
    EXPECT_EQ(r.department, d.department);
    EXPECT_EQ(r.data0, d.data0);
    EXPECT_EQ(r.data1, d.data1);
    EXPECT_EQ(r.logo, d.logo);
    EXPECT_EQ(r.sign, d.sign);
    EXPECT_TRUE(r.printsSign());

    // The protocol type is stored as the text "0", and readProtocolType parses it back.
    CK::writeProtocol(db, "Bruce", 0);
    EXPECT_EQ(CK::readProtocolName(db), "Bruce");
    EXPECT_EQ(CK::readProtocolType(db), 0);
    EXPECT_EQ(CK::readString(db, "protocol/type"), "0");
}

TEST_F(ConfigurationKeysTest, NodeIdIsTheTextTheControllerLibraryReads)
{
    TVclErgoDatabase& db = open();
    db.setConfigString(CK::controllerNodeID, "5");
    EXPECT_EQ(CK::readControllerNodeID(db), "5");
}

// A letterhead too large for the settings file is refused before anything
// of it is written, naming the letterhead (no longer than a message shows)
// in the program's language; the letterhead stored before stays whole.
TEST_F(ConfigurationKeysTest, ALetterheadTooLargeForTheSettingsIsRefusedNamingIt)
{
    TVclErgoDatabase& db = open();
    CK::InstitutionData stored;
    stored.name = "Clínica Sur";
    stored.department = "Cardiología";
    stored.printSign = "1";
    CK::writeInstitution(db, stored);
    // The user hive as it was before the refused writes, compared byte for byte after each case.
    const std::string hive = ScratchEnvironment::readFile(env.userHive());

    CK::InstitutionData tooLarge;
    tooLarge.department = "Ergometría";
    tooLarge.printSign = "0";
    // Both cases exceed the 16 MiB limit with 20 << 20 bytes. In the first, data0 is too large and
    // the short name is shown whole. In the second, the name is 79 'N', then 'ñ', then more; it is
    // shown as the 79 'N' and an ellipsis, cut before the two-byte 'ñ'.
    const struct {
        std::string name;
        std::string data0;
        std::string shown;
    } cases[] = {
        {"Clínica Norte", std::string(20 << 20, 'x'), "Clínica Norte"},
        {std::string(79, 'N') + "ñ" + std::string(20 << 20, 'N'), "", std::string(79, 'N') + "…"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        tooLarge.name = c.name;
        tooLarge.data0 = c.data0;
        // Each language's text has %s where the shown name goes; the write is tried, and the hive
        // reader is passed along with it.
        expectRefusedInEachLanguage(
            {{"es", "No se guardó nada: el rótulo '%s' no cabe en el archivo de configuración del programa, que no "
                    "puede pasar de 16 MiB. Acorte los datos del rótulo y vuelva a intentarlo."},
             {"en", "Nothing was saved: the letterhead '%s' does not fit in the program's settings file, which "
                    "cannot grow past 16 MiB. Shorten the letterhead's data and try again."}},
            c.shown, [&] { CK::writeInstitution(db, tooLarge); },
            [&] { return ScratchEnvironment::readFile(env.userHive()); });
        EXPECT_TRUE(ScratchEnvironment::readFile(env.userHive()) == hive);
        // The stored letterhead reads back equal to what was written before the refusals.
        EXPECT_EQ(CK::readInstitution(db), stored);
    }
}
