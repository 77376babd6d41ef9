// A person's name joined from its parts: every place that shows a patient or
// names a file after one joins them by this rule.
#include <gtest/gtest.h>

#include <string>

#include "study/PersonName.h"

TEST(PersonName, JoinsThePartsThereAreWithOneSpace)
{
    struct Case {
        std::string first;
        std::string second;
        const char* joined;
    };
    const Case cases[] = {
        {"Ana", "Pérez", "Ana Pérez"},
        {"ecgrecord", "", "ecgrecord"},
        {"", "Pérez", "Pérez"},
        {"  Ana\t", " Pérez ", "Ana Pérez"},
        {" ", "\t", ""},
        {"", "", ""},
        {"María José", "de la Paz", "María José de la Paz"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(personName({c.first, c.second}), c.joined) << "[" << c.first << "] [" << c.second << "]";
    EXPECT_EQ(personName({"12", "", "Pérez", "Ana"}), "12 Pérez Ana");
}
