#pragma once
#include <initializer_list>
#include <string>
#include <string_view>

// A person's name from its parts in the order given (surname and name, or
// name and surname): each part trimmed, the empty ones left out, one space
// between the others; empty when every part is. A patient recorded without
// a first name reads "Pérez", never " Pérez", wherever the name is shown or
// becomes part of a file's name.
std::string personName(std::initializer_list<std::string_view> parts);
