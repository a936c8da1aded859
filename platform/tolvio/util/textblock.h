#pragma once
// Lines of numbers for the text formats (PTX, PTS, XYZ, TXT and ASCII PLY), built in a large
// block and handed to the output file in big writes. Numbers are written in fixed notation
// with a given count of decimals, the way every text writer of the library writes them.

#include <cstddef>
#include <vector>

#include "platform/tolvio/util/outputfile.h"

namespace TolvIO {

class TextBlock {
public:
    explicit TextBlock(OutputFile& out);

    // Appends v with `decimals` decimals (0..17), then a blank. Values too large for fixed
    // notation fall back to the shortest form that reads back exactly.
    void number(double v, int decimals);
    void integer(int v);
    // Ends the line (its last blank becomes the line feed) and writes the block out when it
    // is nearly full.
    void endLine();
    // Writes out what the block holds.
    void flush();

    // Decimals that keep the smallest of three per-axis resolutions (6 when none is given).
    static int decimalsFor(const double* scale);
    // True when number(v, decimals) writes a zero.
    static bool writtenAsZero(double v, int decimals);

private:
    OutputFile& m_out;
    std::vector<char> m_block;
    char* m_p;
    char* m_flushAt;  // past this, endLine() writes the block out
};

}  // namespace TolvIO
