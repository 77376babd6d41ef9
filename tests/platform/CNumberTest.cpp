/*
 * Tests the number helpers: formatCNumber writes printf output with a decimal point even when the
 * process locale uses a comma; readCNumber reads a leading number like atof; readDecimalInt takes
 * only whole int32 decimals; readDecimalText takes point or comma decimals but only finite
 * results. CommaLocale sets the comma locale that the first test runs under.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/CNumber.h"
#include "support/ProcessLocaleGuard.h"

namespace {

// Switches the process to a locale whose decimal separator is a comma, as a
// Spanish user's session would be. Builds one with localedef when the
// machine has none installed. What it changes is put back when it goes.
class CommaLocale {
public:
    CommaLocale()
    {
        // Installed locales are tried first, and the first one that setlocale accepts ends the
        // constructor.
        for (const char* name : {"es_ES.UTF-8", "de_DE.UTF-8", "fr_FR.UTF-8"})
            if (std::setlocale(LC_NUMERIC, name))
                return;
        std::filesystem::path dir = std::filesystem::path(ECG_BINARY_DIR) / "test-locales";
        std::filesystem::create_directories(dir);
        std::string target = (dir / "es_ES.UTF-8").string();
        // localedef runs only when the build directory holds no compiled locale yet. If it fails,
        // the locale stays unchanged, active() is false, and the test skips.
        if (!std::filesystem::exists(target)) {
            std::string cmd = "localedef -i es_ES -f UTF-8 '" + target + "' >/dev/null 2>&1";
            if (std::system(cmd.c_str()) != 0)
                return;
        }
        // LOCPATH must be set before setlocale so the C library looks for the locale in this
        // directory.
        setenv("LOCPATH", dir.c_str(), 1);
        std::setlocale(LC_NUMERIC, "es_ES.UTF-8");
    }
    // Only the first character of the separator is compared, so any installed or built comma
    // locale counts.
    bool active() const { return std::localeconv()->decimal_point[0] == ','; }

private:
    // Members are built before the constructor body runs, so this guard exists before any
    // setlocale or setenv call.
    ProcessLocaleGuard restore_;
};

} // namespace

TEST(CNumber, FormatsAndReadsWithAPointUnderACommaLocale)
{
    CommaLocale comma;
    if (!comma.active())
        GTEST_SKIP() << "no locale with a decimal comma can be made on this machine";
    char native[32];
    std::snprintf(native, sizeof native, "%g", 3661.25);
    // Proves that plain snprintf really writes a comma under this locale, so the checks below test
    // something.
    ASSERT_STREQ(native, "3661,25"); // the trap the helpers avoid

    EXPECT_EQ(formatCNumber("%g", 3661.25), "3661.25");
    EXPECT_EQ(formatCNumber("%.1f", 2.75), "2.8");
    EXPECT_EQ(readCNumber("3661.25"), 3661.25);
    // Under a comma locale the comma still ends the number here: "1,5" reads as 1.
    EXPECT_EQ(readCNumber("1,5"), 1.0);
}

TEST(CNumber, FormatsLikePrintf)
{
    struct Case { const char* format; double value; const char* text; };
    const Case cases[] = {
        {"%g", 7.0, "7"},
        {"%g", 3661.25, "3661.25"},
        {"%g", 1234567.8, "1.23457e+06"},
        {"%g", 0.0001, "0.0001"},
        {"%g", 0.00001, "1e-05"},
        {"%g", -2.5, "-2.5"},
        {"%.1f", 300.0, "300.0"},
        {"%.20g", 0.1, "0.10000000000000000555"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(formatCNumber(c.format, c.value), c.text) << c.format << " " << c.value;
    // "1." plus 400 zeros is 402 characters.
    EXPECT_EQ(formatCNumber("%.400f", 1.0).size(), 402u); // longer than any stack buffer
}

TEST(CNumber, ReadsTheNumericPrefixLikeAtof)
{
    struct Case { const char* text; double value; };
    const Case cases[] = {
        {"1.23457e+06", 1234570.0}, {"  42.5xyz", 42.5}, {"-3", -3.0}, {"+7", 7.0},
        {"abc", 0.0}, {"", 0.0}, {".5", 0.5}, {"1e", 1.0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(readCNumber(c.text), c.value) << '"' << c.text << '"';
}

TEST(CNumber, ReadsOnlyWholeDecimalIntegers)
{
    struct Case { const char* text; bool ok; std::int32_t value; };
    // 2147483648 is one past the int32 maximum, so it is refused.
    const Case cases[] = {
        {"0", true, 0}, {"17", true, 17}, {" -3 ", true, -3}, {"+5", true, 5},
        {"2147483647", true, 2147483647}, {"2147483648", false, 0}, {"", false, 0},
        {"  ", false, 0}, {"1.0", false, 0}, {"12a", false, 0}, {"0x10", false, 0},
        {"+-1", false, 0}, {"abc", false, 0},
    };
    for (const Case& c : cases) {
        // The -99 sentinel is checked only on success, since a refusal may leave it either way.
        std::int32_t v = -99;
        EXPECT_EQ(readDecimalInt(c.text, v), c.ok) << '"' << c.text << '"';
        if (c.ok) {
            EXPECT_EQ(v, c.value) << '"' << c.text << '"';
        }
    }
}

// Typed numbers come back finite or not at all: hundreds of digits would
// overflow to infinity and make every value computed from them absurd.
TEST(CNumber, ReadsTypedDecimalsOnlyWhenTheyAreFinite)
{
    const std::string huge(400, '9');
    // A 1 with 308 zeros is 1e308, below the largest double (about 1.8e308); with 309 zeros it
    // overflows.
    const std::string justFinite = "1" + std::string(308, '0');
    const std::string overflowing = "1" + std::string(309, '0');
    // A value this small becomes 0.0 and is still accepted, since zero is finite.
    const std::string vanishing = "0," + std::string(400, '0') + "1";
    struct Case { std::string text; bool ok; double value; };
    const Case cases[] = {
        {"70,5", true, 70.5}, {" 1.75 ", true, 1.75}, {"-3", true, -3.0},
        {"0,00000001", true, 1e-8}, {vanishing, true, 0.0}, {justFinite, true, 1e308},
        {huge, false, 0}, {"-" + huge, false, 0}, {overflowing, false, 0},
        {"inf", false, 0}, {"nan", false, 0}, {"1e400", false, 0}, {"1,2,3", false, 0}, {"", false, 0},
    };
    for (const Case& c : cases) {
        double v = -99;
        // Texts are cut to 20 characters in messages because some are hundreds long.
        EXPECT_EQ(readDecimalText(c.text, v), c.ok) << c.text.substr(0, 20) << " (" << c.text.size() << " characters)";
        if (c.ok) {
            EXPECT_DOUBLE_EQ(v, c.value) << c.text.substr(0, 20);
        } else {
            EXPECT_EQ(v, -99) << "a refused text leaves the value alone: " << c.text.substr(0, 20);
        }
    }
}
