#include "study/TRawFileBeatClassification.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

#include "analysis/TBeatClass.h"
#include "signal/TBeatList.h"
#include "platform/BoundedRead.h"
#include "platform/Cp1252.h"
#include "platform/Sha256.h"
#include "platform/TextError.h"
#include "signal/SampleConversion.h"
#include "signal/TSignal.h"
#include "study/FileLimits.h"
#include "study/LittleEndian.h"
#include "trace/Traza.h"

namespace {

// Labels are 8-bit ISO-8859-1 text in the file, UTF-8 in memory.
std::string latin1FromUtf8(const std::string& text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
        } else if ((c == 0xC2 || c == 0xC3) && i + 1 < text.size()) {
            out += static_cast<char>(((c & 0x03) << 6) | (static_cast<unsigned char>(text[i + 1]) & 0x3F));
            i += 2;
        } else {
            // Not in ISO-8859-1: one '?' for the whole character.
            out += '?';
            ++i;
            while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80)
                ++i;
        }
    }
    return out;
}

const char* typeLetterCode(int type)
{
    switch (type) {
    case 0: return "%N";
    case 1: return "%V";
    case 2: return "%F";
    case 3: return "%S";
    case 4: return "%P";
    default: return "%U";
    }
}

int typeOfLetter(char letter)
{
    switch (letter) {
    case 'N': return 0;
    case 'V': return 1;
    case 'F': return 2;
    case 'S': return 3;
    default: return 4;
    }
}

// Labels of files written before the letter codes.
int typeOfWord(const std::string& word)
{
    if (TBeatClassification::sameLabel(word, "Normal"))
        return 0;
    if (TBeatClassification::sameLabel(word, "Ventricular"))
        return 1;
    if (TBeatClassification::sameLabel(word, "Supra ventricular"))
        return 3;
    return 4;
}

// Sequential reads of the file's bytes up to the end it had when the load
// began, one field at a time: no more of the file is in memory than the
// record being read. Each read either takes all it asks for, adding it to
// the digest of the bytes read, or fails, taking nothing.
class Reader {
public:
    Reader(const RawFile& file, long long& pos, long long end, Sha256& read)
        : file(file), pos(pos), end(end), read(read)
    {
    }
    std::size_t left() const { return static_cast<std::size_t>(end - pos); }
    bool bytes(std::size_t n, const unsigned char*& out)
    {
        if (n > left())
            return false;
        buffer.resize(n);
        if (file.readAt(pos, buffer.data(), n) != n)
            return false;
        read.add(buffer);
        out = reinterpret_cast<const unsigned char*>(buffer.data());
        pos += static_cast<long long>(n);
        return true;
    }
    bool i32(std::int32_t& v)
    {
        const unsigned char* p = nullptr;
        if (!bytes(4, p))
            return false;
        v = LittleEndian::getI32(p);
        return true;
    }
    bool f64(double& v)
    {
        const unsigned char* p = nullptr;
        if (!bytes(8, p))
            return false;
        v = LittleEndian::getF64(p);
        return true;
    }

private:
    const RawFile& file;
    long long& pos;
    long long end;
    Sha256& read;
    std::string buffer;
};

void trace(const std::string& text)
{
    Traza::getInstance()->printText(0, "TRawFileBeatClassification : " + text);
}

} // namespace

TRawFileBeatClassification::TRawFileBeatClassification(TSignal* signal, TBeatList* beatList,
                                                       const FolderFile& fileName, int mode,
                                                       StudyFileAccess* access)
    : TBeatClassification(signal, beatList),
      file(mode == absentFile ? RawFile(fileName, access) : RawFile(fileName, mode, access))
{
    defaultClass = std::make_unique<TBeatClass>(0, signal, beatList);
    excludedClass = std::make_unique<TBeatClass>(-1, signal, beatList);
    counted(defaultClass);
    counted(excludedClass);
    position = classes.end();
    if (mode == 0)
        load();
    // A file made empty holds none of the reserved records until saved; a
    // file that is gone stays gone until the classes change: a reader
    // writes nothing.
    fileCurrent = mode != 1;
    changesAtRest = changes;
}

TRawFileBeatClassification::~TRawFileBeatClassification()
{
    if (discarded)
        return;
    try {
        save();
    } catch (const std::exception& e) {
        trace(e.what());
    } catch (...) {
        trace("error desconocido al guardar " + file.name());
    }
}

int TRawFileBeatClassification::getClassCount()
{
    return static_cast<int>(classes.size());
}

TBeatClass* TRawFileBeatClassification::getClass(int id)
{
    auto it = classes.find(id);
    return it == classes.end() ? nullptr : it->second.get();
}

TBeatClass* TRawFileBeatClassification::counted(std::unique_ptr<TBeatClass>& beatClass)
{
    beatClass->countChangesIn(&changes);
    return beatClass.get();
}

TBeatClass* TRawFileBeatClassification::createClass(int id)
{
    auto created = std::make_unique<TBeatClass>(id, signal, beatList);
    TBeatClass* result = counted(created);
    ++changes;
    auto it = classes.find(id);
    if (it != classes.end()) {
        // The enumeration must not be left on the class that goes away.
        if (position == it)
            ++position;
        classes.erase(it);
    }
    classes.emplace(id, std::move(created));
    if (id > highestId)
        highestId = id;
    return result;
}

TBeatClass* TRawFileBeatClassification::createNewClass()
{
    // An id is never reused nor wrapped round: past the largest id no new
    // class can be made.
    if (highestId == INT_MAX)
        throw TextError("TRawFileBeatClassification::createNewClass : no quedan identificadores de clase");
    return createClass(highestId + 1);
}

void TRawFileBeatClassification::mergeClasses(int targetId, int sourceId)
{
    // A class merged into itself would be deleted with its beats recoded to it.
    if (targetId == sourceId)
        return;
    TBeatClass* target = getClass(targetId);
    TBeatClass* source = getClass(sourceId);
    if (!target || !source)
        return;
    target->merge(*source);
    deleteClass(sourceId);
}

void TRawFileBeatClassification::deleteClass(int id)
{
    auto it = classes.find(id);
    if (it == classes.end())
        return;
    if (position == it)
        ++position;
    classes.erase(it);
    ++changes;
}

TBeatClass* TRawFileBeatClassification::getFirstClass()
{
    position = classes.begin();
    return getNextClass();
}

TBeatClass* TRawFileBeatClassification::getNextClass()
{
    if (position == classes.end())
        return nullptr;
    return (position++)->second.get();
}

TBeatClass* TRawFileBeatClassification::getDefaultClass()
{
    return defaultClass.get();
}

TBeatClass* TRawFileBeatClassification::getExcludedClass()
{
    return excludedClass.get();
}

void TRawFileBeatClassification::save()
{
    if (damaged || membersDropped) {
        // Keep what could not be read before the file is replaced.
        file.keepDamagedCopyOfItself();
        damaged = false;
        membersDropped = false;
    } else if (fileCurrent && !hasChanges()) {
        // Nothing changed since the file was read or written: a study only
        // looked at leaves its file alone, in a folder that cannot be
        // written too.
        return;
    }
    // Written once, digested as it is written; the old file is read back
    // only where its digest is not known or is the new one (changes that
    // undid each other), so that a file holding this content already is
    // left as it is.
    const std::uint64_t written = changes;
    file.replaceContent([this](const auto& put) { writeAll(put); }, &fileDigest);
    changesAtRest = written;
    fileCurrent = true;
}

void TRawFileBeatClassification::load()
{
    // Larger than any file of this study's classes: refused before any of
    // it is read.
    const long long end = file.length();
    if (end < 0 || static_cast<std::uint64_t>(end) > largestFile())
        throw FileTooLarge(file.name(), largestFile());
    long long pos = 0;
    Sha256 read;
    while (readClassRecord(pos, end, read)) {
    }
    // The bytes read, not what the classes write: a file written before
    // holds the same classes in another spelling ("%U" reads back as "%P").
    // A damaged file was not read whole.
    fileDigest = damaged ? std::string() : read.hex();
    if (damaged)
        trace("el archivo " + file.name() + " está dañado a partir del byte " + std::to_string(pos) +
              "; se cargaron las clases completas anteriores");
}

bool TRawFileBeatClassification::readClassRecord(long long& pos, long long end, Sha256& read)
{
    if (pos >= end)
        return false;
    Reader in(file, pos, end, read);
    // From here on, anything cut short is damage.
    damaged = true;

    std::int32_t id = 0;
    if (!in.i32(id))
        return false;
    // No more numbered classes than the study's beats can fill: a file
    // claiming more is damaged from here, and never fills the memory with
    // classes of no beat.
    if (id != -1 && id != 0 && classes.find(id) == classes.end() &&
        classes.size() + 2 >= FileLimits::maxClassCount(beatCount()))
        return false;
    TBeatClass* c = id == -1 ? excludedClass.get() : id == 0 ? defaultClass.get() : createClass(id);

    const unsigned char* label = nullptr;
    if (!in.bytes(labelSize, label))
        return false;
    const std::string text =
        utf8FromLatin1(std::string(reinterpret_cast<const char*>(label), strnlen(reinterpret_cast<const char*>(label), labelSize)));
    if (!text.empty() && text[0] == '%') {
        const int code = typeOfLetter(text.size() > 1 ? text[1] : '\0');
        const std::size_t slash = text.find('/');
        const std::string subtype = slash == std::string::npos ? std::string() : text.substr(slash + 1);
        if (!subtype.empty()) {
            addSubtypeLabel(code, subtype.c_str());
            c->setLabel(code, subtype.c_str());
        } else {
            c->setLabel(code, nullptr);
        }
    } else {
        c->setLabel(typeOfWord(text), nullptr);
    }

    const int leads = std::min(signal->getChannelCount(), TBeatClass::maxLeads);
    std::int32_t m = 0;
    // Counts are believed only as far as the file holds their data.
    if (!in.i32(m) || m < 0 || static_cast<std::size_t>(m) > in.left() / 4)
        return false;
    std::vector<int> members(static_cast<std::size_t>(m));
    const unsigned char* indices = nullptr;
    if (!in.bytes(4 * members.size(), indices))
        return false;
    for (std::size_t k = 0; k < members.size(); ++k)
        members[k] = LittleEndian::getI32(indices + 4 * k);
    // A member must be a beat of the list: a class never points at a beat
    // that does not exist (a beat file cut short, a damaged class file).
    const int beats = beatCount();
    const auto outside = std::remove_if(members.begin(), members.end(),
                                        [beats](int index) { return index < 0 || index >= beats; });
    if (outside != members.end()) {
        trace("la clase " + std::to_string(id) + " de " + file.name() + " tiene " +
              std::to_string(members.end() - outside) + " miembros fuera de los " + std::to_string(beats) +
              " latidos de la lista; se descartan");
        members.erase(outside, members.end());
        membersDropped = true;
    }
    c->setBeatIndices(static_cast<int>(members.size()), members.data());

    std::int32_t l = 0;
    if (!in.i32(l) || l < 0 || (leads > 0 && static_cast<std::size_t>(l) > in.left() / 8 / static_cast<std::size_t>(leads)))
        return false;
    // A file written at another sampling rate: the stored length is read,
    // and as much of it as the class holds is kept.
    std::vector<double> sum(static_cast<std::size_t>(std::max(l, c->getTemplateLength())), 0.0);
    for (int lead = 0; lead < leads; ++lead) {
        std::fill(sum.begin(), sum.end(), 0.0);
        const unsigned char* values = nullptr;
        if (!in.bytes(8 * static_cast<std::size_t>(l), values))
            return false;
        for (int i = 0; i < l; ++i)
            sum[static_cast<std::size_t>(i)] = LittleEndian::getF64(values + 8 * i);
        c->setTemplateSum(lead, sum.data());
    }

    double v = 0.0;
    if (!in.f64(v))
        return false;
    c->setRRSum(v);
    for (int lead = 0; lead < leads; ++lead) {
        if (!in.f64(v))
            return false;
        c->setQRSWidthSum(lead, v);
    }
    if (!in.f64(v))
        return false;
    c->setRRDifferenceSum(v);
    for (int lead = 0; lead < leads; ++lead)
        if (!in.f64(v))
            return false;
    for (int lead = 0; lead < leads; ++lead) {
        std::int32_t polarity = 0;
        if (!in.i32(polarity))
            return false;
        c->setPolaritySum(lead, polarity);
    }
    damaged = false;
    return true;
}

int TRawFileBeatClassification::beatCount() const
{
    return beatList ? std::max(beatList->getCount(), 0) : 0;
}

std::uint64_t TRawFileBeatClassification::largestFile() const
{
    return FileLimits::maxStudyFileSize("class", signal->getChannelCount(), signal->getSamplingRate(),
                                        static_cast<std::uint64_t>(beatCount()));
}

void TRawFileBeatClassification::writeAll(const std::function<void(std::string_view)>& put)
{
    std::string record;
    const auto write = [&](TBeatClass& c) {
        record.clear();
        writeClassRecord(record, c);
        put(record);
    };
    write(*excludedClass);
    write(*defaultClass);
    for (auto& [id, c] : classes)
        write(*c);
}

void TRawFileBeatClassification::writeClassRecord(std::string& out, TBeatClass& c)
{
    using namespace LittleEndian;
    const int leads = std::min(signal->getChannelCount(), TBeatClass::maxLeads);
    appendI32(out, c.getId());

    // The letter code, then "/" and the subtype; cut to keep the zero.
    std::string label = typeLetterCode(c.getType());
    if (!c.getSubtype().empty())
        label += "/" + latin1FromUtf8(c.getSubtype());
    label.resize(labelSize - 1, '\0');
    out += label;
    out += '\0';

    const int m = c.getBeatCount();
    appendI32(out, m);
    std::vector<int> members(static_cast<std::size_t>(m));
    c.getBeatIndices(members.data());
    for (int index : members)
        appendI32(out, index);

    const int l = c.getTemplateLength();
    appendI32(out, l);
    std::vector<double> sum(static_cast<std::size_t>(l));
    for (int lead = 0; lead < leads; ++lead) {
        c.getTemplateSum(lead, sum.data());
        for (double x : sum)
            appendF64(out, x);
    }
    appendF64(out, c.getRRSum());
    for (int lead = 0; lead < leads; ++lead)
        appendF64(out, c.getQRSWidthSum(lead));
    appendF64(out, c.getRRDifferenceSum());
    for (int lead = 0; lead < leads; ++lead)
        appendF64(out, 0.0);
    for (int lead = 0; lead < leads; ++lead)
        appendI32(out, truncToInt(c.getPolaritySum(lead)));
}
