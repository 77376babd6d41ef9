/*
 * Tests the colour-group configuration dialog against a study database in a scratch folder. Each
 * test first writes a synthetic recording through the database and copies its three files into the
 * folder the dialog reads its preview from. It then builds the dialog on that folder and tells the
 * modal answerer to leave the dialog alone, so only the message boxes it opens are answered and
 * recorded. The tests cover choosing a colour and storing the shown group, reopening after another
 * process changed the stored groups, copying and renaming groups, screenshots in two languages,
 * and the recording shipped with the program.
 */
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <set>
#include <vector>

#include "../study/ChildProcess.h"
#include "DialogTestSupport.h"
#include "dialogs/CatalogueTranslator.h"
#include "platform/MessageCatalogue.h"
#include "dialogs/TFormColorCodeConfig.h"
#include "displays/LinearEcgDisplay.h"
#include "signal/TBeat.h"
#include "study/ColorGroups.h"
#include "study/FixedText.h"
#include "study/TErgoStudy.h"
#include "analysis/TBeatClass.h"
#include "study/TRawFileBeatClassification.h"
#include "study/TRawFileBeatList.h"
#include "study/TRawFileSignal.h"
#include "support/ProgramLanguageGuard.h"

namespace {

namespace fs = std::filesystem;

class ColorGroupsDialog : public ::testing::Test {
protected:
    void SetUp() override
    {
        ensureApplication();
        makeDemoRecording();
        dialog = std::make_unique<TFormColorCodeConfig>(nullptr, holder.db.get(),
                                                        QString::fromStdString(holder.env.root().string()));
        // Ignored, the dialog is never handed to a dialog handler, but the message boxes it opens
        // are still answered and their texts collected.
        answerer.ignore(dialog.get());
    }

    // A demonstration recording: 13 leads at 250 Hz with a beat every 0.8 s,
    // written by the database and copied where the dialog looks for it.
    void makeDemoRecording()
    {
        TErgoDatabase::StudyData data;
        // Study fields are set as text; a resolution of 12 bits and gains of -15 to 15 give the
        // scale used for the samples below.
        setField(data.ECGSamplingRate, "250");
        setField(data.ECGChannels, "13");
        setField(data.ECGResolution, "12");
        setField(data.ECGGainMin, "-15.00");
        setField(data.ECGGainMax, "15.00");
        TErgoStudy* study = holder.db->createStudy(data);
        // Six seconds at 250 Hz gives 1500 frames.
        const int frames = 250 * 6;
        std::vector<std::int16_t> samples;
        for (int i = 0; i < frames; ++i) {
            // t is the time within the 0.8 s beat period, so the waveform repeats every 200
            // frames.
            const double t = std::fmod(i / 250.0, 0.8);
            auto bump = [&](double at, double width, double mv) {
                return mv * std::exp(-0.5 * std::pow((t - at) / width, 2));
            };
            // The sum of five Gaussian bumps, in millivolts; the tallest (1.2 mV, 8 ms wide) sits
            // at 0.29 s, which is where the beat times below start.
            const double mv = bump(0.15, 0.02, 0.15) - bump(0.27, 0.006, 0.15) + bump(0.29, 0.008, 1.2) -
                              bump(0.31, 0.008, 0.3) + bump(0.5, 0.04, 0.3);
            // Every frame writes the same value to all 13 channels in turn, scaled as 4096 levels
            // over 30 mV: 1.2 mV becomes lround(163.84) = 164.
            for (int c = 0; c < 13; ++c)
                samples.push_back(static_cast<std::int16_t>(std::lround(mv * 4096 / 30.0)));
        }
        // The length is passed in bytes, two per sample: 1500 × 13 = 19500 samples, or 39000
        // bytes.
        study->getSignal()->appendData(samples.data(), static_cast<int>(samples.size() * 2));
        // Beats fall at 0.29 s, 1.09 s and so on up to 5.89 s, which makes eight beats.
        for (double at = 0.29; at < 6.0; at += 0.8) {
            TBeat b(0, study->getSignal());
            b.time = at;
            b.duration = 0.1;
            study->getBeatList()->addBeat(b);
        }
        study->setStatus(PROCESSED_STUDY);
        holder.db->saveStudy(study);
        // The id is read before closeStudy, because the study pointer is not used after the study
        // is closed.
        const int id = study->getId();
        holder.db->closeStudy(study);
        const fs::path demo = holder.env.root() / "DemoColores";
        fs::create_directories(demo);
        // The study's signal, beat and class files are copied under the demoColores names that the
        // dialog's preview opens.
        for (const char* ext : {"ecg", "beats", "class"})
            fs::copy_file(holder.db->studyFile(id, ext).path(), demo / (std::string("demoColores.") + ext));
    }

    // Declared before dialog, the holder is destroyed after it, so the database the dialog points
    // to outlives the dialog.
    DatabaseHolder holder;
    std::unique_ptr<TFormColorCodeConfig> dialog;
    ModalAnswerer answerer;
};

TEST_F(ColorGroupsDialog, ChangesAMonitorColourAndSavesTheShownGroup)
{
    // A stored group name that matches no group makes the dialog fall back to the first entry.
    holder.db->setConfigString("colorGroup/name", "no such group");
    dialog->show();
    ASSERT_GT(dialog->cbGroupName->count(), 1);
    EXPECT_EQ(dialog->cbGroupName->currentIndex(), 0) << "an unknown name shows the first group";
    EXPECT_FALSE(dialog->PageControl1->isTabVisible(3));
    ASSERT_GT(dialog->listColorsMonitor->count(), 0);

    const std::string group = dialog->cbGroupName->currentText().toStdString();
    // The group's stored Background colour, as the text of an integer, for comparison with the
    // colour the picker is opened on.
    const std::string before = ColorGroups::listValue(holder.db->findColorGroup(group)->colorMonitor, "Background");
    dialog->PageControl1->setCurrentIndex(0);
    for (int i = 0; i < dialog->listColorsMonitor->count(); ++i)
        if (dialog->listColorsMonitor->item(i)->text() == "Background")
            dialog->listColorsMonitor->setCurrentRow(i);
    QColor started;
    // chooseColor replaces the colour picker: it records the colour the picker was opened with and
    // answers a fixed one.
    dialog->chooseColor = [&](QWidget*, const QColor& start) {
        started = start;
        return QColor(10, 20, 30);
    };
    QTest::mouseClick(dialog->btChangeColor, Qt::LeftButton);
    // The picker opens on the stored colour; fromQColor turns it back into the same integer.
    EXPECT_EQ(TFormColorCodeConfig::fromQColor(started), std::stoi(before));
    // The change reaches the database's group at once, before Apply, packed as red | green << 8 |
    // blue << 16: 10 + 5120 + 1966080 = 1971210.
    EXPECT_EQ(ColorGroups::listValue(holder.db->findColorGroup(group)->colorMonitor, "Background"),
              std::to_string(10 | 20 << 8 | 30 << 16));

    // Apply stores the name of the shown group under colorGroup/name.
    QTest::mouseClick(dialog->btApply, Qt::LeftButton);
    std::string saved;
    holder.db->getConfigString("colorGroup/name", saved);
    EXPECT_EQ(saved, group);
    // reopen reads the groups back from the file, so this proves the colour was saved and not only
    // held in memory.
    holder.reopen();
    EXPECT_EQ(ColorGroups::listValue(holder.db->findColorGroup(group)->colorMonitor, "Background"),
              std::to_string(10 | 20 << 8 | 30 << 16));
}

// Another process adds a group and changes a colour after the dialog was
// closed: the dialog opened again lists the group, and the colour is the
// stored one.
TEST_F(ColorGroupsDialog, OpensOnTheGroupsAsAnotherProcessStoredThem)
{
    dialog->show();
    ASSERT_GT(dialog->cbGroupName->count(), 0);
    // The first group's name is taken, and the dialog closed, before the other process writes.
    const std::string first = dialog->cbGroupName->itemText(0).toStdString();
    dialog->reject();

    // The child runs in another process with its own database on the same folder: it copies the
    // first group under a new name, changes the first group's background, saves, and answers
    // "done".
    Child other([this, first] {
        TVclErgoDatabase base(holder.folder().string());
        base.copyColorGroup(first, "Grupo de guardia");
        ColorGroups::setListValue(base.findColorGroup(first)->colorMonitor, "Background", "123");
        base.saveColorGroups();
        return std::string("done");
    });
    other.start();
    // Waiting for the answer ensures the child has saved before the dialog is shown again.
    ASSERT_EQ(other.answer(), "done");
    other.end();

    // Shown again, the dialog must reflect the stored groups: the new name is listed, and this
    // process's database holds the stored colour "123".
    dialog->show();
    EXPECT_GE(dialog->cbGroupName->findText("Grupo de guardia"), 0);
    ASSERT_NE(holder.db->findColorGroup(first), nullptr);
    EXPECT_EQ(ColorGroups::listValue(holder.db->findColorGroup(first)->colorMonitor, "Background"), "123");
}

TEST_F(ColorGroupsDialog, CopyRefusesEmptyAndDuplicateNamesThenSelectsTheNewGroup)
{
    dialog->show();
    const QString first = dialog->cbGroupName->currentText();
    // Any other existing name: index 1 when the current entry is the first, otherwise index 0.
    const QString second = dialog->cbGroupName->itemText(dialog->cbGroupName->currentIndex() == 0 ? 1 : 0);
    const int count = dialog->cbGroupName->count();
    // Add enters editing: the list's OK button appears and the dialog's OK is disabled until
    // editing ends.
    dialog->sbColorListAdd->click();
    ASSERT_TRUE(dialog->sbColorListOk->isVisible());
    EXPECT_FALSE(dialog->btOK->isEnabled());
    // Confirming with no name gives the first message; confirming with an existing group's name
    // gives the second.
    dialog->sbColorListOk->click();
    dialog->cbGroupName->lineEdit()->setText(second);
    dialog->sbColorListOk->click();
    ASSERT_EQ(answerer.messages.size(), 2);
    EXPECT_EQ(answerer.messages[0], "Debe ingresar un nombre para la configuración de colores.");
    EXPECT_TRUE(answerer.messages[1].startsWith("Ya existe una configuración de colores"));
    // Neither refused attempt added an entry.
    EXPECT_EQ(dialog->cbGroupName->count(), count);

    dialog->cbGroupName->lineEdit()->setText("Mi grupo");
    dialog->sbColorListOk->click();
    EXPECT_EQ(dialog->cbGroupName->count(), count + 1);
    EXPECT_EQ(dialog->cbGroupName->currentText(), "Mi grupo");
    EXPECT_FALSE(dialog->sbColorListOk->isVisible());
    EXPECT_TRUE(dialog->btOK->isEnabled());
    ASSERT_NE(holder.db->findColorGroup("Mi grupo"), nullptr);
    // A new group starts as a copy of the group shown when Add was pressed.
    EXPECT_EQ(holder.db->findColorGroup("Mi grupo")->colorMonitor, holder.db->findColorGroup(first.toStdString())->colorMonitor);

    // Renaming to another group's name is refused too.
    dialog->sbColorListEdit->click();
    dialog->cbGroupName->lineEdit()->setText(first);
    dialog->sbColorListOk->click();
    // The third message is the refused rename; Cancel then leaves the new group's name shown.
    EXPECT_EQ(answerer.messages.size(), 3);
    dialog->sbColorListCl->click();
    EXPECT_EQ(dialog->cbGroupName->currentText(), "Mi grupo");
}

TEST_F(ColorGroupsDialog, ScreenshotWithPreview)
{
    dialog->show();
    dialog->cbGroupName->setCurrentIndex(0);
    // Processing events lets the dialog and its preview draw before the grab.
    QApplication::processEvents();
    const QString file = QString::fromUtf8(ECG_BINARY_DIR "/colour_groups_dialog.png");
    ASSERT_TRUE(dialog->grab().save(file));
    // The preview display has a signal, so the demonstration recording copied in SetUp was found
    // and opened.
    ASSERT_NE(dialog->ecgDisplay->getSignal(), nullptr) << "the demonstration recording was opened";

    // Grown, the previews show their recording drawn for the new size.
    dialog->resize(dialog->size() + QSize(300, 200));
    // Events are processed so the grown layout and the preview's redraw happen before the grab.
    QApplication::processEvents();
    ASSERT_TRUE(dialog->grab().save(QString::fromUtf8(ECG_BINARY_DIR "/colour_groups_dialog_grown.png")));
    const QImage shown = dialog->ecgDisplay->getBitmap();
    // After growing, the preview's bitmap is as wide as the widget.
    EXPECT_EQ(shown.width(), dialog->ecgDisplay->width());
    // Redrawing must give an identical bitmap; a bitmap still drawn for the old size would differ
    // from a fresh one.
    dialog->ecgDisplay->updateGraphic();
    EXPECT_TRUE(shown == dialog->ecgDisplay->getBitmap()) << "the preview kept a picture of its old size";

    // The same window made in English.
    ProgramLanguageGuard language;
    // The translator is installed and the catalogue pointed at the build's locale folder before
    // English is chosen.
    CatalogueTranslator::install();
    MessageCatalogue::instance().setLocaleFolder(ECG_BINARY_DIR "/locale");
    CatalogueTranslator::setProgramLanguage("en");
    // A new dialog is built after the switch, so its texts are in English.
    TFormColorCodeConfig english(nullptr, holder.db.get(), QString::fromStdString(holder.env.root().string()));
    answerer.ignore(&english);
    english.show();
    QApplication::processEvents();
    EXPECT_EQ(english.btApply->text(), "Apply");
    // The colour settings' names are the colour table's keys, shown translated.
    ASSERT_GT(english.listColorsMonitor->count(), 3);
    // Item 3 is a colour table key shown through the catalogue.
    EXPECT_EQ(english.listColorsMonitor->item(3)->text(), "Weak signal");
    EXPECT_TRUE(english.grab().save(QString::fromUtf8(ECG_BINARY_DIR "/colour_groups_dialog_en.png")));
}

TEST_F(ColorGroupsDialog, TheShippedDemonstrationIsARealRecordingWithBeatsOfSeveralClasses)
{
    // A copy: opening the class file writes it back.
    const fs::path shippedFolder = holder.env.root() / "shipped";
    fs::create_directories(shippedFolder / "DemoColores");
    for (const char* ext : {"ecg", "beats", "class"})
        fs::copy_file(fs::path(ECG_SOURCE_DIR "/resources/DemoColores") / (std::string("demoColores.") + ext),
                      shippedFolder / "DemoColores" / (std::string("demoColores.") + ext));
    const std::string base = (shippedFolder / "DemoColores" / "demoColores").string();
    // The shipped files are opened with the description that the dialog itself gives of the
    // demonstration recording.
    TErgoDatabase::StudyData data = TFormColorCodeConfig::demoRecordData();
    std::unique_ptr<TRawFileSignal<short>> signal(holder.db->openStudySignal(base + ".ecg", data));
    std::unique_ptr<TRawFileBeatList> beats(holder.db->openStudyBeatList(signal.get(), base + ".beats"));
    std::unique_ptr<TRawFileBeatClassification> classes(
        holder.db->openStudyClassification(signal.get(), beats.get(), base + ".class"));
    // The shipped signal lasts about 30 seconds.
    EXPECT_NEAR(signal->getDuration(), 30.0, 0.1);
    // The three seconds the previews show hold normal and ventricular beats.
    int shown = 0;
    TBeat beat;
    // Only beats that getBeat returns and that start before 3 s are counted.
    for (int i = 0; i < beats->getCount(); ++i)
        if (beats->getBeat(i, beat) && beat.getTime() < 3.0)
            ++shown;
    EXPECT_GE(shown, 3);
    EXPECT_GE(beats->getCount(), 25);
    std::set<int> types;
    // The classes are walked with getFirstClass and getNextClass; a type is kept only when its
    // class holds at least one beat.
    for (TBeatClass* c = classes->getFirstClass(); c; c = classes->getNextClass())
        if (c->getBeatCount() > 0)
            types.insert(c->getType());
    EXPECT_TRUE(types.count(TBeatClassification::typeNormal));
    EXPECT_TRUE(types.count(TBeatClassification::typeVentricular));

    // The dialog as the program opens it from its folder, in Spanish.
    ProgramLanguageGuard language;
    CatalogueTranslator::install();
    MessageCatalogue::instance().setLocaleFolder(ECG_BINARY_DIR "/locale");
    CatalogueTranslator::setProgramLanguage("es");
    // Built on the copied folder, the dialog opens the shipped recording rather than the one SetUp
    // wrote.
    TFormColorCodeConfig shipped(nullptr, holder.db.get(), QString::fromStdString(shippedFolder.string()));
    answerer.ignore(&shipped);
    shipped.show();
    QApplication::processEvents();
    ASSERT_NE(shipped.ecgDisplay->getSignal(), nullptr);
    ASSERT_GT(shipped.listColorsMonitor->count(), 3);
    // The Spanish names of the first and fourth colour settings.
    EXPECT_EQ(shipped.listColorsMonitor->item(0)->text(), QString::fromUtf8("Señal"));
    EXPECT_EQ(shipped.listColorsMonitor->item(3)->text(), QString::fromUtf8("Señal débil"));
    EXPECT_TRUE(shipped.grab().save(QString::fromUtf8(ECG_BINARY_DIR "/colour_groups_dialog_demo.png")));
}

} // namespace
