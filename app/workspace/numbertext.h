#pragma once

#include <cstdint>
#include <string>

// Number texts of the project file, independent of the process locale: a decimal comma
// locale must neither change what is written nor what is read.
namespace NumberText {

// Seventeen significant digits ("%.17g" in the C locale): reads back bit for bit.
std::string formatDouble(double value);

// How the text of a number attribute reads. The whole text must be the number; white
// space around it is allowed, anything else after it is not.
enum class Reading { Ok, NotANumber, NotFinite, OutOfRange };

// A finite double in the C locale (as "%lf" reads it: decimal or hexadecimal, with an
// exponent); "nan", "inf" and numbers beyond the double range are NotFinite. A number too
// small for a double reads as zero or a subnormal.
Reading readDouble(const char* text, double* value);

// A decimal number in the int range ("%d").
Reading readInt(const char* text, int* value);

// A decimal number in the unsigned 32-bit range ("%u"); a minus sign is OutOfRange.
Reading readUnsigned(const char* text, uint32_t* value);

// A decimal number in the unsigned 64-bit range (scan identifiers); a minus sign is
// OutOfRange.
Reading readId(const char* text, uint64_t* value);

}  // namespace NumberText
