#pragma once

#include <cstdint>
#include <string>

// Number texts of the project file, independent of the process locale: a decimal comma
// locale must neither change what is written nor what is read.
namespace NumberText {

// Seventeen significant digits ("%.17g" in the C locale): reads back bit for bit.
std::string formatDouble(double value);

// Reads a double like "%lf" in the C locale (leading white space, trailing text ignored);
// false when the text does not start with a number.
bool parseDouble(const char* text, double* value);

// "%d"-like: false when the text does not start with a number in the int range.
bool parseInt(const char* text, int* value);

// "%u"-like: false when the text does not start with a number in the 32-bit range.
bool parseUnsigned(const char* text, uint32_t* value);

// The standard unsigned 64-bit decimal conversion (std::stoull): throws
// std::invalid_argument("invalid stoull argument") for a text without digits and
// std::out_of_range("stoull argument out of range") above the 64-bit range.
uint64_t parseId(const std::string& text);

}  // namespace NumberText
