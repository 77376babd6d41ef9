/*
 * Checks StudyXml's reading and writing of study files, study and patient records, protocols,
 * analysis results, channel lists and the XML header of signal files. The whole-file tests write
 * through writeStudyFile and read back through readStudyFileHead, which fills a record, and
 * readStudyFileBody, which fills an open study. The other tests drive the element-level readers
 * and writers on in-memory pugixml nodes. xmlOf serialises what a writer adds to a fresh root in
 * raw form without a declaration, so expected text can be compared exactly. parsed loads text and
 * returns its root, and sampleRecord and fillStudy supply the data the round trips compare.
 */
#include <gtest/gtest.h>

#include <string>

#include "FileFixture.h"
#include "analysis/TEventList.h"
#include "analysis/TTrend.h"
#include "analysis/TValue.h"
#include "analysis/TValueArray.h"
#include "study/FixedText.h"
#include "study/StudyXml.h"
#include "study/TErgoProtocol.h"
#include "study/TErgoResultSet.h"
#include "study/TErgoStudy.h"

namespace {

using StudyData = TErgoDatabase::StudyData;
using PatientData = TErgoDatabase::PatientData;
using Channels = TErgoDatabase::EcgChannelsData;

class StudyXmlFile : public FileFixture {};

// The serialised form of what write does to a fresh element named root.
template <typename F>
std::string xmlOf(const char* root, F write)
{
    pugi::xml_document doc;
    write(doc.append_child(root));
    std::ostringstream out;
    // format_raw drops indentation and line breaks, and format_no_declaration drops the XML
    // declaration, leaving only the elements for an exact comparison.
    doc.save(out, "", pugi::format_raw | pugi::format_no_declaration);
    return out.str();
}

pugi::xml_node parsed(pugi::xml_document& doc, const std::string& text)
{
    // The returned node belongs to doc, so doc must outlive it; callers keep their own document
    // for that reason. Text that does not parse records a failure and yields an empty node.
    EXPECT_TRUE(doc.load_string(text.c_str()));
    return doc.document_element();
}

// institutionName holds surrounding blanks and angle brackets, and conclusion holds a tab and a CR
// LF, so the writer's trimming and escaping show in the file.
StudyData sampleRecord()
{
    StudyData d;
    d.id = 42;
    d.patientId = 7;
    d.status = PROCESSED_STUDY;
    setField(d.studyDateTime, "20240102030405");
    setField(d.recordingDateTime, "20240102031000");
    setField(d.ECGSampleFormat, "signed short");
    setField(d.ECGSamplingRate, "800");
    setField(d.ECGChannels, "13");
    setField(d.ECGResolution, "12");
    setField(d.ECGGainMin, "-9.09");
    setField(d.ECGGainMax, "9.09");
    setField(d.HeartAxis, "60");
    setField(d.patientAge, "54");
    setField(d.institutionName, " Clínica <Sur> ");
    setField(d.conclusion, "\t Ritmo sinusal\r\n");
    return d;
}

// Gives the study a two-stage protocol whose name needs escaping, two risk factors, and values in
// three result kinds. MAX_METS is set to 1234567, so the precision of the file shows in its
// written form.
void fillStudy(TErgoStudy& s)
{
    TErgoProtocol& p = *s.getProtocol();
    p.setName("Bruce & co");
    p.setAutoPrint(true);
    TErgoProtocolStage& rest = p.insertStage(0);
    rest.setPhase(StagePhase::REST);
    rest.setDuration(300);
    rest.setComment("reposo");
    rest.setTakeBP(true);
    TErgoProtocolStage& exercise = p.insertStage(1);
    exercise.setPhase(StagePhase::EXERCISE);
    exercise.setParameter("speed", 2.7, "km/h");
    exercise.setParameter("incline", 10, "%");
    exercise.setPrintStage(true);
    exercise.setStageVisible(true);
    s.getRiskFactors().push_back({"Tabaquismo", 0, "20 al día"});
    s.getRiskFactors().push_back({"Marcapasos", -1, ""});

    TErgoResultSet& r = *s.getResultSet();
    // Results are fetched by name as the base type and cast to the kind that the written file
    // shows for each name.
    static_cast<TValue*>(r.getResult("MAX_METS"))->setValue(1234567);
    auto* perStage = static_cast<TValueArray*>(r.getResult("BPM_PER_STAGE"));
    perStage->setValue(0, 72);
    perStage->setValue(1, 95.5);
    auto* trend = static_cast<TTrend*>(r.getResult("BPM_TREND"));
    trend->addPoint(3725.25, 80);
    // 13725.26 has seven significant digits, so the file holds 13725.3 and that is what reads
    // back.
    trend->addPoint(13725.26, 0.1);
}

// Concatenates text times times; used to build runs of a multi-byte character.
std::string repeated(const std::string& text, int times)
{
    std::string out;
    for (int i = 0; i < times; ++i)
        out += text;
    return out;
}

} // namespace

// Compares the written file's head byte for byte. Empty record fields become empty elements, and
// institutionName and conclusion are trimmed. Stage order counts from 1, the rest stage gets speed
// and incline 0.0, and the exercise stage gets the default duration 180.0. List values are each
// followed by a space.
TEST_F(StudyXmlFile, StudyFileOfAnOpenStudyIsExactAndReadsBack)
{
    TErgoStudy study;
    fillStudy(study);
    const std::string f = path("00000042.study");
    StudyXml::writeStudyFile(f, sampleRecord(), &study);
    const std::string text = contentsOf(f);

    const std::string head = XML_DECLARATION
        + "<ergoStudy version=\"1\" id=\"42\">\n"
          "\t<patientId>7</patientId>\n"
          "\t<status>PROCESSED_STUDY</status>\n"
          "\t<studyDateTime>20240102030405</studyDateTime>\n"
          "\t<recordingDateTime>20240102031000</recordingDateTime>\n"
          "\t<ECGSampleFormat>signed short</ECGSampleFormat>\n"
          "\t<ECGSamplingRate>800</ECGSamplingRate>\n"
          "\t<ECGChannels>13</ECGChannels>\n"
          "\t<ECGResolution>12</ECGResolution>\n"
          "\t<ECGGainMin>-9.09</ECGGainMin>\n"
          "\t<ECGGainMax>9.09</ECGGainMax>\n"
          "\t<HeartAxis>60</HeartAxis>\n"
          "\t<patientAge>54</patientAge>\n"
          "\t<patientWeight></patientWeight>\n"
          "\t<patientHeight></patientHeight>\n"
          "\t<patientTrainingZoneMax></patientTrainingZoneMax>\n"
          "\t<patientTrainingZoneSubMax></patientTrainingZoneSubMax>\n"
          "\t<institutionName>Cl\xEDnica &lt;Sur&gt;</institutionName>\n"
          "\t<doctorName></doctorName>\n"
          "\t<referringDoctorName></referringDoctorName>\n"
          "\t<treatment></treatment>\n"
          "\t<indication></indication>\n"
          "\t<comments></comments>\n"
          "\t<conclusion>Ritmo sinusal</conclusion>\n"
          "\t<protocol type=\"TREADMILL\" mode=\"STAGE\" name=\"Bruce &amp; co\" stageCount=\"2\">\n"
          "\t\t<autoPrint>1</autoPrint>\n"
          "\t\t<stage order=\"1\">\n"
          "\t\t\t<phase>REST</phase>\n"
          "\t\t\t<duration>300.0</duration>\n"
          "\t\t\t<speed>0.0</speed>\n"
          "\t\t\t<incline>0.0</incline>\n"
          "\t\t\t<comment>reposo</comment>\n"
          "\t\t\t<printStage>0</printStage>\n"
          "\t\t\t<stageVisible>0</stageVisible>\n"
          "\t\t\t<takeBP>1</takeBP>\n"
          "\t\t</stage>\n"
          "\t\t<stage order=\"2\">\n"
          "\t\t\t<phase>EXERCISE</phase>\n"
          "\t\t\t<duration>180.0</duration>\n"
          "\t\t\t<speed>2.7</speed>\n"
          "\t\t\t<incline>10.0</incline>\n"
          "\t\t\t<comment></comment>\n"
          "\t\t\t<printStage>1</printStage>\n"
          "\t\t\t<stageVisible>1</stageVisible>\n"
          "\t\t\t<takeBP>0</takeBP>\n"
          "\t\t</stage>\n"
          "\t</protocol>\n"
          "\t<riskFactorTable>\n"
          "\t\t<riskFactor name=\"Tabaquismo\">\n"
          "\t\t\t<state>0</state>\n"
          "\t\t\t<comment>20 al d\xED" "a</comment>\n"
          "\t\t</riskFactor>\n"
          "\t\t<riskFactor name=\"Marcapasos\">\n"
          "\t\t\t<state>-1</state>\n"
          "\t\t\t<comment></comment>\n"
          "\t\t</riskFactor>\n"
          "\t</riskFactorTable>\n"
          "\t<resultSet>\n"
          "\t\t<valueArrayResult name=\"BPM_PER_STAGE\" count=\"2\">\n"
          "\t\t\t<values>72 95.5 </values>\n"
          "\t\t</valueArrayResult>\n"
          "\t\t<trendResult name=\"BPM_TREND\" count=\"2\">\n"
          "\t\t\t<timestamps>3725.25 13725.3 </timestamps>\n"
          "\t\t\t<values>80 0.1 </values>\n"
          "\t\t</trendResult>\n";
    EXPECT_EQ(text.substr(0, head.size()), head);
    // At six significant digits 1234567 is written as 1.23457e+06, which reads back below as
    // 1234570; it is only searched for anywhere in the file.
    EXPECT_NE(text.find("\t\t<valueResult name=\"MAX_METS\" value=\"1.23457e+06\" />\n"), std::string::npos);
    // 27 is the length of the tab, the result set end tag, a newline, the root end tag and a final
    // newline, so the file must end exactly there.
    EXPECT_EQ(text.substr(text.size() - 27), "\t</resultSet>\n</ergoStudy>\n");

    // The head of the file: the record, patientId = id, protocolType from
    // the protocol element.
    StudyData head2;
    ASSERT_TRUE(StudyXml::readStudyFileHead(f, head2));
    EXPECT_EQ(head2.id, 42);
    EXPECT_EQ(head2.patientId, 42);
    EXPECT_EQ(head2.status, PROCESSED_STUDY);
    EXPECT_STREQ(head2.institutionName.bytes, "Clínica <Sur>");
    EXPECT_STREQ(head2.conclusion, "Ritmo sinusal");
    EXPECT_STREQ(head2.ECGGainMin, "-9.09");
    EXPECT_STREQ(head2.protocolType, "TREADMILL");

    // The body into a fresh study.
    TErgoStudy back;
    // readStudyFileBody appends risk factors after those already in the study, so the prior "kept"
    // entry stays first and the count becomes 3.
    back.getRiskFactors().push_back({"kept", 1, ""});
    ASSERT_TRUE(StudyXml::readStudyFileBody(f, &back));
    const TErgoProtocol& p = *back.getProtocol();
    EXPECT_EQ(p.getName(), "Bruce & co");
    EXPECT_TRUE(p.getAutoPrint());
    ASSERT_EQ(p.getStageCount(), 2);
    EXPECT_EQ(p.getStage(0).getComment(), "reposo");
    EXPECT_TRUE(p.getStage(0).getTakeBP());
    EXPECT_FALSE(p.getStage(0).getPrintStage());
    EXPECT_EQ(p.getStage(1).getPhase(), StagePhase::EXERCISE);
    EXPECT_DOUBLE_EQ(p.getStage(1).getParameter("speed", "km/h"), 2.7);
    EXPECT_DOUBLE_EQ(p.getStage(1).getParameter("incline", "%"), 10.0);
    ASSERT_EQ(back.getRiskFactors().size(), 3u);
    EXPECT_EQ(back.getRiskFactors()[0].name, "kept");
    EXPECT_EQ(back.getRiskFactors()[1].comment, "20 al día");
    EXPECT_EQ(back.getRiskFactors()[2].state, -1);
    TErgoResultSet& r = *back.getResultSet();
    EXPECT_EQ(static_cast<TValue*>(r.getResult("MAX_METS"))->getValue(), 1234570.0);
    auto* perStage = static_cast<TValueArray*>(r.getResult("BPM_PER_STAGE"));
    ASSERT_EQ(perStage->getCount(), 2);
    EXPECT_EQ(perStage->getValue(1), 95.5);
    auto* trend = static_cast<TTrend*>(r.getResult("BPM_TREND"));
    ASSERT_EQ(trend->getCount(), 2);
    EXPECT_EQ(trend->getX(0), 3725.25);
    EXPECT_EQ(trend->getX(1), 13725.3);
    EXPECT_EQ(trend->getY(1), 0.1);
}

// A status value the writer has no name for (7) gets no status element, and a null study writes
// the record alone, ending at the conclusion. Reading the head then leaves the record's status and
// protocolType as they were. Reading the body leaves the study's protocol untouched.
TEST_F(StudyXmlFile, NewStudyFileHoldsTheRecordAloneAndUnknownStatusIsLeftOut)
{
    StudyData d = sampleRecord();
    d.status = 7;
    const std::string f = path("00000001.study");
    StudyXml::writeStudyFile(f, d, nullptr);
    const std::string text = contentsOf(f);
    EXPECT_EQ(text.find("<status>"), std::string::npos);
    EXPECT_EQ(text.find("<protocol"), std::string::npos);
    // 53 is the length of the tab-indented conclusion line with its newline plus the root end tag
    // and its newline.
    EXPECT_EQ(text.substr(text.size() - 53), "\t<conclusion>Ritmo sinusal</conclusion>\n</ergoStudy>\n");

    StudyData back;
    back.status = ACQUIRED_STUDY;
    setField(back.protocolType, "ECG");
    ASSERT_TRUE(StudyXml::readStudyFileHead(f, back));
    EXPECT_EQ(back.status, ACQUIRED_STUDY);
    EXPECT_STREQ(back.protocolType, "ECG") << "no protocol element: left as it was";

    TErgoStudy study;
    study.getProtocol()->setName("unchanged");
    ASSERT_TRUE(StudyXml::readStudyFileBody(f, &study));
    EXPECT_EQ(study.getProtocol()->getName(), "unchanged");
}

// A truncated document and a missing file both read as false. A non-integer id attribute and a
// risk factor without a state raise errors, whose text is inspected through errorNaming. A count
// of two billion is refused before any array is sized.
TEST_F(StudyXmlFile, FilesThatDoNotParseReadAsFalseAndBadIntegersNameTheFile)
{
    StudyData d;
    TErgoStudy study;
    put(path("bad.study"), "<ergoStudy id=\"1\"><patientId>");
    EXPECT_FALSE(StudyXml::readStudyFileHead(path("bad.study"), d));
    EXPECT_FALSE(StudyXml::readStudyFileBody(path("bad.study"), &study));
    EXPECT_FALSE(StudyXml::readStudyFileHead(path("missing.study"), d));

    put(path("id.study"), "<ergoStudy version=\"1\" id=\"x1\"/>");
    EXPECT_NE(errorNaming(path("id.study"), [&] { StudyXml::readStudyFileHead(path("id.study"), d); })
                  .find("'x1' is not a valid integer value"),
              std::string::npos);
    put(path("state.study"), "<ergoStudy><riskFactorTable><riskFactor name=\"a\"><comment/></riskFactor>"
                             "</riskFactorTable></ergoStudy>");
    errorNaming(path("state.study"), [&] { StudyXml::readStudyFileBody(path("state.study"), &study); });

    // A lying count never sizes an array beyond what the file holds.
    put(path("count.study"), "<ergoStudy><resultSet><valueArrayResult name=\"BPM_PER_STAGE\" count=\"2000000000\">"
                             "<values>1 2 </values></valueArrayResult></resultSet></ergoStudy>");
    EXPECT_NE(errorNaming(path("count.study"), [&] { StudyXml::readStudyFileBody(path("count.study"), &study); })
                  .find("impossible count 2000000000"),
              std::string::npos);
}

// writeStudyData trims conclusion but writes ECGGainMin untrimmed. On read, patientId text that is
// not an integer gives 0 rather than an error, and an unknown status word leaves the prior status
// 1. Texts are cut to their field size minus one, so 60 characters into a 50-character field keep
// 49.
TEST(StudyXml, StudyRecordTrimsItsTextsAndCutsThemToTheirFields)
{
    StudyData d;
    setField(d.conclusion, "  leading blanks");
    setField(d.ECGGainMin, " 1.00 ");
    const std::string xml = xmlOf("study", [&](pugi::xml_node e) { StudyXml::writeStudyData(e, d); });
    EXPECT_NE(xml.find("<conclusion>leading blanks</conclusion>"), std::string::npos);
    EXPECT_NE(xml.find("<ECGGainMin> 1.00 </ECGGainMin>"), std::string::npos) << "written as it is";

    // 60 characters into a 50-character field: the first 49, however many
    // bytes each takes in memory, as the file stores one a byte.
    pugi::xml_document doc;
    StudyData back;
    back.status = 1;
    StudyXml::readStudyData(parsed(doc, "<s id=\"3\"><patientId>zz</patientId><status>DONE</status>"
                                        "<doctorName>" + std::string(60, 'd') + "</doctorName>"
                                        "<institutionName>" + repeated("ñ", 60) + "</institutionName>"
                                        "<x><comments>deep</comments></x><comments>second</comments></s>"),
                            back);
    EXPECT_EQ(back.id, 3);
    EXPECT_EQ(back.patientId, 0) << "not an integer: the default";
    EXPECT_EQ(back.status, 1);
    EXPECT_EQ(fieldText(back.doctorName), std::string(49, 'd'));
    EXPECT_EQ(fieldText(back.institutionName), repeated("ñ", 49));
    EXPECT_STREQ(back.comments.bytes, "deep") << "the first element of the name in document order";
}

// The rich text is 7 + 2490 + 1 = 2498 characters, and setField keeps the first 1999. When the
// record holds exactly that cut copy of the study's conclusion property, the file keeps the whole
// text. readStudyFileBody then restores that text into a study whose property starts as the head's
// cut copy.
TEST_F(StudyXmlFile, ConclusionLongerThanItsFieldIsKeptWholeInTheStudy)
{
    std::string rich = "{\\rtf1 " + std::string(2490, 'c') + "}";
    TErgoStudy study;
    study.setProperty("conclusion", rich);
    StudyData d;
    setField(d.conclusion, rich);
    EXPECT_EQ(std::string(d.conclusion), rich.substr(0, 1999));

    const std::string f = path("00000005.study");
    StudyXml::writeStudyFile(f, d, &study);
    StudyData head;
    ASSERT_TRUE(StudyXml::readStudyFileHead(f, head));
    EXPECT_EQ(std::string(head.conclusion), rich.substr(0, 1999));
    TErgoStudy back;
    back.setProperty("conclusion", head.conclusion);
    ASSERT_TRUE(StudyXml::readStudyFileBody(f, &back));
    EXPECT_EQ(back.getProperty("conclusion"), rich);

    // A record that is not the cut copy of the study's text is written as it is.
    setField(d.conclusion, "other");
    StudyXml::writeStudyFile(f, d, &study);
    EXPECT_NE(contentsOf(f).find("<conclusion>other</conclusion>"), std::string::npos);
}

// Name and phone number lose their blank and newline. Every unset field is written as an empty
// element in a fixed order, and the id travels as an attribute.
TEST(StudyXml, PatientRecordRoundTrips)
{
    TErgoDatabase::PatientData p;
    p.id = 9;
    setField(p.name, " Ana ");
    setField(p.surname, "Núñez");
    setField(p.phoneNumber, "555\n");
    const std::string xml = xmlOf("patient", [&](pugi::xml_node e) { StudyXml::writePatientData(e, p); });
    EXPECT_EQ(xml, "<patient id=\"9\"><name>Ana</name><surname>Núñez</surname><gender></gender>"
                   "<birthDate></birthDate><personID></personID><hospitalID></hospitalID>"
                   "<socialSecurity></socialSecurity><address></address><city></city><state></state>"
                   "<phoneNumber>555</phoneNumber></patient>");
    pugi::xml_document doc;
    TErgoDatabase::PatientData back;
    StudyXml::readPatientData(parsed(doc, xml), back);
    EXPECT_EQ(back.id, 9);
    EXPECT_STREQ(back.surname.bytes, "Núñez");
    EXPECT_STREQ(back.phoneNumber.bytes, "555");
}

// Each case reads into a protocol primed as ECG with one stage, so the case shows which values the
// reader replaces. The type changes only for a known word, autoPrint defaults to false, and the
// three stage flags default to true when absent.
TEST(StudyXml, ProtocolReaderDefaults)
{
    struct Case {
        const char* xml;
        ProtocolType type;
        int stages;
        double speed, workload;
        bool autoPrint, flags;
    };
    const Case cases[] = {
        // A treadmill stage without speed and incline: both 0; no flags: true.
        {"<protocol type=\"TREADMILL\" name=\"t\"><stage><phase>EXERCISE</phase><duration>60</duration></stage></protocol>",
         ProtocolType::TREADMILL, 1, 0.0, 0.0, false, true},
        // GENERIC stages carry no parameters, whatever the elements say.
        {"<protocol type=\"GENERIC\" name=\"g\"><autoPrint>1</autoPrint><stage><speed>5</speed><printStage>0</printStage>"
         "<stageVisible>0</stageVisible><takeBP>0</takeBP></stage></protocol>",
         ProtocolType::GENERIC, 1, 0.0, 0.0, true, false},
        {"<protocol type=\"ERGOMETER\" name=\"e\"><stage><workload>75.5</workload></stage></protocol>",
         ProtocolType::ERGOMETER, 1, 0.0, 75.5, false, true},
        // stageCount is not read; an unknown type word leaves the type.
        {"<protocol type=\"BIKE\" stageCount=\"9\" name=\"n\"><stage/><stage/><stage/><stage/><stage/><stage/>"
         "<stage/><stage/><stage/><stage/><stage/></protocol>",
         ProtocolType::ECG, 11, 0.0, 0.0, false, true},
    };
    for (const Case& c : cases) {
        TErgoProtocol p;
        p.setType(ProtocolType::ECG);
        // The primed stage shows that reading replaces existing stages rather than adding to them:
        // the single-stage cases end with one stage, not two.
        p.insertStage(0);
        pugi::xml_document doc;
        StudyXml::readProtocol(parsed(doc, c.xml), p);
        EXPECT_EQ(p.getType(), c.type) << c.xml;
        ASSERT_EQ(p.getStageCount(), c.stages) << c.xml;
        EXPECT_EQ(p.getAutoPrint(), c.autoPrint) << c.xml;
        const TErgoProtocolStage& s = p.getStage(0);
        EXPECT_EQ(s.getParameter("speed", "km/h"), c.speed) << c.xml;
        EXPECT_EQ(s.getParameter("workload", TErgoProtocolStage::getDefaultUnits("workload")), c.workload) << c.xml;
        EXPECT_EQ(s.getPrintStage(), c.flags) << c.xml;
        EXPECT_EQ(s.getStageVisible(), c.flags) << c.xml;
        EXPECT_EQ(s.getTakeBP(), c.flags) << c.xml;
    }
    // A GENERIC stage is written without parameters.
    TErgoProtocol generic;
    generic.setType(ProtocolType::GENERIC);
    generic.insertStage(0).setParameter("speed", 3, "km/h");
    const std::string xml = xmlOf("protocol", [&](pugi::xml_node e) { StudyXml::writeProtocol(e, generic); });
    EXPECT_EQ(xml.find("speed"), std::string::npos) << xml;
    EXPECT_NE(xml.find("<stage order=\"1\"><phase>REST</phase><duration>180.0</duration><comment></comment>"),
              std::string::npos)
        << xml;
}

// Writes one result of each kind and checks the exact text. Numbers use six significant digits, so
// 0.000012345 becomes 1.2345e-05, and each list value is followed by a space. Setting index 2 of
// an empty value array fills 0 and 1 with zeros, giving count 3.
TEST(StudyXml, EveryKindOfResultWritesAndReadsBack)
{
    TValue value(0, "");
    value.setValue(0.000012345);
    TValueArray array(0, "");
    array.setValue(2, -1.5);
    TEvent event(0, "");
    event.set(3725.25, 12.5, 3);
    TEventList list(0, "");
    for (int i = 0; i < 3; ++i) {
        TEvent e(0, "");
        // Event i gets timestamp 10i, duration i and value 100 + i, matching the three lists in
        // the expected text below.
        e.set(10 * i, i, 100 + i);
        list.addEvent(e);
    }
    TTrend trend(0, "");
    trend.addPoint(1, 2);
    const std::string xml = xmlOf("resultSet", [&](pugi::xml_node e) {
        StudyXml::writeResult(e, "V", value);
        StudyXml::writeResult(e, "A", array);
        StudyXml::writeResult(e, "E", event);
        StudyXml::writeResult(e, "L", list);
        StudyXml::writeResult(e, "T", trend);
    });
    EXPECT_EQ(xml, "<resultSet>"
                   "<valueResult name=\"V\" value=\"1.2345e-05\"/>"
                   "<valueArrayResult name=\"A\" count=\"3\"><values>0 0 -1.5 </values></valueArrayResult>"
                   "<eventResult name=\"E\" timestamp=\"3725.25\" duration=\"12.5\" value=\"3\"/>"
                   "<eventListResult name=\"L\" count=\"3\"><timestamps>0 10 20 </timestamps>"
                   "<durations>0 1 2 </durations><values>100 101 102 </values></eventListResult>"
                   "<trendResult name=\"T\" count=\"1\"><timestamps>1 </timestamps><values>2 </values></trendResult>"
                   "</resultSet>");

    pugi::xml_document doc;
    pugi::xml_node set = parsed(doc, xml);
    TValue v(0, "");
    StudyXml::readResult(set.child("valueResult"), v);
    EXPECT_EQ(v.getValue(), 1.2345e-05);
    TValueArray a(0, "");
    StudyXml::readResult(set.child("valueArrayResult"), a);
    ASSERT_EQ(a.getCount(), 3);
    EXPECT_EQ(a.getValue(2), -1.5);
    TEvent e(0, "");
    StudyXml::readResult(set.child("eventResult"), e);
    EXPECT_EQ(e.timestamp, 3725.25);
    EXPECT_EQ(e.duration, 12.5);
    TEventList l(0, "");
    StudyXml::readResult(set.child("eventListResult"), l);
    ASSERT_EQ(l.getCount(), 3);
    EXPECT_EQ(l.getEvent(2).value, 102);
    TTrend t(0, "");
    StudyXml::readResult(set.child("trendResult"), t);
    ASSERT_EQ(t.getCount(), 1);
    EXPECT_EQ(t.getY(0), 2);
    // An element of another kind is not read into the result.
    TTrend other(0, "");
    StudyXml::readResult(set.child("eventListResult"), other);
    EXPECT_EQ(other.getCount(), 0);
}

// An event list reads as many events as the smallest of its count and its three lists. Count 3
// with two durations gives 2, count 1 gives 1, and a negative count gives 0. A tab separates
// numbers as a space does.
TEST(StudyXml, ShortListsLimitWhatIsRead)
{
    struct Case { const char* xml; int expected; };
    const Case cases[] = {
        // Three events whose durations hold two numbers: two events.
        {"<eventListResult name=\"L\" count=\"3\"><timestamps>1 2 3</timestamps><durations>1\t2</durations>"
         "<values>7 8 9</values></eventListResult>", 2},
        // The count bounds what is read.
        {"<eventListResult name=\"L\" count=\"1\"><timestamps>1 2</timestamps><durations>1 2</durations>"
         "<values>7 8</values></eventListResult>", 1},
        {"<eventListResult name=\"L\" count=\"-4\"><timestamps>1</timestamps><durations>1</durations>"
         "<values>7</values></eventListResult>", 0},
    };
    for (const Case& c : cases) {
        pugi::xml_document doc;
        TEventList l(0, "");
        StudyXml::readResult(parsed(doc, c.xml), l);
        EXPECT_EQ(l.getCount(), c.expected) << c.xml;
    }
    // A value array is sized by its count and filled from what it holds; a
    // count beyond the characters of its values cannot be true.
    pugi::xml_document doc;
    TValueArray a(0, "");
    a.setValue(9, 1);
    // The array held 10 values from setValue(9, 1). Reading count 4 resizes it to 4, fills indexes
    // 0 and 1 from the text and zeros the rest.
    StudyXml::readResult(parsed(doc, "<valueArrayResult count=\"4\"><values>5 6 </values></valueArrayResult>"), a);
    ASSERT_EQ(a.getCount(), 4);
    EXPECT_EQ(a.getValue(1), 6);
    EXPECT_EQ(a.getValue(3), 0);
    // The values text "5 6 " is 4 characters, so count 5 cannot be met and throws TextError, as
    // does the negative count.
    for (const char* lying : {"<valueArrayResult count=\"-1\"><values/></valueArrayResult>",
                              "<valueArrayResult count=\"5\"><values>5 6 </values></valueArrayResult>"})
        EXPECT_THROW(StudyXml::readResult(parsed(doc, lying), a), TextError) << lying;
}

// Times accept a point or a comma as the decimal mark, with surrounding blanks. Text that does not
// parse whole, like abc or 3.5x, falls back to 0 for started and 10 for stopped, as does a missing
// element. The count attribute is taken as written although only three channels follow, and
// elements other than channel are skipped.
TEST(StudyXml, ChannelTimesReadWithPointOrCommaAndFallBack)
{
    pugi::xml_document doc;
    Channels c;
    StudyXml::readChannelList(
        parsed(doc, "<channelList count=\"4\">"
                    "<channel id=\"0\" name=\"I\"><started>1.5</started><stopped>12,25</stopped></channel>"
                    "<other/>"
                    "<channel id=\"1\" name=\"II\"><started>abc</started></channel>"
                    "<channel id=\"2\" name=\"III\"><started> 2,5 </started><stopped>3.5x</stopped></channel>"
                    "</channelList>"),
        c);
    EXPECT_EQ(c.count, 4);
    EXPECT_EQ(c.name[1], "II");
    EXPECT_EQ(c.id[2], 2);
    EXPECT_EQ(c.started[0], 1.5f);
    EXPECT_EQ(c.stopped[0], 12.25f);
    EXPECT_EQ(c.started[1], 0.0f);
    EXPECT_EQ(c.stopped[1], 10.0f);
    EXPECT_EQ(c.started[2], 2.5f);
    EXPECT_EQ(c.stopped[2], 10.0f);

    // Written with a point, as short as reads back the same float.
    Channels w;
    w.count = 1;
    w.name[0] = "V1";
    w.started[0] = 0.1f;
    w.stopped[0] = 3600.125f;
    const std::string xml = xmlOf("channelList", [&](pugi::xml_node e) { StudyXml::writeChannelList(e, w); });
    EXPECT_EQ(xml, "<channelList count=\"1\"><channel id=\"0\" name=\"V1\"><started>0.1</started>"
                   "<stopped>3600.125</stopped></channel></channelList>");

    // At most 13 channels are held.
    std::string many = "<channelList count=\"15\">";
    for (int i = 0; i < 15; ++i)
        many += "<channel id=\"" + std::to_string(i) + "\" name=\"c" + std::to_string(i) + "\"/>";
    many += "</channelList>";
    Channels m;
    StudyXml::readChannelList(parsed(doc, many), m);
    EXPECT_EQ(m.name[12], "c12");
}

// The header is padded with zeros to 4096 bytes and followed by binary bytes and a stray '<'. Only
// the text before the first zero is parsed, so what follows never reaches the parser. patientID
// gives the patient id, and the channel list under ecg gives the channels, with the comma time
// read as 9.5.
TEST_F(StudyXmlFile, SignalHeaderGivesThePatientAndTheChannels)
{
    const std::string header =
        "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><ergoFile version=\"1\" offsetToData=\"4096\">"
        "<studyID>5</studyID><patientID>77</patientID>"
        "<patient><name>Jos\xE9</name><surname>Paz</surname><age>40</age></patient>"
        "<ecg><sampleFormat>signed short</sampleFormat><channelList count=\"1\">"
        "<channel id=\"0\" name=\"I\"><started>0</started><stopped>9,5</stopped></channel></channelList></ecg>"
        "</ergoFile>";
    const std::string f = path("00000005.ecg");
    put(f, header + std::string(4096 - header.size(), '\0') + "\x01\x02garbage<");

    TErgoDatabase::PatientData p;
    ASSERT_TRUE(StudyXml::readEcgPatient(f, p));
    EXPECT_EQ(p.id, 77);
    EXPECT_STREQ(p.name.bytes, "José");
    EXPECT_STREQ(p.surname.bytes, "Paz");
    Channels c;
    ASSERT_TRUE(StudyXml::readEcgChannels(f, c));
    EXPECT_EQ(c.count, 1);
    EXPECT_EQ(c.stopped[0], 9.5f);

    // A header of 4096 bytes without a zero is parsed whole (and fails here).
    put(path("full.ecg"), std::string(4096, '<') + "x");
    EXPECT_FALSE(StudyXml::readEcgPatient(path("full.ecg"), p));
    // A missing signal file reads as false rather than throwing.
    EXPECT_FALSE(StudyXml::readEcgChannels(path("missing.ecg"), c));
}
