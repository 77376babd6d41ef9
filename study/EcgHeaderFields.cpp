#include "study/EcgHeaderFields.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include <libintl.h>
#include <pugixml.hpp>

#include "study/FixedText.h"
#include "study/XmlFile.h"

namespace {

// Each header field a person types, with the label the study data dialog
// shows for it, in the dialog's order.
struct TypedField {
    const char* property;
    const char* label;
};
const TypedField typedFields[] = {
    {"patient/surname", "Apellido"},
    {"patient/name", "Nombre"},
    {"patient/birthDate", "Fecha de nacimiento"},
    {"patient/age", "Edad"},
    {"patient/gender", "Sexo"},
    {"patient/weight", "Peso"},
    {"patient/height", "Altura"},
    {"patient/personID", "DNI/otro"},
    {"patient/hospitalID", "Historia Clínica"},
    {"patient/socialSecurity", "Obra social"},
    {"patient/phoneNumber", "Teléfono"},
    {"patient/address", "Dirección"},
    {"patient/state", "Provincia"},
    {"patient/city", "Localidad"},
    {"patient/trainingZoneMax", "Máx. FC:"},
    {"patient/trainingZoneSubMax", "Sub máx. FC:"},
    {"institutionName", "Convenio:"},
    {"doctorName", "Responsable:"},
    {"referringDoctorName", "Solicitante:"},
};

// The bytes the text takes in the header, escaped and in ISO-8859-1.
std::size_t writtenSize(const std::string& text)
{
    pugi::xml_document doc;
    doc.append_child("x").append_child(pugi::node_pcdata).set_value(text.c_str());
    return xmlText(doc, "", pugi::format_raw | pugi::format_no_declaration, pugi::encoding_latin1).size() -
           std::string("<x></x>").size();
}

// The characters of the UTF-8 text: a byte each in ISO-8859-1.
std::size_t characters(const std::string& text)
{
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// The dialog's label without its colon.
std::string label(const char* text)
{
    std::string shown = dgettext("default", text);
    while (!shown.empty() && (shown.back() == ':' || shown.back() == ' '))
        shown.pop_back();
    return shown;
}

} // namespace

std::string ecgHeaderFieldsRefusal(int studyId, std::size_t excess, const EcgHeaderProperty& property)
{
    // A field takes its written bytes; it grows by what its & < > add.
    struct Taken {
        std::size_t order, bytes, growth;
    };
    std::vector<Taken> taken;
    for (std::size_t i = 0; i < std::size(typedFields); ++i) {
        const std::string text = trimmedText(property(typedFields[i].property));
        if (const std::size_t bytes = writtenSize(text); bytes > 0)
            taken.push_back({i, bytes, bytes - std::min(bytes, characters(text))});
    }
    // Named: the fields that grow most, as many as replacing their & < >
    // would make fit; when that is not enough, the largest of the rest too,
    // as many as emptying them would.
    std::stable_sort(taken.begin(), taken.end(), [](const Taken& a, const Taken& b) {
        return a.growth != b.growth ? a.growth > b.growth : a.bytes > b.bytes;
    });
    std::size_t named = 0, grown = 0, written = 0;
    for (; named < taken.size() && grown < excess && taken[named].growth > 0; ++named) {
        grown += taken[named].growth;
        written += taken[named].bytes;
    }
    std::stable_sort(taken.begin() + static_cast<std::ptrdiff_t>(named), taken.end(),
                     [](const Taken& a, const Taken& b) { return a.bytes > b.bytes; });
    for (; named < taken.size() && grown < excess && written < excess; ++named)
        written += taken[named].bytes;
    taken.resize(named);
    std::sort(taken.begin(), taken.end(), [](const Taken& a, const Taken& b) { return a.order < b.order; });
    std::string fields;
    for (const Taken& t : taken)
        fields += (fields.empty() ? "" : ", ") + label(typedFields[t.order].label);
    char text[2048];
    std::snprintf(text, sizeof text,
                  dgettext("default", "No se guardó nada: los datos del paciente y del estudio %d no caben en su "
                                      "archivo de señal; sobran %zu caracteres (cada & cuenta como 5, y cada < o > "
                                      "como 4). Acorte: %s."),
                  studyId, excess, fields.c_str());
    return text;
}
