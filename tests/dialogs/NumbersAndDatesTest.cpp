/*
 * Checks the decimal and date helpers. These cover key filtering while a number is typed, reading
 * and formatting decimals with either separator, and storing and reading birth dates and study
 * times across locales. LocaleGuard sets the locale named to it for each case, and
 * ScratchEnvironment with setRegionalSetting supplies the station's region for typed dates.
 */
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QTest>

#include "DialogTestSupport.h"
#include "dialogs/DecimalText.h"
#include "dialogs/StudyDates.h"

namespace {

struct KeyCase {
    char key;
    const char* text;
    // The locale's decimal mark, which filterDecimalKey is told to use.
    char separator;
    char expected; // 0: dropped
};

TEST(DecimalKeys, FilterTable)
{
    // Either separator key turns into the locale's mark when the text has none yet. A second
    // separator in either form is dropped, as are letters, minus and space, while digits and
    // backspace pass unchanged.
    const KeyCase cases[] = {
        {'.', "", ',', ','},     {',', "", ',', ','},     {'.', "", '.', '.'},     {',', "", '.', '.'},
        {',', "1,7", ',', 0},    {'.', "1.7", '.', 0},    {'.', "1,7", ',', 0},    {'5', "1,7", ',', '5'},
        {'a', "", ',', 0},       {'-', "", '.', 0},       {'\b', "1,", ',', '\b'}, {' ', "", '.', 0},
    };
    for (const KeyCase& c : cases) {
        const QChar result = filterDecimalKey(QChar(c.key), QString(c.text), QChar(c.separator));
        EXPECT_EQ(result, c.expected ? QChar(c.expected) : QChar())
            << "key '" << c.key << "' on \"" << c.text << "\" with '" << c.separator << "'";
    }
}

TEST(DecimalKeys, TypingIntoAnEditUnderACommaLocale)
{
    LocaleGuard locale("es_AR");
    QLineEdit edit;
    DecimalKeyFilter filter;
    edit.installEventFilter(&filter);
    // Under es_AR the first point becomes a comma, x is dropped, and the second point is dropped
    // because a comma is already there, giving 1,753.
    QTest::keyClicks(&edit, "1.7x5.3");
    EXPECT_EQ(edit.text(), "1,753");
}

struct NumberCase {
    const char* text;
    bool ok;
    double value;
};

TEST(DecimalText, ReadsEitherSeparatorUnderAnyLocale)
{
    // Either separator reads as the decimal mark and surrounding blanks are trimmed. Two
    // separators, an exponent, a lone separator, letters and "inf" all fail, in every locale
    // tried.
    const NumberCase cases[] = {
        {"1.75", true, 1.75}, {"1,75", true, 1.75}, {" 70 ", true, 70.0}, {"5,4", true, 5.4},
        {"-2.5", true, -2.5}, {"", false, 0},       {"abc", false, 0},    {"1,2,3", false, 0},
        {"1.2.3", false, 0},  {"1e3", false, 0},    {".", false, 0},      {"inf", false, 0},
    };
    for (const char* localeName : {"es_AR", "en_US", "de_DE"}) {
        LocaleGuard locale(localeName);
        for (const NumberCase& c : cases) {
            // value starts at -99, so a success that leaves it unchanged fails the value check.
            double value = -99.0;
            EXPECT_EQ(readDecimal(c.text, value), c.ok) << c.text << " in " << localeName;
            if (c.ok) {
                EXPECT_DOUBLE_EQ(value, c.value) << c.text << " in " << localeName;
            }
        }
    }
}

TEST(DecimalText, ShownNumbersReadBackAsThemselves)
{
    for (const char* localeName : {"es_AR", "en_US", "pt_BR"}) {
        LocaleGuard locale(localeName);
        // formatDecimal1 shows one decimal (5.4 becomes "5,4" below), so 2.05 comes back within
        // 0.05; hence the 0.051 tolerance.
        for (double v : {0.0, 5.4, 12.5, 1000.0, 2.05}) {
            double back = -1;
            const QString shown = formatDecimal1(v);
            ASSERT_TRUE(readDecimal(shown, back)) << shown.toStdString();
            EXPECT_NEAR(back, v, 0.051) << shown.toStdString();
        }
    }
    LocaleGuard comma("es_AR");
    EXPECT_EQ(formatDecimal1(5.4), "5,4");
    // localizeDecimal swaps the separator in the text for the current locale's mark.
    EXPECT_EQ(localizeDecimal("1.75"), "1,75");
    LocaleGuard point("en_US");
    EXPECT_EQ(formatDecimal1(5.4), "5.4");
    EXPECT_EQ(localizeDecimal("1,75"), "1.75");
}

TEST(StudyDates, BirthDateIsStoredSoAnyLocaleReadsItBack)
{
    const QDate birth(1970, 12, 14);
    QString stored;
    {
        LocaleGuard locale("es_AR");
        stored = formatBirthDate(birth);
    }
    // Stored as year-month-day whatever the writing locale, so any reader's locale gets the same
    // date back.
    EXPECT_EQ(stored, "1970-12-14");
    for (const char* localeName : {"en_US", "de_DE", "es_AR", "ja_JP"}) {
        LocaleGuard locale(localeName);
        EXPECT_EQ(readBirthDate(stored), birth) << localeName;
    }
}

TEST(StudyDates, OlderShortDatesAreStillRead)
{
    LocaleGuard locale("en_US");
    // Day-first and month-first both give 14 December when one field exceeds 12, and the two-digit
    // year 70 reads as 1970.
    EXPECT_EQ(readBirthDate("14/12/1970"), QDate(1970, 12, 14));
    EXPECT_EQ(readBirthDate("12/14/1970"), QDate(1970, 12, 14));
    EXPECT_EQ(readBirthDate("14.12.1970"), QDate(1970, 12, 14));
    EXPECT_EQ(readBirthDate("14/12/70"), QDate(1970, 12, 14));
    EXPECT_FALSE(readBirthDate("").isValid());
    EXPECT_FALSE(readBirthDate("not a date").isValid());
}

// Typed birth dates read only in the order of the station's regional
// setting (the program's locale where it names none): a text that is no
// date there is none, never a date read another way round.
TEST(StudyDates, ATypedBirthDateIsReadInTheRegionalOrderOnly)
{
    // region is the station's regional setting; program is the program locale used when the region
    // names none.
    struct Case {
        const char* region;
        const char* program;
        const char* typed;
        QDate date;  // invalid: no date
    };
    // Under en_US the month comes first, so 3/11 is 11 March and 13/11 is no date; es_AR and de_DE
    // put the day first. The years 10 and 99 land in 2010 and 1999, while 1899, three-digit years
    // and a missing year fail, and ISO form reads everywhere. Under C the program locale decides
    // the order.
    const Case cases[] = {
        {"en_US.UTF-8", "es_AR", "3/11/1975", QDate(1975, 3, 11)},
        {"en_US.UTF-8", "es_AR", "03-11-75", QDate(1975, 3, 11)},
        {"en_US.UTF-8", "es_AR", "13/11/1975", QDate()},
        {"en_US.UTF-8", "es_AR", "2/29/1975", QDate()},
        {"en_US.UTF-8", "es_AR", "2/29/1976", QDate(1976, 2, 29)},
        {"es_AR.UTF-8", "en_US", "3/11/1975", QDate(1975, 11, 3)},
        {"es_AR.UTF-8", "en_US", " 3 / 11 / 1975 ", QDate(1975, 11, 3)},
        {"es_AR.UTF-8", "en_US", "3/11/10", QDate(2010, 11, 3)},
        {"es_AR.UTF-8", "en_US", "3/11/99", QDate(1999, 11, 3)},
        {"es_AR.UTF-8", "en_US", "3/11/1899", QDate()},
        {"es_AR.UTF-8", "en_US", "3/11/197", QDate()},
        {"es_AR.UTF-8", "en_US", "3/11", QDate()},
        {"es_AR.UTF-8", "en_US", "1975-11-03", QDate(1975, 11, 3)},
        {"de_DE.UTF-8", "es_AR", "3.11.1975", QDate(1975, 11, 3)},
        {"C.UTF-8", "en_US", "3/11/1975", QDate(1975, 3, 11)},
        {"C.UTF-8", "es_AR", "3/11/1975", QDate(1975, 11, 3)},
    };
    for (const Case& c : cases) {
        // A fresh environment for each case keeps one region setting from carrying over into the
        // next case.
        ScratchEnvironment env;
        setRegionalSetting(env, c.region);
        LocaleGuard program(c.program);
        EXPECT_EQ(readTypedBirthDate(QString::fromLatin1(c.typed)), c.date) << c.region << " \"" << c.typed << "\"";
    }
}

TEST(StudyDates, StartTimeKeepsItsSeconds)
{
    const QDateTime when(QDate(2026, 12, 14), QTime(10, 23, 45));
    // The format is 14 digits, yyyyMMddhhmmss; 13 digits or month 13 reads as invalid.
    EXPECT_EQ(formatStudyDateTime(when), "20261214102345");
    EXPECT_EQ(readStudyDateTime("20261214102345"), when);
    EXPECT_FALSE(readStudyDateTime("2026121410234").isValid());
    EXPECT_FALSE(readStudyDateTime("20261314102345").isValid());
    for (const char* localeName : {"en_US", "es_AR", "de_DE"}) {
        LocaleGuard locale(localeName);
        // The short form keeps the seconds, 23:45 from 10:23:45, in every locale tried.
        EXPECT_TRUE(formatShortDateTime(when).contains("23:45")) << formatShortDateTime(when).toStdString();
    }
}

} // namespace
