#pragma once
#include <initializer_list>
#include <string>

// The controller library translates its own texts, apart from the program's
// catalogues: it may be loaded by a program that binds no catalogue for it, in
// which case the Spanish source text is what the operator reads.
inline constexpr const char* kErgolinkTextDomain = "Ergolink";

// The translation of a source text in the library's text domain.
std::string ergolinkText(const char* source);

// Fills each "%s" of a (translated) text with the next argument, in order, and
// turns "%%" into "%". A catalogue entry with more or fewer "%s" than the
// source can therefore never read past the arguments.
std::string fillText(const std::string& text, std::initializer_list<std::string> arguments);
