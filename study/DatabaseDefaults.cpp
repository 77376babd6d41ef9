/*
 * Builds the two default database files as XML text in ISO-8859-1: a risk-factor table and an
 * acquisition-template table. Each builder writes the Latin-1 declaration, one element per
 * built-in entry and the closing tag, then runs the whole UTF-8 text through latin1Of so that its
 * bytes match the declared encoding. Each public accessor keeps its result in a function-local
 * static, so the text is built on the first call and the same reference is returned on every later
 * call.
 */
#include "study/DatabaseDefaults.h"

#include <cstddef>
#include <initializer_list>

namespace DatabaseDefaults {
namespace {

// The literals below are UTF-8 and hold nothing beyond Latin-1.
std::string latin1Of(const std::string& utf8)
{
    std::string out;
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(utf8[i]);
        // Only the lead bytes 0xC2 and 0xC3, which encode U+0080 to U+00FF, are folded with the
        // byte after them. For ó, 0xC3 0xB3 gives (0x03 << 6) | 0x33 = 0xF3. Any other byte,
        // including a lead byte at the very end of the text, is copied unchanged.
        if (c >= 0xC2 && c <= 0xC3 && i + 1 < utf8.size()) {
            out += static_cast<char>(((c & 0x03) << 6) | (static_cast<unsigned char>(utf8[i + 1]) & 0x3F));
            ++i;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

const char* const declaration = "<?xml version='1.0' encoding='ISO-8859-1'?>\n";

std::string buildRiskFactors()
{
    std::string text = declaration;
    text += "<riskFactorTable version='1'>\n";
    for (const char* name : {"Hipertensión", "Tabaquismo", "Ex-Tabaquismo", "Sedentarismo", "Obesidad", "Diabetes",
                             "Stress", "Dislipemia", "PTCA", "Angor", "Infarto Agudo de Miocardio", "Gota",
                             "Cinecoronariografía", "CRM", "Marcapasos"})
        text += std::string("\t<riskFactor name='") + name + "'><state>-1</state><comment></comment></riskFactor>\n";
    text += "</riskFactorTable>\n";
    return latin1Of(text);
}

std::string buildAcqTemplates()
{
    struct Template {
        const char* name;
        const char* clearLead;
        const char* showLead1;
        const char* showLead2;
        const char* useMonitor2;
        const char* selected;
    };
    // Each flag text holds thirteen values, one per channel as in AcqTemplateData::channelCount,
    // and each value is followed by a space.
    const Template templates[] = {
        {"default", "0 0 0 0 0 0 0 0 0 0 0 0 0 ", "1 1 1 1 1 1 0 0 0 0 0 0 0 ", "0 0 0 0 0 0 1 1 1 1 1 1 0 ", "1", "1"},
        {"3 Channels", "1 0 1 1 1 1 1 0 1 1 0 1 1 ", "0 1 0 0 0 0 0 1 0 0 1 0 0 ", "0 0 0 0 0 0 0 0 0 0 0 0 0 ", "0",
         "0"},
    };
    std::string text = declaration;
    text += "<acqTemplateTable version='1'>\n";
    for (const Template& t : templates) {
        text += std::string("\t<acqTemplate name='") + t.name + "'>\n";
        text += std::string("\t\t<ClearLead>") + t.clearLead + "</ClearLead>\n";
        text += std::string("\t\t<ShowLead_1>") + t.showLead1 + "</ShowLead_1>\n";
        text += std::string("\t\t<ShowLead_2>") + t.showLead2 + "</ShowLead_2>\n";
        text += std::string("\t\t<UseMonitor2>") + t.useMonitor2 + "</UseMonitor2>\n";
        text += std::string("\t\t<Selected>") + t.selected + "</Selected>\n";
        text += "\t</acqTemplate>\n";
    }
    text += "</acqTemplateTable>\n";
    return latin1Of(text);
}

} // namespace

const std::string& riskFactorsFile()
{
    static const std::string text = buildRiskFactors();
    return text;
}

const std::string& acqTemplatesFile()
{
    static const std::string text = buildAcqTemplates();
    return text;
}

} // namespace DatabaseDefaults
