#pragma once
#include <cstddef>
#include <functional>
#include <string>

// The texts a person types that a study's signal header holds (the study's
// names and its patient's data), and the refusal that names those to
// shorten when the header would not fit its area. Written as XML, a `&`
// takes five bytes and a `<` or `>` four, so fields the dialogs take whole
// can outgrow the area together.

// A study property's text (as TErgoStudy::getProperty gives it).
using EcgHeaderProperty = std::function<std::string(const std::string& property)>;

// The message, in the program's language, of the header of study studyId
// that takes excess bytes more than its area holds: it names, in the order
// the study data dialog shows them, the typed fields that take the most
// room in it, as many as together take that much.
std::string ecgHeaderFieldsRefusal(int studyId, std::size_t excess, const EcgHeaderProperty& property);
