#pragma once
#include <string>
#include <vector>

// The text with each "%s" in turn replaced by one of the values (which may
// hold any character, a '%' too); a message of the catalogue made whole.
std::string filledIn(const std::string& text, const std::vector<std::string>& values);
