// A file planted under the name of the folder's journal of changes that
// begins as a journal and holds entry starts nested one inside another, each
// claiming a name that runs on to one shared rest of an entry: the database
// starts on it as on any damaged journal, at once, whatever its size. It is
// named as damaged and left as it is, every study is listed and opens (the
// text names none), and a change of the folder is refused naming it.
#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "DatabaseFixture.h"
#include "platform/ChangeJournal.h"
#include "platform/Sha256.h"
#include "support/PlantedJournalText.h"
#include "support/ProgramLanguage.h"

namespace {

namespace fs = std::filesystem;

using plantedJournals::Nesting;
using plantedJournals::plantedJournal;

struct Plant {
    const char* label;
    Nesting nesting;
    std::size_t size;
};
void PrintTo(const Plant& plant, std::ostream* out)
{
    *out << plant.label;
}

const Plant plants[] = {
    {"OneNestOf64KiB", Nesting::whole, 64 << 10},
    {"OneNestOf256KiB", Nesting::whole, 256 << 10},
    {"OneNestOf1MiB", Nesting::whole, 1 << 20},
    {"ShortNestsOf64KiB", Nesting::shortNames, 64 << 10},
    {"ShortNestsOf256KiB", Nesting::shortNames, 256 << 10},
    {"ShortNestsOf1MiB", Nesting::shortNames, 1 << 20},
};

class PlantedNestedJournal : public DatabaseFixture, public ::testing::WithParamInterface<Plant> {
protected:
    void SetUp() override
    {
        DatabaseFixture::SetUp();
        for (const char* surname : {"Ruiz", "Sosa", "Paz"})
            ids.insert(savedStudy("Ana", surname));
    }
    // Everything under the folder: each file with its bytes, each folder
    // by its name alone.
    std::map<std::string, std::string> everything() const
    {
        std::map<std::string, std::string> all;
        for (const auto& entry : fs::recursive_directory_iterator(folder())) {
            const std::string name = fs::relative(entry.path(), folder()).string();
            all[name] = entry.is_directory() ? "(folder)" : ScratchEnvironment::readFile(entry.path());
        }
        return all;
    }
    std::string journal() const { return file(ChangeJournal::fileName); }

    std::set<int> ids;
};

} // namespace

// Each text is what it is meant to be: damaged (no end mark that checks),
// and every entry start in it claims a name ending where a rest of an entry
// begins, so that each is a candidate read through its fields.
TEST(PlantedNestedJournalText, EveryStartClaimsANameRunningToARestOfAnEntry)
{
    const std::string rest = plantedJournals::entryRest();
    for (const Plant& plant : plants) {
        SCOPED_TRACE(plant.label);
        const std::string text = plantedJournal(plant.nesting, plant.size);
        ASSERT_GE(text.size(), plant.size);
        ASSERT_LT(text.size(), plant.size + 8192);
        ASSERT_TRUE(text.starts_with("change journal 3\nF 0 1 "));
        EXPECT_FALSE(ChangeJournal::checks(text));
        std::size_t starts = 0, withinAField = 0;
        for (std::size_t at = text.find("F 0 1 "); at != std::string::npos; at = text.find("F 0 1 ", at + 1)) {
            const std::size_t colon = text.find(':', at);
            const std::size_t size = std::stoul(text.substr(at + 6, colon - at - 6));
            ASSERT_EQ(text.compare(colon + 1 + size, rest.size(), rest), 0) << "the start at " << at;
            ++starts;
            withinAField += size <= 4000 ? 1 : 0;
        }
        EXPECT_GT(starts, plant.size / 20);
        if (plant.nesting == Nesting::shortNames)
            EXPECT_EQ(withinAField, starts);
        else
            EXPECT_LT(withinAField, starts / 10) << "most names must be longer than any field";
    }
}

// The start opens the folder and names the journal as damaged (told once,
// nothing set aside); no file of the folder changes; every study is listed
// and opens; a save is refused naming the journal, and nothing is written.
TEST_P(PlantedNestedJournal, TheStartNamesItAsDamagedAndKeepsEveryStudy)
{
    ProgramLanguage spanish("es");
    const std::string text = plantedJournal(GetParam().nesting, GetParam().size);
    put(ChangeJournal::fileName, text);
    const auto before = everything();

    TVclErgoDatabase* started = nullptr;
    ASSERT_NO_THROW(started = &open());
    EXPECT_TRUE(started->startNotices().empty()) << "set aside, or told twice: " << started->startNotices().front();
    const std::string told = started->cutSaveText();
    EXPECT_NE(told.find("'" + journal() + "' está dañado"), std::string::npos) << told;
    EXPECT_EQ(everything(), before);

    EXPECT_EQ(listedStudies(*started), ids);
    std::vector<TErgoStudy*> opened;
    for (const int id : ids) {
        TErgoStudy* study = nullptr;
        EXPECT_NO_THROW(study = started->openStudy(id)) << id;
        if (study)
            opened.push_back(study);
    }
    ASSERT_EQ(opened.size(), ids.size());
    opened.front()->setProperty("conclusion", "Otra.");
    try {
        started->saveStudy(opened.front());
        ADD_FAILURE() << "saved over a damaged journal";
    } catch (const JournalRefusal& e) {
        EXPECT_NE(e.userText().find("'" + journal() + "' está dañado"), std::string::npos) << e.userText();
    }
    for (TErgoStudy* study : opened)
        started->closeStudy(study);
    // Listed again, as the study list does each time it is shown.
    EXPECT_EQ(listedStudies(*started), ids);
    db.reset();
    EXPECT_EQ(everything(), before);
}

INSTANTIATE_TEST_SUITE_P(Plants, PlantedNestedJournal, ::testing::ValuesIn(plants),
                         [](const ::testing::TestParamInfo<Plant>& info) { return info.param.label; });
