#pragma once
#include <string>
#include <vector>

#include <pugixml.hpp>

#include "platform/FolderFile.h"

#include "study/DatabaseRecords.h"
#include "study/LeadWindows.h"
#include "study/TErgoProtocol.h"
#include "study/TErgoDatabase.h"

class TErgoProtocol;
class TErgoStudy;
class TResult;

// The XML forms of the database's records, shared by the index files, the
// .study files and the header of the signal files: the study record, the
// patient record, the channel list, the protocol, the risk factors and the
// results. The database's own readers and writers are these.
//
// A value held as element text is read by the child-text rule: the text of
// the first element of that name anywhere below the record's element, in
// document order; empty when there is none.
//
// An integer that must be one and is not (an id, a count, a risk factor's
// state) throws TextError; the file-level operations add the file's name.
namespace StudyXml {

void writeStudyData(pugi::xml_node element, const TErgoDatabase::StudyData& data);
void readStudyData(pugi::xml_node element, TErgoDatabase::StudyData& out);

void writePatientData(pugi::xml_node element, const TErgoDatabase::PatientData& data);
void readPatientData(pugi::xml_node element, TErgoDatabase::PatientData& out);

// Channel times are written with a decimal point and read with a point or a
// comma, so files moved between regional settings read the same values.
void writeChannelList(pugi::xml_node element, const TErgoDatabase::EcgChannelsData& data);
void readChannelList(pugi::xml_node element, TErgoDatabase::EcgChannelsData& out);

// Every window of every lead, as the .study file keeps them: one element
// lead per channel, its attribute id the channel and its text the windows
// as start and stop, oldest first. A lead whose list is not one (out of
// order, overlapping, open before its end, not numbers) reads as no list.
void writeLeadWindows(pugi::xml_node element, const LeadWindowLists& windows);
LeadWindowLists readLeadWindows(pugi::xml_node element);

void writeProtocol(pugi::xml_node element, const TErgoProtocol& protocol);
// The protocol type of a type word (TREADMILL, ERGOMETER, ECG, GENERIC);
// false, type untouched, for any other text.
bool readProtocolType(const std::string& word, ProtocolType& type);
void readProtocol(pugi::xml_node element, TErgoProtocol& out);

void writeRiskFactors(pugi::xml_node element, const std::vector<RiskFactorData>& factors);
// Appends to out, which is not emptied first.
void readRiskFactors(pugi::xml_node element, std::vector<RiskFactorData>& out);

// One result as a child of the resultSet element, named by name.
void writeResult(pugi::xml_node resultSet, const std::string& name, const TResult& result);
// Fills result from an element written by writeResult.
void readResult(pugi::xml_node element, TResult& result);

// The .study file: root ergoStudy with the record, and with a study also its
// protocol, risk factors, results and the windows of its signal's leads
// (leadWindows). The whole conclusion of the study is written, not the
// record's fixed-width copy, so rich text is never cut.
void writeStudyFile(const FolderFile& file, const TErgoDatabase::StudyData& data, TErgoStudy* study);
// The text of that file.
std::string studyFileText(const TErgoDatabase::StudyData& data, TErgoStudy* study);
// The record of a .study file, its patientId set to its id; false when the
// file does not parse (or does not exist).
bool readStudyFileHead(const FolderFile& file, TErgoDatabase::StudyData& out);
// The record of a .study file as the file holds it, with the patient it
// names; false as above.
bool readStudyFileRecord(const FolderFile& file, TErgoDatabase::StudyData& out);
// The same from the bytes of such a file, read already; fileName names it in
// errors.
bool readStudyRecord(const std::string& bytes, const std::string& fileName, TErgoDatabase::StudyData& out);
// Protocol, risk factors (appended) and results of a .study file into the
// study, each skipped when the file has none; a conclusion longer than the
// record's field goes back whole into the study's "conclusion". False when
// the file does not parse.
bool readStudyFileBody(const FolderFile& file, TErgoStudy* study);
// The lead windows of a .study file; false when the file does not parse or
// keeps none (it was written before windows were kept there).
bool readStudyFileWindows(const FolderFile& file, LeadWindowLists& out);
// The text of a .study file with its lead windows replaced, the rest of it
// as it is; throws TextError when the file cannot be read.
std::string studyFileTextWithWindows(const FolderFile& file, const LeadWindowLists& windows);
// Replaces the lead windows of a .study file (of no open study: an open
// study's file is written through its handle); throws TextError when the
// file cannot be read or written.
void replaceStudyFileWindows(const FolderFile& file, const LeadWindowLists& windows);

// The patient and the channel list of a signal file's XML header (its first
// 4096 bytes up to the first zero byte). False when the header does not
// parse or the file cannot be read.
bool readEcgPatient(const FolderFile& signalFile, TErgoDatabase::PatientData& out);
bool readEcgChannels(const FolderFile& signalFile, TErgoDatabase::EcgChannelsData& out);

} // namespace StudyXml
