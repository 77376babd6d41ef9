/*
 * Exercises the study organizer's archive save, delete and load, and the import form that lists
 * and brings in recordings from a folder, all against a database kept in a scratch folder. The
 * StoredStudies fixture builds processed studies with a synthetic signal and beats, and reads each
 * back as a Shape so that studies can be compared by content after their ids change. Modal dialogs
 * go through a ModalAnswerer: file dialogs take the handlers queued in dialogHandlers, message
 * boxes take the queued answers, and the text of each message shown is kept in answerer.messages
 * for the checks. Tests that place FIFOs in the folders run a helper thread that opens the pipe
 * for writing, so a read blocked on it ends or is reported instead of hanging the run.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFileDialog>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "DialogTestSupport.h"
#include "MessagePicture.h"
#include "dialogs/TFormImport.h"
#include "dialogs/TFormStudyOrganizer.h"
#include "signal/TBeat.h"
#include "study/FixedText.h"
#include "study/TErgoStudy.h"
#include "study/TRawFileBeatList.h"
#include "study/TRawFileSignal.h"

namespace {

namespace fs = std::filesystem;

// A database in a scratch folder with recorded, processed studies.
class StoredStudies : public ::testing::Test {
protected:
    // Runs before each test so the widgets created later have an application object.
    void SetUp() override { ensureApplication(); }

    // Adds a patient and a processed study holding frames × 13 interleaved signed 16-bit samples,
    // channel c of frame i being 3 * i + c, and three beats at 0.1, 0.3 and 0.5 s. The study is
    // saved and closed before its database id is returned, so later opens read it back from the
    // database.
    int makeStudy(const std::string& name, const std::string& surname, int frames)
    {
        TErgoDatabase::PatientData patient;
        setField(patient.name, name);
        setField(patient.surname, surname);
        holder.db->addPatient(patient);
        TErgoDatabase::StudyData data;
        data.patientId = patient.id;
        setField(data.studyDateTime, "20261214081500");
        setField(data.recordingDateTime, "20261214082000");
        setField(data.ECGSampleFormat, "signed short");
        setField(data.ECGSamplingRate, "800");
        setField(data.ECGChannels, "13");
        setField(data.ECGResolution, "12");
        setField(data.ECGGainMin, "-5.00");
        setField(data.ECGGainMax, "5.00");
        setField(data.protocolType, "TREADMILL");
        TErgoStudy* study = holder.db->createStudy(data);
        std::vector<std::int16_t> samples;
        for (int i = 0; i < frames; ++i)
            for (int c = 0; c < 13; ++c)
                samples.push_back(static_cast<std::int16_t>(3 * i + c));
        // appendData is given a byte count, hence size * 2 for 16-bit samples: 400 frames give
        // 5200 samples and 10400 bytes.
        study->getSignal()->appendData(samples.data(), static_cast<int>(samples.size() * 2));
        for (double t : {0.1, 0.3, 0.5}) {
            TBeat b(0, study->getSignal());
            b.time = t;
            b.duration = 0.1;
            study->getBeatList()->addBeat(b);
        }
        study->setStatus(PROCESSED_STUDY);
        holder.db->saveStudy(study);
        holder.db->closeStudy(study);
        return data.id;
    }

    // Content that survives a round trip through an archive: sample count, beat count and one
    // sample value. The defaulted == lets whole vectors of shapes be compared.
    struct Shape {
        long samples;
        int beats;
        int firstSample;
        bool operator==(const Shape&) const = default;
    };
    // Opens the study by id, reads its shape and closes it again, so no study is left open for the
    // organizer's own checks.
    Shape shapeOf(int id)
    {
        TErgoStudy* study = holder.db->openStudy(id);
        Shape s{study->getSignal()->getSampleCount(), study->getBeatList()->getCount(),
                study->getSignal()->getSample(5, 10)};
        holder.db->closeStudy(study);
        return s;
    }
    // Walks every study record with getFirstStudy and getNextStudy; an empty database gives an
    // empty set.
    std::set<int> studyIds()
    {
        std::set<int> ids;
        TErgoDatabase::StudyData record;
        for (bool more = holder.db->getFirstStudy(record); more; more = holder.db->getNextStudy(record))
            ids.insert(record.id);
        return ids;
    }

    DatabaseHolder holder;
};

// Answers a file dialog with the given path.
std::function<void(QDialog*)> chooseFile(const std::string& path)
{
    // The path is captured by value, so the handler stays valid after the caller's string is gone.
    // A failed ASSERT here only returns from the lambda.
    return [path](QDialog* dialog) {
        auto* files = qobject_cast<QFileDialog*>(dialog);
        ASSERT_NE(files, nullptr);
        // Selects the path and accepts, as a user picking that file would.
        files->selectFile(QString::fromStdString(path));
        static_cast<QDialog*>(files)->accept();
    };
}

class StudyOrganizer : public StoredStudies {
protected:
    void SetUp() override
    {
        StoredStudies::SetUp();
        // Three studies of 400, 500 and 600 frames: their sample counts differ, so shapes can be
        // sorted by size and matched after a reload that gives new ids.
        ids = {makeStudy("Ana", "Pérez", 400), makeStudy("Luis", "Gómez", 500), makeStudy("Eva", "Díaz", 600)};
        organizer = std::make_unique<TFormStudyOrganizer>(nullptr, holder.db.get());
        organizer->show();
        answerer.ignore(organizer.get());
    }
    void selectAll()
    {
        // The list gets focus before the selection, as a user's click would give it.
        organizer->listStudies->setFocus();
        organizer->listStudies->selectAll();
    }
    // Archives are written in the scratch root, outside the database folder.
    std::string archive(const std::string& name) const { return (holder.env.root() / name).string(); }

    std::vector<int> ids;
    std::unique_ptr<TFormStudyOrganizer> organizer;
    ModalAnswerer answerer;
};

TEST_F(StudyOrganizer, ArchivesDeletesAndReadsBackThreeStudies)
{
    std::vector<Shape> shapes;
    for (int id : ids)
        shapes.push_back(shapeOf(id));
    // With nothing selected, delete stays disabled.
    EXPECT_FALSE(organizer->btDelete->isEnabled());
    selectAll();
    ASSERT_TRUE(organizer->btArchiveSave->isEnabled());

    // The proposed name carries the patients; the message names the archive.
    QString proposed;
    // The handler records the name the dialog proposes before answering with "tres"; the save adds
    // ".zip", as the later check on the file shows.
    answerer.dialogHandlers.push_back([&](QDialog* d) {
        proposed = static_cast<QFileDialog*>(d)->selectedFiles().value(0);
        chooseFile(archive("tres"))(d);
    });
    QTest::mouseClick(organizer->btArchiveSave, Qt::LeftButton);
    EXPECT_TRUE(proposed.contains("[Ana Pérez]")) << proposed.toStdString();
    ASSERT_TRUE(fs::exists(archive("tres.zip")));
    ASSERT_EQ(answerer.messages.size(), 1);
    EXPECT_TRUE(answerer.messages.last().contains(QString::fromStdString(archive("tres.zip"))));
    // A finished save clears the selection.
    EXPECT_TRUE(organizer->listStudies->selectedItems().isEmpty());

    selectAll();
    // Answers the delete confirmation with Yes.
    answerer.answers.push_back(QMessageBox::Yes);
    QTest::mouseClick(organizer->btDelete, Qt::LeftButton);
    EXPECT_TRUE(studyIds().empty());
    EXPECT_EQ(organizer->listStudies->topLevelItemCount(), 0);

    // Loading the archive enters the studies under new ids, so they are matched to the originals
    // by shape, both lists sorted by sample count.
    answerer.dialogHandlers.push_back(chooseFile(archive("tres.zip")));
    QTest::mouseClick(organizer->btArchiveLoad, Qt::LeftButton);
    const std::set<int> back = studyIds();
    ASSERT_EQ(back.size(), 3u);
    EXPECT_EQ(organizer->listStudies->topLevelItemCount(), 3);
    std::vector<Shape> backShapes;
    for (int id : back) {
        EXPECT_EQ(std::count(ids.begin(), ids.end(), id), 0) << "new ids";
        backShapes.push_back(shapeOf(id));
    }
    auto bySize = [](const Shape& a, const Shape& b) { return a.samples < b.samples; };
    std::sort(backShapes.begin(), backShapes.end(), bySize);
    std::sort(shapes.begin(), shapes.end(), bySize);
    EXPECT_EQ(backShapes, shapes);
    // The last message names the highest of the new ids.
    EXPECT_TRUE(answerer.messages.last().contains(QString::number(*back.rbegin())));
}

TEST_F(StudyOrganizer, DamagedArchiveIsReportedAndNothingEntered)
{
    // A file with a ".zip" name but no archive inside: the load reports an error and the three
    // studies stay as they were.
    ScratchEnvironment::writeFile(archive("roto.zip"), "PK\x03\x04 not really an archive");
    answerer.dialogHandlers.push_back(chooseFile(archive("roto.zip")));
    QTest::mouseClick(organizer->btArchiveLoad, Qt::LeftButton);
    ASSERT_FALSE(answerer.messages.isEmpty());
    EXPECT_TRUE(answerer.messages.last().startsWith("Error al cargar estudio de archivo: "))
        << answerer.messages.last().toStdString();
    EXPECT_EQ(studyIds().size(), 3u);
}

TEST_F(StudyOrganizer, OpenStudyBlocksDeleteAndArchive)
{
    // Keeping one study open must block both delete and archive for a selection that includes it.
    TErgoStudy* open = holder.db->openStudy(ids[2]);
    selectAll();
    QTest::mouseClick(organizer->btDelete, Qt::LeftButton);
    ASSERT_EQ(answerer.messages.size(), 1);
    EXPECT_TRUE(answerer.messages[0].startsWith("El estudio seleccionado se encuentra abierto"));
    EXPECT_EQ(studyIds().size(), 3u);
    // The second message comes from the save, and no archive is written under the default proposed
    // name.
    QTest::mouseClick(organizer->btArchiveSave, Qt::LeftButton);
    EXPECT_EQ(answerer.messages.size(), 2);
    EXPECT_FALSE(fs::exists(archive("Archivo ECG portatil.zip")));
    holder.db->closeStudy(open);
}

TEST_F(StudyOrganizer, StudyWithoutFilesIsNamedNotArchivedSilently)
{
    // Study files are named by the id padded with zeros to eight digits; id 2 gives
    // "00000002.study". Removing it leaves a record whose files are missing.
    fs::remove(holder.folder() / (std::string(8 - std::to_string(ids[1]).size(), '0') + std::to_string(ids[1]) + ".study"));
    selectAll();
    answerer.dialogHandlers.push_back(chooseFile(archive("dos.zip")));
    QTest::mouseClick(organizer->btArchiveSave, Qt::LeftButton);
    ASSERT_EQ(answerer.messages.size(), 1);
    EXPECT_TRUE(answerer.messages[0].contains("dos.zip"));
    // The message names both the archive and the id of the study it could not save.
    EXPECT_TRUE(answerer.messages[0].contains("No se pudieron guardar los estudios: " + QString::number(ids[1])))
        << answerer.messages[0].toStdString();
}

// A FIFO under a study's report name, as a user or a tool may leave there:
// "Guardar en archivo..." neither hangs on it nor says the studies were
// saved. It names the file it could not archive, and writes no archive.
TEST_F(StudyOrganizer, AStudyFileThatIsNoRegularFileEndsTheSaveWithWhy)
{
    // Same eight-digit naming for the study's ".report" file, which is then replaced by a FIFO.
    const fs::path fifo = holder.folder() / (std::string(8 - std::to_string(ids[1]).size(), '0') +
                                             std::to_string(ids[1]) + ".report");
    fs::remove(fifo);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // A save blocked on the FIFO is let go after twenty seconds (a writer
    // opens it and closes it again), and the test fails instead of hanging.
    std::mutex m;
    std::condition_variable saved;
    bool done = false;
    std::atomic<bool> hung{false};
    // Waits up to twenty seconds for done. If the save is still running, it marks hung and, every
    // 10 ms, tries a non-blocking write open, which succeeds only while a reader holds the FIFO
    // open; closing it at once gives that reader end of file.
    std::thread watchdog([&] {
        std::unique_lock<std::mutex> lock(m);
        if (saved.wait_for(lock, std::chrono::seconds(20), [&] { return done; }))
            return;
        hung = true;
        while (!done) {
            const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (writer >= 0) {
                ::close(writer);
                return;
            }
            saved.wait_for(lock, std::chrono::milliseconds(10), [&] { return done; });
        }
    });
    selectAll();
    answerer.dialogHandlers.push_back(chooseFile(archive("fifo.zip")));
    QTest::mouseClick(organizer->btArchiveSave, Qt::LeftButton);
    {
        std::lock_guard<std::mutex> lock(m);
        done = true;
    }
    saved.notify_all();
    watchdog.join();

    EXPECT_FALSE(hung) << "the save hung on the FIFO";
    EXPECT_FALSE(fs::exists(archive("fifo.zip")));
    ASSERT_EQ(answerer.messages.size(), 1);
    const QString message = answerer.messages[0];
    // The exact text, including the full path of the FIFO.
    EXPECT_EQ(message.toStdString(), "Error al guardar estudio en archivo: No se puede archivar '" + fifo.string() +
                                         "': no es un archivo regular (es un enlace, una carpeta, una FIFO o un "
                                         "dispositivo).");
    EXPECT_TRUE(organizer->listStudies->selectedItems().isEmpty());

    // The message over the organizer as the user saw it.
    EXPECT_TRUE(saveMessageOver(organizer.get(), message, "organizer-archive-fifo.png"));
}

TEST_F(StudyOrganizer, CancelledSaveLeavesNothingSelected)
{
    selectAll();
    // Rejecting the file dialog stands for the user cancelling.
    answerer.dialogHandlers.push_back([](QDialog* d) { d->reject(); });
    QTest::mouseClick(organizer->btArchiveSave, Qt::LeftButton);
    EXPECT_TRUE(organizer->listStudies->selectedItems().isEmpty());
    // With the selection cleared, save is disabled again.
    EXPECT_FALSE(organizer->btArchiveSave->isEnabled());
}

// A patient recorded with a name alone (as ecgrecord records its patient)
// or a surname alone is proposed by the parts there are, with no stray
// space in the brackets.
TEST_F(StudyOrganizer, AProposedArchiveNameHoldsOnlyTheNamePartsThereAre)
{
    // Two more studies: one with a name only and one with a surname only.
    const int alone = makeStudy("ecgrecord", "", 400);
    const int surnameOnly = makeStudy("", "Gómez", 400);
    // Refills the list so the two new studies appear in it.
    organizer->fillStudyList(QString());
    organizer->listStudies->setFocus();
    for (int i = 0; i < organizer->listStudies->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = organizer->listStudies->topLevelItem(i);
        const int id = item->text(0).toInt();
        // Selects only the two new studies, by the id shown in column 0.
        item->setSelected(id == alone || id == surnameOnly);
    }
    QString proposed;
    answerer.dialogHandlers.push_back([&](QDialog* d) {
        // Only the file name is kept; the folder the dialog proposes is left out of the check.
        proposed = QFileInfo(static_cast<QFileDialog*>(d)->selectedFiles().value(0)).fileName();
        d->resize(900, 500);
        // The dialog picture is saved under the build folder and the dialog is then rejected, so
        // nothing is written.
        const fs::path pictures = fs::path(ECG_BINARY_DIR) / "dialogs-pictures";
        fs::create_directories(pictures);
        d->grab().save(QString::fromStdString((pictures / "organizer-archive-name-parts.png").string()));
        d->reject();
    });
    QTest::mouseClick(organizer->btArchiveSave, Qt::LeftButton);
    // In the list's order, the highest number first.
    EXPECT_EQ(proposed.toStdString(), "Archivo ECG portatil_[Gómez]_[ecgrecord].zip");
}

TEST(StudyOrganizerName, FirstThreeNamesThenEtc)
{
    const std::vector<std::pair<QString, QString>> five = {
        {"Ana", "Pérez"}, {"12/03/1950", "Gómez"}, {"Eva", "Díaz"}, {"Juan", "Paz"}, {"Rosa", "Luz"}};
    // Only the first three patients are named, followed by "_etc"; slashes in a name part become
    // underscores.
    EXPECT_EQ(TFormStudyOrganizer::proposedArchiveName("Archivo ECG portatil", five),
              "Archivo ECG portatil_[Ana Pérez]_[12_03_1950 Gómez]_[Eva Díaz]_etc.zip");
    EXPECT_EQ(TFormStudyOrganizer::proposedArchiveName("P", {{"a", "b"}}), "P_[a b].zip");
    // Parts are trimmed and empty parts dropped, so no bracket holds a stray space.
    EXPECT_EQ(TFormStudyOrganizer::proposedArchiveName("P", {{"ecgrecord", ""}, {"", "Paz"}, {" Ana ", " "}}),
              "P_[ecgrecord]_[Paz]_[Ana].zip");
}

// ---- import of older recordings ----

class ImportOlderRecordings : public StoredStudies {
protected:
    void SetUp() override
    {
        StoredStudies::SetUp();
        folder = holder.env.root() / "older";
        fs::create_directories(folder);
        // The import form is not shown here; each test shows it when it is ready.
        form = std::make_unique<TFormImport>(nullptr, holder.db.get());
        answerer.ignore(form.get());
    }

    // The file set of a recording under the base name; its .ecg header is
    // the ergoFile document both products write.
    void olderRecording(const std::string& base, int frames)
    {
        // Builds a study, copies each file whose name starts with its eight-digit id and a dot
        // into the import folder under the base name, keeping the extension, and then deletes the
        // study so the database starts empty. For id 7, "00000007.study" becomes "rec1.study".
        const int id = makeStudy("x", "y", frames);
        char prefix[16];
        std::snprintf(prefix, sizeof prefix, "%08d", id);
        for (const auto& entry : fs::directory_iterator(holder.folder())) {
            const std::string name = entry.path().filename().string();
            // rfind at position 0 tests whether the name starts with the prefix; the dot at index
            // 8 keeps names where the id is followed by anything else from matching.
            if (name.rfind(prefix, 0) == 0 && name[8] == '.')
                fs::copy_file(entry.path(), folder / (base + name.substr(8)));
        }
        holder.db->deleteStudy(id);
    }
    void writeHeader(const std::string& file, const std::string& header)
    {
        // An existing file is opened for reading and writing, so only its first 4096 bytes are
        // overwritten and the rest of the recording is kept; otherwise the file is created.
        std::fstream out(folder / file, std::ios::in | std::ios::out | std::ios::binary);
        if (!out.is_open())
            out.open(folder / file, std::ios::out | std::ios::binary);
        std::string block = header;
        // The header is padded with NUL bytes to a fixed 4096-byte block.
        block.resize(4096, '\0');
        out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
    // One row per listed file: file name, patient and date, joined by "|".
    QStringList listed() const
    {
        QStringList names;
        for (int i = 0; i < form->fileList->topLevelItemCount(); ++i)
            names << form->fileList->topLevelItem(i)->text(0) + "|" + form->fileList->topLevelItem(i)->text(1) + "|" +
                         form->fileList->topLevelItem(i)->text(2);
        return names;
    }
    // Adds matching rows to the selection without clearing what is already selected.
    void select(const QString& fileName)
    {
        for (int i = 0; i < form->fileList->topLevelItemCount(); ++i)
            if (form->fileList->topLevelItem(i)->text(0) == fileName)
                form->fileList->topLevelItem(i)->setSelected(true);
    }

    fs::path folder;
    std::unique_ptr<TFormImport> form;
    ModalAnswerer answerer;
};

TEST_F(ImportOlderRecordings, ListsRecognisedHeadersAndRefusesHostileOnes)
{
    // The date column is compared in this locale's short date and time format.
    LocaleGuard locale("es_AR");
    writeHeader("a.ecg", "<?xml version=\"1.0\"?><ergoFile><patient><name>Ana</name><surname>Pérez</surname>"
                         "</patient><recordingDateTime>20051103142500</recordingDateTime></ergoFile>");
    // A surname alone, and a recording date with month 13 and day 40.
    writeHeader("b.ecg", "<ergoFile><patient><surname>Solo</surname></patient>"
                         "<recordingDateTime>20051340142500</recordingDateTime></ergoFile>");
    // A different root element: not an import header.
    writeHeader("c.ecg", "<ergoStudy><patient><name>Actual</name></patient></ergoStudy>");
    // Outside the folder: a file an external entity would pull in.
    ScratchEnvironment::writeFile(holder.env.root() / "secret.txt", "SECRETO");
    const std::string outside = (holder.env.root() / "secret.txt").string();
    // An external entity pointing at a file outside the folder; its contents must never show in
    // the list.
    writeHeader("d.ecg", "<?xml version=\"1.0\"?><!DOCTYPE ergoFile [<!ENTITY x SYSTEM \"file://" + outside +
                             "\">]><ergoFile><patient><name>&x;</name></patient></ergoFile>");
    // Nested entities that expand eightfold at each level.
    writeHeader("e.ecg", "<!DOCTYPE ergoFile [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;\">"
                         "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;\">]><ergoFile><patient><name>&c;</name></patient></ergoFile>");
    // An entity that is never declared.
    writeHeader("f.ecg", "<ergoFile><patient><name>&undefined;</name></patient></ergoFile>");
    // Not an ".ecg" file: not listed and, by the count below, not refused either.
    writeHeader("notes.txt", "<ergoFile/>");

    form->show();
    form->listFolder(QString::fromStdString(folder.string()));
    const QString date = QLocale().toString(QDate(2005, 11, 3), QLocale::ShortFormat) + " " +
                         QLocale().toString(QTime(14, 25), QLocale::ShortFormat);
    // The second file shows its surname alone and an empty date, as its date cannot be read.
    EXPECT_EQ(listed(), QStringList({"a.ecg|Ana Pérez|" + date, "b.ecg|Solo|"}));
    // The four refused are c, d, e and f.
    EXPECT_EQ(form->refusedCount, 4);
    EXPECT_TRUE(form->labelRefused->text().contains("4"));
    for (const QString& row : listed())
        EXPECT_FALSE(row.contains("SECRETO"));
}

// Only the folder's regular files are read: a FIFO named like a recording
// (or a link to one) is never opened, and a link that leads out of the
// folder is not listed, while a link to a recording of the folder is.
TEST_F(ImportOlderRecordings, ListsOnlyTheFoldersRegularFiles)
{
    const std::string header = "<ergoFile><patient><name>Ana</name></patient></ergoFile>";
    // In the folder: a.ecg, out.ecg linking outside, in.ecg linking to a.ecg, the FIFO pipe.ecg
    // and tube.ecg linking to it.
    writeHeader("a.ecg", header);
    ScratchEnvironment::writeFile(holder.env.root() / "outside.ecg", header);
    fs::create_symlink(holder.env.root() / "outside.ecg", folder / "out.ecg");
    fs::create_symlink("a.ecg", folder / "in.ecg");
    ASSERT_EQ(::mkfifo((folder / "pipe.ecg").c_str(), 0600), 0);
    fs::create_symlink("pipe.ecg", folder / "tube.ecg");

    // Should the listing open the FIFO, a writer lets it go on, and says so.
    std::atomic<bool> done{false};
    std::atomic<bool> opened{false};
    // Tries a non-blocking write open about every 5 ms, up to 2000 times, until done; it succeeds
    // only while a reader has the FIFO open.
    std::thread guard([&] {
        for (int i = 0; i < 2000 && !done; ++i) {
            const int fd = ::open((folder / "pipe.ecg").c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) {  // only with a reader waiting
                opened = true;
                ::close(fd);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    form->show();
    form->listFolder(QString::fromStdString(folder.string()));
    // done is atomic, so the guard sees it without a lock and stops at its next try.
    done = true;
    guard.join();
    EXPECT_FALSE(opened);
    EXPECT_EQ(listed(), QStringList({"a.ecg|Ana|", "in.ecg|Ana|"}));
    // Refused are out.ecg, pipe.ecg and tube.ecg.
    EXPECT_EQ(form->refusedCount, 3);
    const fs::path pictures = fs::path(ECG_BINARY_DIR) / "dialogs-pictures";
    fs::create_directories(pictures);
    EXPECT_TRUE(form->grab().save(QString::fromStdString((pictures / "import-hostile-folder.png").string())));
}

TEST_F(ImportOlderRecordings, ImportsSelectedRecordingsAndCountsFailures)
{
    const std::string header = "<ergoFile><patient><name>Ana</name><surname>Paz</surname></patient></ergoFile>";
    olderRecording("rec1", 700);
    // A name with pattern characters: only its own files are taken, never
    // those of rec1, which "r*" or "rec?" would match as a pattern.
    writeHeader("r*.ecg", header);
    writeHeader("rec?.ecg", header);
    ASSERT_TRUE(studyIds().empty());

    // Replaces the folder dialog, so the search button uses the import folder directly.
    form->chooseFolder = [&](QWidget*, const QString&) { return QString::fromStdString(folder.string()); };
    form->show();
    QTest::mouseClick(form->btSearch, Qt::LeftButton);
    ASSERT_EQ(form->fileList->topLevelItemCount(), 3);
    select("r*.ecg");
    select("rec?.ecg");
    QTest::mouseClick(form->btImport, Qt::LeftButton);
    EXPECT_TRUE(studyIds().empty());
    // One error message per failed file, then the summary.
    ASSERT_EQ(answerer.messages.size(), 3);
    EXPECT_TRUE(answerer.messages[0].startsWith("Error al cargar estudio de archivo: "));
    EXPECT_EQ(answerer.messages[2], "Estudios importados: 0. Estudios no importados: 2.");

    // The earlier import cleared the selection, so the files are selected again.
    select("r*.ecg");
    select("rec1.ecg");
    QTest::mouseClick(form->btImport, Qt::LeftButton);
    ASSERT_EQ(studyIds().size(), 1u) << answerer.messages.join("\n").toStdString();
    EXPECT_EQ(shapeOf(*studyIds().begin()).samples, 700);
    EXPECT_EQ(answerer.messages.last(), "Estudios importados: 1. Estudios no importados: 1.");
    EXPECT_TRUE(form->fileList->selectedItems().isEmpty());

    // The folder is remembered for the next showing.
    form->hide();
    // A new form shows the remembered folder and lists its three files again.
    TFormImport again(nullptr, holder.db.get());
    again.show();
    EXPECT_EQ(again.labelImportDir->text().toStdString(), folder.string());
    EXPECT_EQ(again.fileList->topLevelItemCount(), 3);
}

} // namespace
