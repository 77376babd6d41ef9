/*
 * Exercises the open-study dialog over a real study database in a scratch environment. It covers
 * search filtering, sorting by header clicks, refusing a study that is already open, and
 * rebuilding a damaged study index. The fixture stores five studies, one whose patient was deleted
 * and one with letters in its date. It keeps their ids in creation order and builds the dialog on
 * that database; tests read the list back through the id in column 0. A global test environment
 * creates one QApplication for the whole run and deletes it at the end.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QHeaderView>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "../support/ScratchEnvironment.h"
#include "analysis/TBeatClassification.h"
#include "dialogs/TFormOpenStudy.h"
#include "study/FixedText.h"
#include "study/TErgoStudy.h"
#include "study/TVclErgoDatabase.h"

namespace {

void ensureApplication()
{
    // Only one QApplication is ever made; later calls return at once.
    if (QApplication::instance())
        return;
    // The offscreen platform is chosen only when none is set, so the tests can run without a
    // display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // argc and argv are static because QApplication keeps referring to them while it lives.
    static int argc = 1;
    static char name[] = "test_dialogs";
    static char* argv[] = {name, nullptr};
    new QApplication(argc, argv);
}

class OpenStudyApplication : public ::testing::Environment {
public:
    void SetUp() override { ensureApplication(); }
    // Deletes the QApplication made by ensureApplication once all tests have run.
    void TearDown() override { delete QApplication::instance(); }
};
[[maybe_unused]] ::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new OpenStudyApplication);

// Answers the message boxes that come up while it lives, keeping their texts.
class MessageBoxAnswerer {
public:
    MessageBoxAnswerer()
    {
        // Polls every 5 ms, so a box shown from a nested event loop, such as during a button
        // click, is recorded and accepted while the click is still running.
        QObject::connect(&timer, &QTimer::timeout, [this] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                texts.push_back(box->text());
                box->accept();
            }
        });
        timer.start(5);
    }
    std::vector<QString> texts;

private:
    // Owned by the answerer, so the polling ends when the answerer goes out of scope.
    QTimer timer;
};

struct StoredStudy {
    const char* name;     // nullptr: no patient record
    const char* surname;
    const char* date;
    int status;
};

// A database folder with five studies, in a scratch environment.
class OpenStudyDialogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ensureApplication();
        // Creating studies makes classifications, which need the labels.
        try {
            // A throw is taken to mean the labels are unset; only then are the five labels set.
            TBeatClassification::getBasicTypeLabel(0);
        } catch (const std::exception&) {
            const char* labels[] = {"Normal", "Ventricular", "Fusión", "Supra ventricular", "Indeterminado"};
            for (int code = 0; code < 5; ++code)
                TBeatClassification::setBasicTypeLabel(code, labels[code]);
        }
        std::filesystem::create_directories(folder());
        openDatabase();
        // Núñez and Ana share a date, Luis's date has letters in it, and the last study has no
        // patient. The sort and search tests rely on all three.
        const StoredStudy studies[] = {
            {"José", "Núñez", "20261210090000", 2},
            {"Maria", "Conceição", "20261212100000", 1},
            {"Ana", "Pérez", "20261210090000", 2},
            {"Luis", "PEREZ", "2026xx10090000", 2},
            {nullptr, nullptr, "20261211080000", 0},
        };
        for (const StoredStudy& s : studies) {
            TErgoDatabase::StudyData data;
            // Every study gets the same recording fields and differs only in date and status.
            setField(data.studyDateTime, s.date);
            setField(data.ECGSamplingRate, "800");
            setField(data.ECGChannels, "13");
            setField(data.ECGResolution, "12");
            setField(data.ECGGainMin, "-9.09");
            setField(data.ECGGainMax, "9.09");
            setField(data.protocolType, "ECG");
            data.status = s.status;
            if (s.name) {
                TErgoDatabase::PatientData patient;
                setField(patient.name, s.name);
                setField(patient.surname, s.surname);
                db->addPatient(patient);
            } else {
                // Its patient id names no patient.
                TErgoDatabase::PatientData other;
                db->addPatient(other);
                db->deletePatient(other.id);
            }
            // Each study is closed straight after creation, so none is open while the dialog runs
            // unless a test opens one.
            TErgoStudy* study = db->createStudy(data);
            ids.push_back(study->getId());
            db->closeStudy(study);
        }
        dialog = std::make_unique<TFormOpenStudy>(nullptr, db.get());
    }

    void TearDown() override
    {
        dialog.reset();
        // The global ergoDatabase is cleared only if it points at this fixture's database, which
        // is destroyed with the fixture.
        if (ergoDatabase == db.get())
            ergoDatabase = nullptr;
    }

    void openDatabase()
    {
        // The dialog, built over the database, is destroyed first, and the old database is closed
        // before a new one opens.
        dialog.reset();
        db.reset();
        db = std::make_unique<TVclErgoDatabase>();
    }

    // The database folder under the scratch data home; the damaged-index test writes into it
    // directly.
    std::filesystem::path folder() const { return env.dataHome() / "Ostelmar" / "HeltrixECGPortatil"; }

    std::vector<int> listedIds() const
    {
        std::vector<int> out;
        // Ids in displayed order, taken from column 0.
        for (int i = 0; i < dialog->listStudies->topLevelItemCount(); ++i)
            out.push_back(dialog->listStudies->topLevelItem(i)->text(0).toInt());
        return out;
    }
    std::set<int> listedSet() const
    {
        const std::vector<int> v = listedIds();
        return {v.begin(), v.end()};
    }
    void clickHeader(int column)
    {
        QHeaderView* header = dialog->listStudies->header();
        // 5 px inside the section's left edge at half the header's height lands the click on that
        // column's header.
        const QPoint at(header->sectionViewportPosition(column) + 5, header->height() / 2);
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, at);
    }

    ScratchEnvironment env;
    std::unique_ptr<TVclErgoDatabase> db;
    std::unique_ptr<TFormOpenStudy> dialog;
    std::vector<int> ids;
};

TEST_F(OpenStudyDialogTest, SearchIgnoresLetterCaseAndAccents)
{
    dialog->show();
    const int nunez = ids[0], conceicao = ids[1], ana = ids[2], luis = ids[3], orphan = ids[4];
    const struct {
        const char* typed;
        std::set<int> listed;
    } cases[] = {
        {"", {nunez, conceicao, ana, luis, orphan}},
        {"nuñez", {nunez}},
        {"NUNEZ", {nunez}},
        {"conceicao", {conceicao}},
        {"CONCEIÇÃO", {conceicao}},
        {"perez", {ana, luis}},
        {"Pérez", {ana, luis}},
        {"ana", {ana}},       // a name matches too
        {"  luis ", {luis}},  // surrounding blanks are ignored
        {"--", {}},           // a study without patient matches only an empty filter
        {"xyz", {}},
    };
    for (const auto& c : cases) {
        dialog->edSearchFilter->clear();
        // QTest types ASCII only; other letters go in as an input method would.
        const QString typed = QString::fromUtf8(c.typed);
        // The Latin-1 bytes match the UTF-8 source only when every letter is ASCII, which decides
        // between key clicks and insert.
        if (typed.toLatin1() == QByteArray(c.typed))
            QTest::keyClicks(dialog->edSearchFilter, typed);
        else
            dialog->edSearchFilter->insert(typed);
        EXPECT_EQ(listedSet(), c.listed) << c.typed;
    }

    // The patientless study is listed with "--".
    dialog->edSearchFilter->clear();
    for (int i = 0; i < dialog->listStudies->topLevelItemCount(); ++i)
        if (dialog->listStudies->topLevelItem(i)->text(0).toInt() == orphan) {
            EXPECT_EQ(dialog->listStudies->topLevelItem(i)->text(1), QString("--"));
            EXPECT_EQ(dialog->listStudies->topLevelItem(i)->text(2), QString("--"));
        }

    // One match is selected at once, and Enter opens it.
    QTest::keyClicks(dialog->edSearchFilter, "conce");
    // A single remaining match is selected without a click, so Enter accepts the dialog with that
    // study's id.
    ASSERT_EQ(dialog->listStudies->selectedItems().size(), 1);
    QTest::keyClick(dialog->edSearchFilter, Qt::Key_Return);
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    EXPECT_EQ(dialog->studyId, conceicao);
}

TEST_F(OpenStudyDialogTest, HeadersSortEveryColumnBothWays)
{
    dialog->show();
    const int nunez = ids[0], conceicao = ids[1], ana = ids[2], luis = ids[3], orphan = ids[4];
    // Highest number first when the dialog opens.
    EXPECT_EQ(listedIds(), (std::vector<int>{orphan, luis, ana, conceicao, nunez}));
    // The first click on the id column sorts ascending, reversing the opening order.
    clickHeader(0);
    EXPECT_EQ(listedIds(), (std::vector<int>{nunez, conceicao, ana, luis, orphan}));
    const std::string pictures = std::string(ECG_BINARY_DIR) + "/app-pictures";
    std::filesystem::create_directories(pictures);
    EXPECT_TRUE(dialog->grab().save(QString::fromStdString(pictures + "/open-study-dialog.png")));
    clickHeader(0);
    EXPECT_EQ(listedIds(), (std::vector<int>{orphan, luis, ana, conceicao, nunez}));

    // Latest first; equal dates keep their order; an unreadable date last.
    clickHeader(3);
    // Descending by date: 12 December (Conceição), 11 December (orphan), then the two studies of
    // the 10th, with Luis's unreadable date last. The second click reverses the whole list, ties
    // included.
    EXPECT_EQ(listedIds(), (std::vector<int>{conceicao, orphan, ana, nunez, luis}));
    clickHeader(3);
    EXPECT_EQ(listedIds(), (std::vector<int>{luis, ana, nunez, orphan, conceicao}));

    // Surnames without regard to case; the direction (now reversed) is kept.
    auto position = [this](int id) {
        const std::vector<int> listed = listedIds();
        return std::find(listed.begin(), listed.end(), id) - listed.begin();
    };
    // Sorting descending, the Pérez and PEREZ rows come before Núñez, which comes before
    // Conceição; the next click gives the ascending order.
    clickHeader(1);
    EXPECT_LT(position(ana), position(nunez));
    EXPECT_LT(position(luis), position(nunez));
    EXPECT_LT(position(nunez), position(conceicao));
    clickHeader(1);
    EXPECT_LT(position(conceicao), position(nunez));
    EXPECT_LT(position(nunez), position(ana));
    EXPECT_LT(position(nunez), position(luis));
}

TEST_F(OpenStudyDialogTest, EveryColumnOrderIsStrict)
{
    // Ties, unreadable dates and case differences: every column's comparison
    // must be an order a sort can rely on (else sorting may crash or loop).
    std::vector<TFormOpenStudy::Entry> entries;
    const char* surnames[] = {"pérez", "Pérez", "PEREZ", "Núñez", "", "--"};
    const QDateTime dates[] = {QDateTime(QDate(2026, 1, 1), QTime(9, 0)), QDateTime(QDate(2026, 1, 1), QTime(9, 0)),
                               QDateTime(), QDateTime(QDate(2025, 5, 1), QTime(9, 0)), QDateTime(),
                               QDateTime(QDate(2027, 1, 1), QTime(0, 0))};
    // Ids i % 4 repeat 0 and 1, giving ties on the id column.
    for (int i = 0; i < 6; ++i) {
        TFormOpenStudy::Entry e;
        e.id = i % 4;
        // Every text column gets the same value, mixing case, accent, empty and "--".
        e.surname = e.name = e.type = e.status = QString::fromUtf8(surnames[i]);
        e.date = dates[i];
        entries.push_back(e);
    }
    // For each of the six columns and every pair and triple of entries, checks that an entry
    // equals itself, that swapping the arguments flips the sign, and that both less-than and
    // equality carry across a chain.
    for (int column = 0; column < 6; ++column)
        for (const auto& a : entries) {
            EXPECT_EQ(TFormOpenStudy::compareEntries(a, a, column), 0);
            for (const auto& b : entries) {
                const int ab = TFormOpenStudy::compareEntries(a, b, column);
                EXPECT_EQ(ab, -TFormOpenStudy::compareEntries(b, a, column));
                for (const auto& c : entries) {
                    const int bc = TFormOpenStudy::compareEntries(b, c, column);
                    const int ac = TFormOpenStudy::compareEntries(a, c, column);
                    if (ab < 0 && bc < 0) {
                        EXPECT_LT(ac, 0) << column;
                    }
                    if (ab == 0 && bc == 0) {
                        EXPECT_EQ(ac, 0) << column;
                    }
                }
            }
        }
}

TEST_F(OpenStudyDialogTest, AStudyAlreadyOpenIsRefusedAndTheDialogStays)
{
    // The study is opened outside the dialog before the dialog tries to open it.
    TErgoStudy* open = db->openStudy(ids[2]);
    ASSERT_NE(open, nullptr);
    dialog->show();
    QTest::keyClicks(dialog->edSearchFilter, "ana");
    ASSERT_EQ(dialog->listStudies->selectedItems().size(), 1);
    // Created just before the click, so the only box it sees is the refusal.
    MessageBoxAnswerer answerer;
    QTest::mouseClick(dialog->btOK, Qt::LeftButton);
    ASSERT_EQ(answerer.texts.size(), 1u);
    EXPECT_EQ(answerer.texts[0], QString("El estudio seleccionado ya se encuentra abierto en edición"));
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_NE(dialog->result(), QDialog::Accepted);
    db->closeStudy(open);
}

TEST_F(OpenStudyDialogTest, ADamagedIndexIsRebuiltFromTheStudyFiles)
{
    // A truncated XML index stands for a damaged file.
    ScratchEnvironment::writeFile(folder() / "STUDIES", "<studyTable version=\"1\"><study><id>3</i");
    openDatabase();
    dialog = std::make_unique<TFormOpenStudy>(nullptr, db.get());
    dialog->show();
    // Rebuilt at start, as a missing index is: the studies that never
    // recorded a sample and were never processed are removed then.
    const std::set<int> kept = {ids[0], ids[2], ids[3]};
    // The three kept studies are the ones with status 2; the studies with statuses 1 and 0 are
    // gone.
    EXPECT_EQ(listedSet(), kept);
    // The damaged index is kept aside under the .damaged name.
    EXPECT_TRUE(std::filesystem::exists(folder() / "STUDIES.damaged"));

    // Restore rebuilds again with the same result and leaves no override cursor set behind.
    QTest::mouseClick(dialog->btRestore, Qt::LeftButton);
    EXPECT_EQ(listedSet(), kept);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

}  // namespace
