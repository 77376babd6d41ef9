/*
 * Exercises ProtocolLibrary, a store of named exercise-test protocols kept in one XML file. Load
 * reads the file: it writes a built-in document when the file is missing, and it keeps a copy
 * aside when the file cannot be parsed. Get, set and remove work on protocols by case-sensitive
 * name, the name cursor walks one type in name order, and save writes the whole set back. Each
 * test calls load first, so every later call acts on the state that load built.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "FileFixture.h"
#include "study/ProtocolLibrary.h"

namespace {

class ProtocolLibraryTest : public FileFixture {
protected:
    std::string file() const { return path("PROTOCOLS"); }

    // Collects the names of one type through the cursor: getFirstName starts the walk, getNextName
    // advances it, and a null pointer ends it. As the cases below show, types 0 to 3 hold the
    // treadmill, ergometer, ECG and generic protocols.
    std::vector<std::string> namesOfType(int type)
    {
        std::vector<std::string> names;
        for (const char* n = library.getFirstName(type); n; n = library.getNextName(type))
            names.push_back(n);
        return names;
    }

    // Fetches a protocol by its exact name and records a failure when the name is missing, then
    // returns the default-built protocol so the test can go on.
    TErgoProtocol protocol(const std::string& name)
    {
        TErgoProtocol p;
        EXPECT_TRUE(library.get(name, p)) << name;
        return p;
    }

    // Each test gets a fresh library, which holds nothing until load is called.
    ProtocolLibrary library;
};

TEST_F(ProtocolLibraryTest, MissingFileGetsTheBuiltInDocumentByteForByte)
{
    // With no file at the path, load writes the built-in document verbatim and reads its 11
    // protocols from it.
    library.load(file());
    EXPECT_EQ(contentsOf(file()), ProtocolLibrary::builtInDocument());
    EXPECT_EQ(library.size(), 11u);
    const std::string doc = contentsOf(file());
    // The built-in text uses single-quoted attributes, while save writes double quotes (see the
    // set test), so this match shows the built-in text itself reached the disk.
    EXPECT_EQ(doc.rfind("<?xml version='1.0' encoding='ISO-8859-1'?>\n<protocolTable version='1'>\n\t<protocol "
                        "name='Bruce' type='TREADMILL' mode='STAGE' stageCount='9'>\n\t\t<stage>",
                        0),
              0u);
    // Comments are Latin-1 on disk.
    EXPECT_NE(doc.find("<comment>Pre-infusi\xF3n</comment>"), std::string::npos);
    // The built-in document carries no autoPrint setting, and every protocol loaded from it reads
    // the flag as false.
    EXPECT_EQ(doc.find("autoPrint"), std::string::npos);
}

TEST_F(ProtocolLibraryTest, EnumerationByTypeInNameOrder)
{
    library.load(file());
    // Names come in byte order, so 'Bruce' sorts before 'Bruce modificado' because it is a prefix
    // of it.
    EXPECT_EQ(namesOfType(0),
              (std::vector<std::string>{"Balke-Ware", "Bruce", "Bruce modificado", "Naughton", "Ramp"}));
    EXPECT_EQ(namesOfType(1), (std::vector<std::string>{"Astrand (hombre)", "Astrand (mujer)", "Who"}));
    EXPECT_EQ(namesOfType(2), (std::vector<std::string>{"ECG"}));
    EXPECT_EQ(namesOfType(3), (std::vector<std::string>{"Dipiridamol", "Dobutamina"}));
    // A type with no protocols gives an empty walk, because getFirstName returns null at once.
    EXPECT_TRUE(namesOfType(4).empty());
}

TEST_F(ProtocolLibraryTest, BuiltInProtocolsHoldTheirStages)
{
    library.load(file());
    struct Case {
        const char* name;
        ProtocolType type;
        ProtocolMode mode;
        int stages;
    };
    const Case cases[] = {
        {"Bruce", ProtocolType::TREADMILL, ProtocolMode::STAGE, 11},
        {"Balke-Ware", ProtocolType::TREADMILL, ProtocolMode::STAGE, 29},
        {"Bruce modificado", ProtocolType::TREADMILL, ProtocolMode::STAGE, 11},
        {"Naughton", ProtocolType::TREADMILL, ProtocolMode::STAGE, 11},
        {"Ramp", ProtocolType::TREADMILL, ProtocolMode::RAMP, 2},
        {"Who", ProtocolType::ERGOMETER, ProtocolMode::STAGE, 12},
        {"Astrand (hombre)", ProtocolType::ERGOMETER, ProtocolMode::STAGE, 9},
        {"Astrand (mujer)", ProtocolType::ERGOMETER, ProtocolMode::STAGE, 9},
        {"ECG", ProtocolType::ECG, ProtocolMode::STAGE, 1},
        {"Dipiridamol", ProtocolType::GENERIC, ProtocolMode::STAGE, 12},
        {"Dobutamina", ProtocolType::GENERIC, ProtocolMode::STAGE, 12},
    };
    for (const Case& c : cases) {
        TErgoProtocol p = protocol(c.name);
        EXPECT_EQ(p.getName(), c.name);
        EXPECT_EQ(p.getType(), c.type) << c.name;
        EXPECT_EQ(p.getMode(), c.mode) << c.name;
        EXPECT_EQ(p.getStageCount(), c.stages) << c.name;
        EXPECT_FALSE(p.getAutoPrint()) << c.name;
        for (int i = 0; i < p.getStageCount(); ++i) {
            const TErgoProtocolStage& s = p.getStage(i);
            // Every built-in stage has all three flags set, whereas a default-built stage has all
            // three false.
            EXPECT_TRUE(s.getPrintStage() && s.getStageVisible() && s.getTakeBP()) << c.name << " " << i;
        }
        EXPECT_EQ(p.getStage(0).getPhase(), StagePhase::REST) << c.name;
    }

    TErgoProtocol balke = protocol("Balke-Ware");
    // Indices count from the REST stage at 0, and values are read in the default units, km/h for
    // speed and % for incline.
    const TErgoProtocolStage& second = balke.getStage(2);
    EXPECT_EQ(second.getPhase(), StagePhase::EXERCISE);
    EXPECT_DOUBLE_EQ(second.getDuration(), 60.0);
    EXPECT_DOUBLE_EQ(second.getParameter("speed", TErgoProtocolStage::getDefaultUnits("speed")), 5.4);
    EXPECT_DOUBLE_EQ(second.getParameter("incline", TErgoProtocolStage::getDefaultUnits("incline")), 2.0);
    EXPECT_DOUBLE_EQ(balke.getStage(25).getParameter("incline", TErgoProtocolStage::getDefaultUnits("incline")), 25.0);
    // Stage 26 of Balke-Ware's 29 is in recovery, one stage after the incline reaches 25 at stage
    // 25.
    EXPECT_EQ(balke.getStage(26).getPhase(), StagePhase::RECOVERY);

    TErgoProtocol bruce = protocol("Bruce");
    EXPECT_DOUBLE_EQ(bruce.getStage(7).getParameter("speed", TErgoProtocolStage::getDefaultUnits("speed")), 9.6);
    EXPECT_DOUBLE_EQ(bruce.getStage(7).getParameter("incline", TErgoProtocolStage::getDefaultUnits("incline")), 22.0);
    EXPECT_DOUBLE_EQ(bruce.getStage(10).getDuration(), 300.0);

    TErgoProtocol astrand = protocol("Astrand (mujer)");
    EXPECT_DOUBLE_EQ(astrand.getStage(5).getParameter("workload", TErgoProtocolStage::getDefaultUnits("workload")), 150.0);
    EXPECT_DOUBLE_EQ(astrand.getStage(7).getDuration(), 120.0);

    TErgoProtocol dobutamina = protocol("Dobutamina");
    // Comments read back equal to these UTF-8 literals, even though the file holds them in Latin-1
    // (first test).
    EXPECT_EQ(dobutamina.getStage(0).getComment(), "Pre-infusión");
    EXPECT_EQ(dobutamina.getStage(10).getComment(), "Dosis 10");
    EXPECT_DOUBLE_EQ(dobutamina.getStage(10).getDuration(), 180.0);
    EXPECT_EQ(dobutamina.getStage(11).getComment(), "Post-infusión");
    EXPECT_EQ(protocol("ECG").getStage(0).getComment(), "ECG - paciente en reposo");
}

TEST_F(ProtocolLibraryTest, SetStoresACopyUnderItsKeyAndSaveRewritesTheFile)
{
    library.load(file());
    TErgoProtocol bruce = protocol("Bruce");
    bruce.setAutoPrint(true);
    // Set stores a copy under the key and renames it to the key, so 'Bruce' in the library keeps
    // autoPrint false.
    library.set("Mi Bruce", bruce);
    library.set("bruce", protocol("Ramp")); // a name differing in case is another protocol
    library.save(file());

    EXPECT_EQ(protocol("Mi Bruce").getName(), "Mi Bruce");
    EXPECT_TRUE(protocol("Mi Bruce").getAutoPrint());
    EXPECT_FALSE(protocol("Bruce").getAutoPrint());
    EXPECT_EQ(protocol("bruce").getMode(), ProtocolMode::RAMP);

    const std::string doc = contentsOf(file());
    // Save writes attributes in double quotes and writes flags as elements holding 1 for true.
    EXPECT_NE(doc.find("name=\"Bruce\" stageCount=\"11\""), std::string::npos);
    EXPECT_NE(doc.find("<takeBP>1</takeBP>"), std::string::npos);

    ProtocolLibrary reread;
    reread.load(file());
    // The count is the 11 built-ins plus 'Mi Bruce' and 'bruce', which are two distinct keys.
    EXPECT_EQ(reread.size(), 13u);
    TErgoProtocol p;
    ASSERT_TRUE(reread.get("Mi Bruce", p));
    EXPECT_EQ(p.getStageCount(), 11);
    EXPECT_TRUE(p.getAutoPrint());

    library.remove("Mi Bruce");
    // Removing an absent name changes nothing, so the count drops only once, from 13 to 12.
    library.remove("no such protocol");
    EXPECT_FALSE(library.get("Mi Bruce", p));
    EXPECT_EQ(library.size(), 12u);
}

TEST_F(ProtocolLibraryTest, UnknownNameLeavesOutUntouched)
{
    library.load(file());
    TErgoProtocol out;
    out.setName("kept");
    // Lookup is case-sensitive, and on a miss the out argument is not written.
    EXPECT_FALSE(library.get("BRUCE", out));
    EXPECT_EQ(out.getName(), "kept");
}

TEST_F(ProtocolLibraryTest, LaterProtocolOfTheSameNameWins)
{
    // Two protocols share the name P; load keeps the later one, so the size is 1 and the type is
    // ECG.
    put(file(), "<?xml version='1.0' encoding='ISO-8859-1'?><protocolTable version='1'>"
                "<protocol name='P' type='ERGOMETER' mode='STAGE'><stage><phase>REST</phase></stage></protocol>"
                "<protocol name='P' type='ECG' mode='RAMP'/></protocolTable>");
    library.load(file());
    EXPECT_EQ(library.size(), 1u);
    EXPECT_EQ(protocol("P").getType(), ProtocolType::ECG);
    library.save(file());
    const std::string doc = contentsOf(file());
    // Save writes only what the library holds, so the earlier ERGOMETER entry is gone from the
    // disk.
    EXPECT_EQ(doc.find("ERGOMETER"), std::string::npos);
}

TEST_F(ProtocolLibraryTest, UnreadableFileIsKeptAsideBeforeAnyRewrite)
{
    const std::string broken = "<protocolTable version='1'><protocol name='Mine'";
    put(file(), broken);
    // A truncated document loads as an empty library; the file stays as it was and a copy is
    // written beside it with the .damaged suffix.
    library.load(file());
    EXPECT_EQ(library.size(), 0u);
    EXPECT_EQ(contentsOf(file()), broken);
    EXPECT_EQ(contentsOf(file() + ".damaged"), broken);

    library.set("Nuevo", TErgoProtocol());
    // This save replaces PROTOCOLS but leaves the .damaged copy as it was.
    library.save(file());
    EXPECT_EQ(contentsOf(file() + ".damaged"), broken);
}

TEST_F(ProtocolLibraryTest, CursorSurvivesChangesDuringEnumeration)
{
    library.load(file());
    EXPECT_STREQ(library.getFirstName(0), "Balke-Ware");
    // The cursor stands on Balke-Ware; after Bruce is removed and the file saved, the next name of
    // type 0 is Bruce modificado, so the walk carries on past the gap.
    library.remove("Bruce"); // the protocol the cursor stands on
    library.save(file());
    EXPECT_STREQ(library.getNextName(0), "Bruce modificado");
}

} // namespace
