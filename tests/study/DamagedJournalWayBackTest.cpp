// A save killed once one or two of its files were in place, its journal
// damaged since in every way a medium or a hand damages a file (its end
// lost, cut at half, a bit changed, emptied, cut to its first bytes, its
// first sector zeroed), and also taken out of the folder after the first
// start: at every start the other study is as before and can be saved once
// the journal is out, the study the save changed is wholly as before, wholly
// as after, or refused with a text; every old content of a file the save
// replaced stays in the folder unless the study is wholly after; and every
// name a text gives as keeping an old content holds what its file held. A
// program that had the folder open before the save never shows the study
// half changed either.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>
#include <sys/wait.h>
#include <unistd.h>

#include "CutSaveStudies.h"
#include "../support/ChangeSteps.h"
#include "../support/ProgramLanguage.h"
#include "../support/WordsOf.h"
#include "platform/WriteSteps.h"
#include "study/StudyXml.h"

namespace {

using namespace cutSaveStudies;

struct Damage {
    const char* what;
    void (*apply)(std::string& text);
};
const Damage damages[] = {
    {"its end lost", [](std::string& text) { text.resize(text.size() - 30); }},
    {"cut at half", [](std::string& text) { text.resize(text.size() / 2); }},
    {"a bit changed", [](std::string& text) { text[text.size() / 3] ^= 0x04; }},
    {"emptied", [](std::string& text) { text.clear(); }},
    {"cut to its first 20 bytes", [](std::string& text) { text.resize(20); }},
    {"its first 512 bytes zeroed", [](std::string& text) { std::fill_n(text.begin(), 512, '\0'); }},
    // The others still read, each proven: what they tell is named true.
    {"a byte of both writings of its first entry changed",
     [](std::string& text) {
         const std::size_t first = text.find("\nF 0 ") + 1, second = text.find("\nF 0 ", first) + 1;
         text[text.find(" 64:", first) + 10] ^= 0x01;
         text[text.find(" 64:", second) + 10] ^= 0x01;
     }},
};

class DamagedJournalWayBack : public CutSaveStudies {};

} // namespace

TEST_F(DamagedJournalWayBack, EveryStartShowsTheStudyWholeOrRefusedAndKeepsItsOldContents)
{
    ProgramLanguage spanish("es");
    Shown before, otherBefore;
    seeOldContents(before, otherBefore);
    std::map<std::string, int> found;
    for (const auto& save : saves) {
        const Shown after = shownAfter(*save.work);
        ASSERT_NE(after, before);
        for (const int swaps : {1, 2})
            for (const Damage& damage : damages)
                for (const bool takenOut : {false, true}) {
                    SCOPED_TRACE(std::string(save.what) + " killed after swap " + std::to_string(swaps) + ", its journal " +
                                 damage.what + (takenOut ? ", then taken out" : ""));
                    restore(seeded);
                    inChild(*save.work, swaps);
                    std::string text = contents("SAVEJOURNAL");
                    damage.apply(text);
                    put("SAVEJOURNAL", text);
                    for (int start = 1; start <= 3; ++start) {
                        SCOPED_TRACE("start " + std::to_string(start));
                        ++found[checkStart(before, after, otherBefore)];
                        if (takenOut && start == 1)
                            fs::remove(folder() / "SAVEJOURNAL");
                    }
                    // Once the journal is out, the other study saves; the
                    // next start still shows the study as it did.
                    if (takenOut || !exists("SAVEJOURNAL")) {
                        TVclErgoDatabase& base = open();
                        TErgoStudy* other = base.openStudy(2);
                        ASSERT_NE(other, nullptr);
                        other->setProperty("indication", "Otra");
                        EXPECT_NO_THROW(base.saveStudy(other));
                        base.closeStudy(other);
                        db.reset();
                        TVclErgoDatabase& again = open();
                        const Shown now = shown(again, 1);
                        EXPECT_TRUE(now == before || now == after || !now.refusal.empty()) << now;
                        db.reset();
                    }
                }
    }
    for (const auto& [what, times] : found)
        std::printf("[ starts   ] %s: %d\n", what.c_str(), times);
}

// A program that has the folder open while another program's save is cut
// and its journal damaged (so that it may no longer name the study): the
// next listing and open show the study wholly as before, wholly as after, or
// refuse it; never listed as before and opened as after.
TEST_F(DamagedJournalWayBack, AnOpenProgramNeverShowsTheStudyHalfChanged)
{
    ProgramLanguage spanish("es");
    restore(seeded);
    const Shown before = shown(open(), 1);
    std::map<std::string, int> found;
    for (const Work* work : {&conclusionSave, &studyDataSave}) {
        restore(seeded);
        inChild(*work, ranThrough);
        const Shown after = shown(open(), 1);
        for (const int swaps : {1, 2})
            for (const Damage& damage : damages) {
                SCOPED_TRACE(std::string(work == &conclusionSave ? "a conclusion save" : "a study data save") +
                             " killed after swap " + std::to_string(swaps) + ", its journal " + damage.what);
                restore(seeded);
                TVclErgoDatabase& openBefore = open();
                ASSERT_EQ(shown(openBefore, 1), before);
                inChild(*work, swaps, true);
                std::string text = contents("SAVEJOURNAL");
                damage.apply(text);
                put("SAVEJOURNAL", text);
                const Shown now = shown(openBefore, 1);
                if (now == before)
                    ++found["before"];
                else if (now == after)
                    ++found["after"];
                else {
                    EXPECT_NE(now.refusal, "") << "half changed: " << now << "\nbefore " << before << "\nafter "
                                               << after;
                    ++found["refused"];
                }
                db.reset();
            }
    }
    for (const auto& [what, times] : found)
        std::printf("[ shown    ] %s: %d\n", what.c_str(), times);
}

// What the start tells of a damaged journal, and of a cut save whose journal
// was taken out, and why the study does not open: in the program's
// language, naming the files that keep the old contents and, in a sentence
// of their own, those that hold the never-saved ones; the Spanish without a
// word of the others.
TEST_F(DamagedJournalWayBack, WhatIsToldIsInTheProgramsLanguage)
{
    const struct {
        const char* code;
        const char* damaged;
        const char* old;
        const char* neverSaved;
        const char* withoutJournal;
        const char* refused;
    } languages[] = {
        {"es", "' está dañado", "Lo que había antes del cambio lo guardan estos archivos, que se dejan como están: ",
         "Estos otros guardan lo nuevo del cambio, que nunca llegó a guardarse: ",
         "Un guardado interrumpido pudo dejar a medio cambiar los estudios que cambiaba (1), ",
         "El estudio 1 no se puede abrir: un guardado interrumpido pudo dejarlo a medio cambiar"},
        {"en", "' is damaged", "What was there before the change is kept in these files, which are left as they are: ",
         "These others hold the change's new content, which was never saved: ", "A save cut short may have left the studies it was changing (1) half changed",
         "Study 1 cannot be opened: a save cut short may have left it half changed"},
        {"pt", "' está danificado", "O que havia antes da alteração está guardado nestes arquivos, que são deixados como estão: ",
         "Estes outros guardam o conteúdo novo da alteração, que nunca chegou a ser salvo: ",
         "Um salvamento interrompido pode ter deixado os estudos que alterava (1) alterados",
         "O estudo 1 não pode ser aberto: um salvamento interrompido pode tê-lo deixado alterado pela metade"},
    };
    std::set<std::string> spanish, others;
    for (const auto& language : languages) {
        SCOPED_TRACE(language.code);
        const ProgramLanguage chosen(language.code);
        restore(seeded);
        inChild(studyDataSave, 1);
        std::string text = contents("SAVEJOURNAL");
        damages[6].apply(text);
        put("SAVEJOURNAL", text);
        std::string damagedText, journalOutText, refusal;
        {
            TVclErgoDatabase& base = open();
            damagedText = base.cutSaveText();
            db.reset();
        }
        fs::remove(folder() / "SAVEJOURNAL");
        {
            TVclErgoDatabase& base = open();
            journalOutText = base.cutSaveText();
            refusal = shown(base, 1).refusal;
            db.reset();
        }
        // Named by what they hold, in order: the header's old bytes first.
        const std::string keptFirst = "00000001.ecg.oldbytes-";
        for (const std::string& told : {damagedText, journalOutText, refusal})
            EXPECT_NE(told.find("00000001.study.old-"), std::string::npos) << told;
        EXPECT_NE(damagedText.find(language.damaged), std::string::npos) << damagedText;
        EXPECT_NE(damagedText.find(std::string(language.old) + keptFirst), std::string::npos) << damagedText;
        const std::size_t neverSaved = damagedText.find(language.neverSaved);
        EXPECT_NE(neverSaved, std::string::npos) << damagedText;
        EXPECT_NE(damagedText.find("STUDIES.tmp-", neverSaved), std::string::npos) << damagedText;
        EXPECT_NE(journalOutText.find(language.withoutJournal), std::string::npos) << journalOutText;
        EXPECT_NE(journalOutText.find(std::string(language.old) + keptFirst), std::string::npos)
            << journalOutText;
        EXPECT_NE(refusal.find(language.refused), std::string::npos) << refusal;
        EXPECT_NE(refusal.find(std::string(language.old) + keptFirst), std::string::npos) << refusal;
        for (const std::string& told : {damagedText, journalOutText, refusal})
            for (const std::string& word : wordsOf(told))
                (language.code == std::string("es") ? spanish : others).insert(word);
    }
    // Words of the others' sentences that Spanish never uses (the file names
    // are the same in every language).
    for (const char* word : {"the", "journal", "change", "files", "kept", "saved", "support", "alteração", "arquivos", "salvo"}) {
        EXPECT_TRUE(others.count(word)) << word;
        EXPECT_FALSE(spanish.count(word)) << word;
    }
}
