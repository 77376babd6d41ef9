/*
 * Each test opens a database with one saved study and exports it to good.zip, then runs a table of
 * failing cases through expectTold. expectTold snapshots the database folder and runs the action
 * with the program in Spanish. It keeps the thrown exception and checks that the folder and the
 * study list are unchanged and that no file is left beside the target. It then rethrows the same
 * exception under Spanish, English and Portuguese to compare the texts. damageEntry and a small
 * mounted file system produce the corrupt-archive, full-disk and read-only cases.
 */
#include <gtest/gtest.h>

#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <sys/mount.h>
#include <zip.h>

#include "../support/SmallFileSystem.h"
#include "DatabaseFixture.h"
#include "platform/StorageError.h"
#include "study/StudyArchive.h"
#include "support/ProgramLanguage.h"
#include "support/UserLocale.h"
#include "support/WordsOf.h"

namespace {

namespace fs = std::filesystem;

// Words that only Spanish has among those the messages use.
const std::set<std::string> spanishWords = {"el", "la", "se", "de", "del", "archivo", "carpeta", "está", "pudo",
                                            "sus", "datos", "disco", "queda", "espacio", "elija", "vuelva", "estudios",
                                            "dañado", "cortado", "existe", "lectura", "guardar", "parte"};

// Every import and export error a user can meet, each made once under an
// environment of LC_ALL=C and once under es_AR.UTF-8 with the program in
// Spanish: the user reads it in the program's own words (never libzip's or
// the C library's), naming the file and what to do, in Spanish, English and
// Portuguese alike; the database is left as it was and no archive, whole
// or in part, is left behind.
class ArchiveErrors : public DatabaseFixture {
protected:
    // The study is saved and closed before the export so good.zip holds it; id is kept for the
    // listing check and for entry names.
    void SetUp() override
    {
        DatabaseFixture::SetUp();
        TVclErgoDatabase& base = open();
        TErgoDatabase::PatientData patient = patientNamed("Ana", "Sosa");
        base.addPatient(patient);
        TErgoDatabase::StudyData data = record13x800();
        TErgoStudy* study = base.createStudy(data);
        // A signal that deflates to some hundred kilobytes.
        recordFrames(study, 20000);
        base.saveStudy(study);
        base.closeStudy(study);
        id = data.id;
        // good.zip is the source of the cut and the damaged archives.
        base.exportArchive({std::to_string(id)}, archive("good.zip"));
    }

    std::string archive(const std::string& name) const { return (env.root() / name).string(); }

    // Every file of the database folder with its bytes.
    std::map<std::string, std::string> stored() const
    {
        // Entries that are not regular files get a placeholder, so a new folder or link still
        // shows up as a change in the snapshot.
        std::map<std::string, std::string> files;
        for (const auto& entry : fs::recursive_directory_iterator(folder()))
            if (entry.is_regular_file())
                files[fs::relative(entry.path(), folder()).string()] = ScratchEnvironment::readFile(entry.path());
            else
                files[fs::relative(entry.path(), folder()).string()] = "(not a regular file)";
        return files;
    }

    // The names beside a path that begin with its name: what a write left.
    static std::vector<std::string> besides(const std::string& path)
    {
        // Returns nothing when the parent folder is missing, as in the missing-folder case. The
        // prefix match also catches any name that starts with the target's, such as a temporary.
        std::vector<std::string> found;
        const fs::path p(path);
        if (!fs::is_directory(p.parent_path()))
            return found;
        for (const auto& entry : fs::directory_iterator(p.parent_path()))
            if (entry.path().filename().string().rfind(p.filename().string(), 0) == 0)
                found.push_back(entry.path().filename().string());
        return found;
    }

    // The good archive's entries written again, uncompressed, with one
    // byte of the entry's data changed: its checksum no longer holds.
    void damageEntry(const std::string& target, const std::string& entry) const
    {
        int error = 0;
        zip_t* in = zip_open(archive("good.zip").c_str(), ZIP_RDONLY, &error);
        ASSERT_NE(in, nullptr);
        zip_t* out = zip_open(target.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
        ASSERT_NE(out, nullptr);
        std::vector<std::string> kept;
        // zip_source_buffer is given the bytes without a free flag, so they must stay put until
        // zip_close. Reserving stops emplace_back from moving earlier strings.
        kept.reserve(zip_get_num_entries(in, 0));
        for (zip_int64_t i = 0; i < zip_get_num_entries(in, 0); ++i) {
            zip_stat_t st;
            zip_stat_index(in, i, 0, &st);
            std::string& bytes = kept.emplace_back(st.size, '\0');
            zip_file_t* f = zip_fopen_index(in, i, 0);
            ASSERT_EQ(zip_fread(f, bytes.data(), st.size), static_cast<zip_int64_t>(st.size));
            zip_fclose(f);
            const zip_int64_t added =
                zip_file_add(out, st.name, zip_source_buffer(out, bytes.data(), bytes.size(), 0), 0);
            ASSERT_GE(added, 0);
            // Storing without compression puts the entry's bytes verbatim in the file, so changing
            // one breaks only the checksum, not decompression.
            zip_set_file_compression(out, added, ZIP_CM_STORE, 0);
        }
        int length = 0;
        const char* comment = zip_get_archive_comment(in, &length, 0);
        zip_set_archive_comment(out, comment, static_cast<zip_uint16_t>(length));
        ASSERT_EQ(zip_close(out), 0);
        zip_discard(in);
        std::string bytes = ScratchEnvironment::readFile(target);
        // The entry's local header: its name at 30, the extra field's length at 28.
        std::size_t at = bytes.find(std::string("PK\x03\x04", 4));
        // Steps from one local header signature to the next until the name at offset 30 equals the
        // entry's.
        while (at != std::string::npos && bytes.compare(at + 30, entry.size(), entry) != 0)
            at = bytes.find(std::string("PK\x03\x04", 4), at + 4);
        ASSERT_NE(at, std::string::npos);
        // Data starts after the 30-byte header, the name, and the extra field, whose 16-bit
        // little-endian length sits at bytes 28 and 29. A 10-byte name and no extra field put it
        // at at + 40.
        const std::size_t data = at + 30 + entry.size() + (static_cast<unsigned char>(bytes[at + 28]) |
                                                           static_cast<unsigned char>(bytes[at + 29]) << 8);
        // XOR with 0x55 changes a byte 5000 bytes into the data, which assumes the entry's data is
        // longer than that.
        bytes[data + 5000] = static_cast<char>(bytes[data + 5000] ^ 0x55);
        ScratchEnvironment::writeFile(target, bytes);
    }

    // prepare is optional and runs before the snapshot; act must throw for the case to count.
    struct Case {
        const char* name;
        std::function<void()> prepare;
        std::function<void(TVclErgoDatabase&)> act;
        std::string named;   // the file the message names
        std::string spanish; // what the Spanish user reads
        std::string archive; // the archive an export would have written
    };

    // Each case fails under each user locale, told in each language.
    void expectTold(const Case& c)
    {
        SCOPED_TRACE(c.name);
        for (const char* environment : {"C", "es_AR.UTF-8"}) {
            SCOPED_TRACE(environment);
            const UserLocale locale(environment);
            // The C environment always runs; es_AR.UTF-8 is skipped where that locale cannot be
            // set.
            if (std::string(environment) != "C" && !locale.active())
                continue;
            // Running prepare before the snapshot makes the files it writes part of the state that
            // must stay unchanged.
            if (c.prepare)
                c.prepare();
            const std::map<std::string, std::string> before = stored();
            std::exception_ptr failure;
            {
                // The language is Spanish only while the action runs; the texts are read later
                // under each language from the same exception.
                const ProgramLanguage spanish("es");
                try {
                    c.act(open());
                    ADD_FAILURE() << "no error";
                    // With no exception there is nothing to check, so the environment is skipped
                    // after the failure is recorded.
                    continue;
                } catch (const std::exception&) {
                    failure = std::current_exception();
                }
            }
            EXPECT_TRUE(stored() == before) << "the database changed";
            EXPECT_EQ(listedStudies(open()), std::set<int>{id});
            if (!c.archive.empty()) {
                EXPECT_EQ(besides(c.archive), std::vector<std::string>{}) << "an archive or its temporary was left";
            }
            // Rethrows the kept exception under the given program language and returns the text
            // userErrorText gives for it.
            const auto told = [&](const char* language) {
                const ProgramLanguage program(language);
                try {
                    std::rethrow_exception(failure);
                } catch (const std::exception& e) {
                    return userErrorText(e);
                }
            };
            const std::string es = told("es"), en = told("en"), pt = told("pt");
            EXPECT_EQ(es, c.spanish);
            for (const std::string& text : {en, pt}) {
                // English and Portuguese must quote the file in single quotes and read differently
                // from Spanish.
                EXPECT_NE(text.find("'" + c.named + "'"), std::string::npos) << text;
                EXPECT_NE(text, es);
            }
            // Collects any Spanish-only word that appears in the English text; the set must be
            // empty.
            std::set<std::string> foreign;
            for (const std::string& word : wordsOf(en))
                if (spanishWords.count(word))
                    foreign.insert(word);
            EXPECT_EQ(foreign, std::set<std::string>{}) << en;
        }
    }

    int id = 0;
};

// The shared ending of the import messages for a file that is no whole archive.
const std::string chooseAnother = ". Elija un archivo guardado con «Guardar en archivo...» del organizador de estudios o, "
                                  "si lo es, cópielo otra vez entero desde donde se guardó.";

TEST_F(ArchiveErrors, AnImportOfAFileThatIsNoWholeArchiveSaysWhatItIsAndWhatToDo)
{
    const auto importing = [this](const std::string& name) {
        return [this, name](TVclErgoDatabase& base) { base.importArchive(archive(name)); };
    };
    const std::string good = ScratchEnvironment::readFile(archive("good.zip"));
    // An empty file gets its own message, while a file cut in half reads like no zip at all; a
    // missing file fails at opening, and a damaged entry is named. Imports leave archive empty
    // because they write none.
    const Case cases[] = {
        {"no archive at all", [&] { ScratchEnvironment::writeFile(archive("notes.zip"), "Notas del paciente"); },
         importing("notes.zip"), archive("notes.zip"),
         "No se puede recuperar ningún estudio del archivo '" + archive("notes.zip") +
             "': no es un archivo zip, o está cortado" + chooseAnother, {}},
        {"an empty file", [&] { ScratchEnvironment::writeFile(archive("empty.zip"), ""); }, importing("empty.zip"),
         archive("empty.zip"),
         "No se puede recuperar ningún estudio del archivo '" + archive("empty.zip") + "': está vacío" + chooseAnother, {}},
        {"an archive cut in half",
         [&] { ScratchEnvironment::writeFile(archive("cut.zip"), good.substr(0, good.size() / 2)); },
         importing("cut.zip"), archive("cut.zip"),
         "No se puede recuperar ningún estudio del archivo '" + archive("cut.zip") +
             "': no es un archivo zip, o está cortado" + chooseAnother, {}},
        {"an archive that is not there", {}, importing("gone.zip"), archive("gone.zip"),
         "No se pudo abrir el archivo '" + archive("gone.zip") +
             "': no existe. Compruebe que el archivo esté allí y que pueda leerlo, y vuelva a intentarlo.", {}},
        {"a damaged entry", [&] { damageEntry(archive("crc.zip"), StudyArchive::entryName(id, "ecg")); },
         importing("crc.zip"), archive("crc.zip"),
         "El archivo '" + archive("crc.zip") + "' está dañado: su parte '" + StudyArchive::entryName(id, "ecg") +
             "' no se puede leer (sus datos no coinciden con su suma de verificación). No se recuperó el estudio de "
             "esa parte: copie el archivo otra vez entero desde donde se guardó y vuelva a intentarlo.", {}},
    };
    for (const Case& c : cases)
        expectTold(c);
}

TEST_F(ArchiveErrors, AnExportThatCannotBeWrittenSaysWhyAndWhatToDo)
{
    const auto exporting = [this](const std::string& path) {
        return [this, path](TVclErgoDatabase& base) { base.exportArchive({std::to_string(id)}, path); };
    };
    const fs::path small = env.root() / "small disk";
    // A 1 MiB file system; the test is skipped with its reason when one cannot be made.
    SmallFileSystem disk(small, 1 << 20);
    if (!disk.whyNot().empty())
        GTEST_SKIP() << disk.whyNot();
    const fs::path readOnly = env.root() / "read-only disk";
    SmallFileSystem locked(readOnly, 1 << 20);
    // Remounts the second file system read-only, so creating a file in it fails.
    ASSERT_EQ(::mount(nullptr, readOnly.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
    // This folder is never created, so the export cannot open it.
    const std::string missing = (env.root() / "no-folder").string();
    const Case cases[] = {
        {"a folder that does not exist", {}, exporting(missing + "/x.zip"), missing + "/x.zip",
         "No se pudo guardar el archivo '" + missing + "/x.zip': no se pudo abrir la carpeta '" + missing +
             "' (no existe). Elija una carpeta que exista y en la que pueda escribir, y vuelva a intentarlo.",
         missing + "/x.zip"},
        {"a folder that cannot be written", {}, exporting((readOnly / "x.zip").string()),
         (readOnly / "x.zip").string(),
         "No se pudo guardar el archivo '" + (readOnly / "x.zip").string() +
             "': no se pudo crear un archivo nuevo en la carpeta '" + readOnly.string() +
             "' (el disco es de solo lectura). Elija una carpeta en la que pueda escribir, y vuelva a intentarlo.",
         (readOnly / "x.zip").string()},
        {"a full disk", [&] { ASSERT_TRUE(disk.fill(8192)); }, exporting((small / "x.zip").string()),
         (small / "x.zip").string(),
         "No se pudo guardar el archivo '" + (small / "x.zip").string() +
             "': no queda espacio en el disco. No quedó nada escrito: libere espacio en el disco o elija otra "
             "carpeta, y vuelva a intentarlo.",
         (small / "x.zip").string()},
    };
    for (const Case& c : cases)
        expectTold(c);
}

} // namespace
