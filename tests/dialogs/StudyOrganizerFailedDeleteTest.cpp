// The study organizer deletes a study one of whose files cannot go (it is
// immutable): the operator is told which file stayed and why, in the
// program's language, and the study stays listed and opens whole.
#include <gtest/gtest.h>

#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

#include <cstdint>
#include <filesystem>
#include <vector>

#include "DialogTestSupport.h"
#include "dialogs/CatalogueTranslator.h"
#include "dialogs/TFormOpenStudy.h"
#include "dialogs/TFormStudyOrganizer.h"
#include "platform/MessageCatalogue.h"
#include "study/FixedText.h"
#include "study/StudyHandle.h"
#include "study/TErgoStudy.h"
#include "study/TRawFileSignal.h"
#include "support/FileAttribute.h"
#include "support/ProgramLanguageGuard.h"

namespace {

using StudyData = TErgoDatabase::StudyData;

// Frames per channel written into the study; the same count is what the signal must still hold
// after the failed delete.
constexpr int frames = 400;

// Creates a study with no patient record through createStudy, which is relied on to fill data.id.
// It writes 13 × 400 samples (10400 bytes), marks the study processed, saves and closes it, and
// returns the id.
int recordedStudy(TVclErgoDatabase& base)
{
    StudyData data;
    setField(data.studyDateTime, "20261214081500");
    setField(data.ECGSampleFormat, "signed short");
    setField(data.ECGSamplingRate, "800");
    setField(data.ECGChannels, "13");
    setField(data.protocolType, "ECG");
    TErgoStudy* study = base.createStudy(data);
    std::vector<std::int16_t> samples(13 * frames, 9);
    study->getSignal()->appendData(samples.data(), static_cast<int>(samples.size() * 2));
    study->setStatus(PROCESSED_STUDY);
    base.saveStudy(study);
    base.closeStudy(study);
    return data.id;
}

} // namespace

TEST(StudyOrganizerFailedDelete, SaysWhichFileStayedAndWhyAndKeepsTheStudyWhole)
{
    ensureApplication();
    struct Case {
        const char* language;
        const char* refusal;
        const char* reason;
    };
    // The reason in the program's language too.
    for (const Case& c : {Case{"en", "Could not delete the file '%1': ", "the operation is not permitted."},
                          Case{"es", "No se pudo eliminar el archivo '%1': ", "la operación no está permitida."}}) {
        // Tags any failure in the iteration with its language.
        SCOPED_TRACE(c.language);
        ProgramLanguageGuard language;
        CatalogueTranslator::install();
        MessageCatalogue::instance().setLocaleFolder(ECG_BINARY_DIR "/locale");
        CatalogueTranslator::setProgramLanguage(c.language);
        // Each language gets its own holder, so the second pass starts from a folder with one new
        // study.
        DatabaseHolder holder;
        // GTEST_SKIP leaves the whole test, so if the flag cannot be set, neither language is
        // checked.
        if (const std::string why = FileAttribute::refusal(holder.folder()); !why.empty())
            GTEST_SKIP() << why;
        const int id = recordedStudy(*holder.db);
        TFormOpenStudy openStudy(nullptr, holder.db.get());
        TFormStudyOrganizer organizer(nullptr, holder.db.get(), &openStudy);
        ModalAnswerer answerer;
        answerer.ignore(&openStudy);
        answerer.ignore(&organizer);
        const std::filesystem::path events = holder.folder() / StudyHandle::fileName(id, "events");
        {
            // The attribute object lives only for the block around the delete click; the checks
            // after it run once it is gone.
            const FileAttribute immutable(events, FS_IMMUTABLE_FL);
            ASSERT_EQ(immutable.error, 0);
            organizer.show();
            ASSERT_EQ(organizer.listStudies->topLevelItemCount(), 1);
            organizer.listStudies->topLevelItem(0)->setSelected(true);
            // Queued "Yes" answers the organizer's confirmation before the delete runs.
            answerer.answers.push_back(QMessageBox::Yes);
            QTest::mouseClick(organizer.btDelete, Qt::LeftButton);
        }
        ASSERT_EQ(answerer.messages.size(), 2) << answerer.messages.join(" | ").toStdString();
        const QString said = answerer.messages.last();
        // The file path fills %1 and the reason follows, for example "Could not delete the file
        // '<folder>/<events file>': the operation is not permitted."
        const QString refusal = QString::fromUtf8(c.refusal).arg(QString::fromStdString(events.string())) +
                                QString::fromUtf8(c.reason);
        EXPECT_TRUE(said.contains(refusal)) << said.toStdString();
        EXPECT_EQ(organizer.listStudies->topLevelItemCount(), 1);
        TErgoStudy* study = holder.db->openStudy(id);
        ASSERT_NE(study, nullptr);
        // The full 400 frames must still be readable, so the study's files were left whole.
        EXPECT_EQ(study->getSignal()->getSampleCount(), frames);
        holder.db->closeStudy(study);
        // The organizer is closed before its objects go out of scope at the end of the pass.
        organizer.close();
    }
}
