/*
 * Runs each failing archive operation of the study organizer once per program language ("es", then
 * "en") and checks the message word for word. SetUp stores one study of patient "Sosa Ana" with a
 * signal, then chooses the language and shows an organizer whose modal boxes go to the
 * ModalAnswerer. The test calls told() three times: a file that is not a zip, a zip with no study,
 * and a save into a folder that does not exist. Each call must produce exactly one message, saved
 * as a picture. At the end, no folder has been made and the database holds the same studies.
 */
#include <gtest/gtest.h>

#include <QFileDialog>
#include <QTest>
#include <QTreeWidget>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "DialogTestSupport.h"
#include "MessagePicture.h"
#include "dialogs/CatalogueTranslator.h"
#include "dialogs/TFormStudyOrganizer.h"
#include "study/FixedText.h"
#include "study/TErgoStudy.h"
#include "study/TRawFileSignal.h"
#include "support/ProgramLanguageGuard.h"
#include "support/UserLocale.h"

namespace {

namespace fs = std::filesystem;

// The organizer of a Spanish or an English program, started under LC_ALL=C:
// an archive that cannot be recovered or saved is told in the program's
// language, naming the file and what to do, over the organizer as the user
// sees it; the studies stay as they were.
class OrganizerArchiveErrors : public ::testing::TestWithParam<const char*> {
protected:
    // Order matters here: the study is saved first, then the catalogues and language are set, and
    // only then is the organizer built and shown over that state.
    void SetUp() override
    {
        ensureApplication();
        TErgoDatabase::PatientData patient;
        setField(patient.name, "Ana");
        setField(patient.surname, "Sosa");
        // addPatient is relied on to fill patient.id, which the study record below points to.
        holder.db->addPatient(patient);
        TErgoDatabase::StudyData data;
        data.patientId = patient.id;
        setField(data.studyDateTime, "20261214081500");
        setField(data.ECGSampleFormat, "signed short");
        setField(data.ECGSamplingRate, "800");
        setField(data.ECGChannels, "13");
        setField(data.ECGResolution, "12");
        setField(data.protocolType, "TREADMILL");
        TErgoStudy* study = holder.db->createStudy(data);
        // 13 channels of 400 frames, all with the value 7; appendData is given bytes, so 5200
        // samples × 2 = 10400.
        const std::vector<std::int16_t> samples(13 * 400, 7);
        study->getSignal()->appendData(samples.data(), static_cast<int>(samples.size() * 2));
        holder.db->saveStudy(study);
        holder.db->closeStudy(study);

        // The catalogues are read from the build's locale folder, and GetParam() picks "es" or
        // "en" before any organizer text is made.
        CatalogueTranslator::install();
        MessageCatalogue::instance().setLocaleFolder(ECG_BINARY_DIR "/locale");
        CatalogueTranslator::setProgramLanguage(GetParam());
        organizer = std::make_unique<TFormStudyOrganizer>(nullptr, holder.db.get());
        organizer->show();
        answerer.ignore(organizer.get());
    }

    // Every file named in a test lies under the scratch root, so the expected messages can spell
    // out the full path.
    std::string path(const std::string& name) const { return (holder.env.root() / name).string(); }

    // Walks the database's study list from first to next, so the ids can be compared before and
    // after the failed operations.
    std::set<int> studyIds()
    {
        std::set<int> ids;
        TErgoDatabase::StudyData record;
        for (bool more = holder.db->getFirstStudy(record); more; more = holder.db->getNextStudy(record))
            ids.insert(record.id);
        return ids;
    }

    // Clicks the button, the file dialog answered with the file; what the
    // message box said, drawn over the organizer into a picture.
    std::string told(QAbstractButton* button, const std::string& file, const std::string& picture)
    {
        // The handler is queued before the click and answers the file dialog the button opens; the
        // ASSERT_NE inside the lambda ends only the handler.
        answerer.dialogHandlers.push_back([file](QDialog* dialog) {
            auto* files = qobject_cast<QFileDialog*>(dialog);
            ASSERT_NE(files, nullptr);
            files->selectFile(QString::fromStdString(file));
            dialog->accept();
        });
        // Requires exactly one new message; otherwise it returns an empty string, so the caller's
        // EXPECT_EQ fails as well.
        const qsizetype before = answerer.messages.size();
        QTest::mouseClick(button, Qt::LeftButton);
        if (answerer.messages.size() != before + 1) {
            ADD_FAILURE() << "no message, or more than one";
            return {};
        }
        const QString message = answerer.messages.last();
        // Picture names combine step and language, for example
        // "organizer-archive-no-study-es.png".
        EXPECT_TRUE(saveMessageOver(organizer.get(), message,
                                    "organizer-archive-" + picture + "-" + GetParam() + ".png"));
        return message.toStdString();
    }

    // Members are built in the order declared, so the "C" locale is set before the language guard,
    // database and organizer exist, and it is torn down after them.
    UserLocale environment{"C"};
    ProgramLanguageGuard language;
    DatabaseHolder holder;
    std::unique_ptr<TFormStudyOrganizer> organizer;
    ModalAnswerer answerer;
};

TEST_P(OrganizerArchiveErrors, AreToldInTheProgramLanguage)
{
    const bool spanish = std::string(GetParam()) == "es";
    const std::set<int> ids = studyIds();

    ScratchEnvironment::writeFile(path("notes.zip"), "Notas del paciente");
    EXPECT_EQ(told(organizer->btArchiveLoad, path("notes.zip"), "no-archive"),
              spanish ? "Error al cargar estudio de archivo: No se puede recuperar ningún estudio del archivo '" +
                            path("notes.zip") +
                            "': no es un archivo zip, o está cortado. Elija un archivo guardado con «Guardar en "
                            "archivo...» del organizador de estudios o, si lo es, cópielo otra vez entero desde "
                            "donde se guardó."
                      : "Error loading study from file: No study can be recovered from the archive '" +
                            path("notes.zip") +
                            "': it is not a zip archive, or it is cut short. Choose an archive saved with “Save to "
                            "archive...” in the study organizer or, if it is one, copy it again whole from where it "
                            "was saved.");

    // A whole zip archive that lists no study.
    ScratchEnvironment::writeFile(path("other.zip"), std::string("PK\x05\x06", 4) + std::string(18, '\0'));
    // The file written above is 4 + 18 = 22 bytes long.
    EXPECT_EQ(told(organizer->btArchiveLoad, path("other.zip"), "no-study"),
              spanish ? "El archivo " + path("other.zip") +
                            " no contiene ningún estudio. Elija un archivo guardado con «Guardar en archivo...» del "
                            "organizador de estudios."
                      : "The archive " + path("other.zip") +
                            " holds no study. Choose an archive saved with “Save to archive...” in the study "
                            "organizer.");

    // Selecting every row puts the one stored study into the save, so the failure comes from the
    // folder and not from an empty selection.
    organizer->listStudies->setFocus();
    organizer->listStudies->selectAll();
    const std::string missing = path("no-folder");
    EXPECT_EQ(told(organizer->btArchiveSave, missing + "/x.zip", "missing-folder"),
              spanish ? "Error al guardar estudio en archivo: No se pudo guardar el archivo '" + missing +
                            "/x.zip': no se pudo abrir la carpeta '" + missing +
                            "' (no existe). Elija una carpeta que exista y en la que pueda escribir, y vuelva a "
                            "intentarlo."
                      : "Error saving study to file: The archive '" + missing +
                            "/x.zip' could not be saved: the folder '" + missing +
                            "' could not be opened (it does not exist). Choose a folder that exists and that you can "
                            "write to, and try again.");
    // The failed save must not create the missing folder, and neither failed load may add or drop
    // a study.
    EXPECT_FALSE(fs::exists(missing));
    EXPECT_EQ(studyIds(), ids);
}

// Each test name carries the "Languages" prefix and the index of its value: 0 for "es", 1 for
// "en".
INSTANTIATE_TEST_SUITE_P(Languages, OrganizerArchiveErrors, ::testing::Values("es", "en"));

} // namespace
