/*
 * Holds the process-wide basic type labels and the label texts of one classification, and checks
 * and applies labels to its classes. All five basic labels must be set through setBasicTypeLabel
 * before any classification is built, because the constructor copies them into labels and
 * getBasicTypeLabel throws on an unset one. Subtype labels are added later as "basic/subtype"
 * texts. labelClass accepts only a text already in that list, then hands the class the type code
 * and the part after the slash. Every label comparison goes through sameLabel.
 */
#include "analysis/TBeatClassification.h"

#include <libintl.h>

#include <algorithm>

#include "analysis/TBeatClass.h"
#include "platform/TextError.h"

std::string TBeatClassification::labelRRUndetermined;
std::string TBeatClassification::labelRRPremature;
std::string TBeatClassification::labelRRCompensatory;
std::string TBeatClassification::labelRRNormal;

std::string getBeatTypeLabel(int code)
{
    static const char* const messageIds[TBeatClassification::basicTypeCount] = {
        "%N", "%V", "%F", "%S", "%U"};
    if (code < 0 || code >= TBeatClassification::basicTypeCount)
        return std::string();
    return dgettext("TypeLabels", messageIds[code]);
}

namespace {

// One character of a UTF-8 text, folded to lower case for the ASCII letters
// and the Latin-1 letters (À-Þ but ×), which is what the program's labels use.
char32_t nextFolded(const std::string& s, size_t& i)
{
    // A 0xC3 lead byte starts the two-byte UTF-8 form of U+00C0 to U+00FF, and the low six bits of
    // its continuation byte give the offset. Example: "Ñ" is C3 91, which gives 0xD1 and folds to
    // 0xF1, the same code that "ñ" (C3 B1) gives directly.
    const unsigned char c = static_cast<unsigned char>(s[i]);
    char32_t code = c;
    if (c == 0xC3 && i + 1 < s.size()) {
        code = 0xC0 + (static_cast<unsigned char>(s[i + 1]) & 0x3F);
        i += 2;
        if (code >= 0xC0 && code <= 0xDE && code != 0xD7)
            code += 0x20;
        return code;
    }
    // Any other byte, lead or continuation bytes included, is taken alone. Other multi-byte
    // characters are therefore compared byte by byte without folding.
    ++i;
    if (code >= 'A' && code <= 'Z')
        code += 'a' - 'A';
    return code;
}

} // namespace

// Both texts are walked in step, one folded character at a time. They match only when both run out
// together, so "ab" and "abc" differ.
bool TBeatClassification::sameLabel(const std::string& a, const std::string& b)
{
    size_t i = 0;
    size_t j = 0;
    while (i < a.size() && j < b.size())
        if (nextFolded(a, i) != nextFolded(b, j))
            return false;
    return i == a.size() && j == b.size();
}

std::vector<std::string>& TBeatClassification::basicTypeLabels()
{
    // Created on first use and shared by every classification in the process.
    static std::vector<std::string> table;
    return table;
}

TBeatClassification::TBeatClassification(TSignal* signal, TBeatList* beatList)
    : signal(signal), beatList(beatList)
{
    // getBasicTypeLabel returns null past the last code, which ends the loop. An unset label
    // throws here instead, so all five must be assigned first.
    for (int code = 0; const char* label = getBasicTypeLabel(code); ++code)
        labels.emplace_back(label);
}

TBeatClassification::~TBeatClassification() = default;

void TBeatClassification::setBasicTypeLabel(int code, const char* label)
{
    if (!label || !*label)
        throw TextError("TBeatClassification::setBasicTypeLabel : la etiqueta especificada es vacía");
    if (code < 0 || code >= basicTypeCount)
        throw TextError("TBeatClassification::setBasicTypeLabel : el código de tipo no es válido");
    std::vector<std::string>& table = basicTypeLabels();
    // The table is grown on first use so every code has a slot; an empty slot means the label is
    // unset.
    if (table.size() < basicTypeCount)
        table.resize(basicTypeCount);
    // Every slot is checked, including the one at this code, so assigning the same text again to
    // the same code also throws.
    for (const std::string& entry : table)
        if (sameLabel(entry, label))
            throw TextError(
                "TBeatClassification::setBasicTypeLabel : la etiqueta especificada ya fue utilizada");
    table[static_cast<size_t>(code)] = label;
}

const char* TBeatClassification::getBasicTypeLabel(int code)
{
    if (code < 0 || code >= basicTypeCount)
        return nullptr;
    std::vector<std::string>& table = basicTypeLabels();
    if (table.size() < basicTypeCount)
        table.resize(basicTypeCount);
    const std::string& entry = table[static_cast<size_t>(code)];
    if (entry.empty())
        throw TextError("TBeatClassification::getBasicTypeLabel : la etiqueta de tipo especificada "
                        "no fue asignada");
    // The pointer refers into the shared table and may not stay valid once the label of that code
    // is set again.
    return entry.c_str();
}

int TBeatClassification::getLabelType(const char* label) const
{
    // The whole type part is compared: a long label is never cut into a
    // shorter one that happens to match.
    std::string type = label ? label : "";
    // Only the text before the first slash is compared; with no slash, the whole label is the type
    // part. Example: "X/abc" is looked up as "X".
    type = type.substr(0, type.find('/'));
    for (int code = 0; code < basicTypeCount; ++code)
        if (sameLabel(getBasicTypeLabel(code), type))
            return code;
    return -1;
}

void TBeatClassification::labelClass(int id, const char* label)
{
    // An unknown id is ignored without error, before the label is even checked.
    TBeatClass* beatClass = getClass(id);
    if (!beatClass)
        return;
    if (!label || !*label)
        throw TextError("TBeatClassification::labelClass : la etiqueta no puede ser vacía");
    const int type = getLabelType(label);
    if (type < 0)
        throw TextError("TBeatClassification::labelClass : etiqueta inválida (tipo inválido)");
    const std::string text = label;
    // The full text, subtype included, must already be in labels: either a basic label from the
    // constructor or one added by addSubtypeLabel.
    if (std::none_of(labels.begin(), labels.end(),
                     [&](const std::string& entry) { return sameLabel(entry, text); }))
        throw TextError("TBeatClassification::labelClass : etiqueta inválida (subtipo inexistente)");
    const size_t slash = text.find('/');
    if (slash == std::string::npos)
        beatClass->setLabel(type, nullptr);
    else
        beatClass->setLabel(type, text.c_str() + slash + 1);
}

int TBeatClassification::countBeats(const char* label)
{
    const std::string text = label ? label : "";
    int count = 0;
    // A null or empty label counts the beats of every class; otherwise only classes whose full
    // label matches, ignoring case, are counted.
    for (TBeatClass* c = getFirstClass(); c; c = getNextClass())
        if (text.empty() || sameLabel(c->getLabel(), text))
            count += c->getBeatCount();
    return count;
}

const char* TBeatClassification::getLabel(int i) const
{
    if (i < 0 || i >= static_cast<int>(labels.size()))
        return nullptr;
    return labels[static_cast<size_t>(i)].c_str();
}

void TBeatClassification::addSubtypeLabel(int code, const char* subtype)
{
    if (!subtype || !*subtype)
        throw TextError("TBeatClassification::addSubtypeLabel : la etiqueta no puede ser vacía");
    const char* basic = getBasicTypeLabel(code);
    if (!basic)
        throw TextError("TBeatClassification::addSubtypeLabel : código de tipo inválido");
    const std::string label = std::string(basic) + "/" + subtype;
    // A label already present, in any letter case, is not added again, so the same subtype may be
    // added on every run.
    if (std::none_of(labels.begin(), labels.end(),
                     [&](const std::string& entry) { return sameLabel(entry, label); }))
        labels.push_back(label);
}
