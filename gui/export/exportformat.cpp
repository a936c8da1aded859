/*
 * Fixed table whose row numbers the export dialog stores as the last choice, so moving a row
 * changes which format a stored number selects.
 */
#include "gui/export/exportformat.h"

const std::array<ExportFormat, 8> exportFormats = {{
    {"Tolvek Development Kit (*.kdv)", ".kdv", false, false, false},
    {"LASer (*.las)", ".las", true, false, false},
    {"Polygon File Format (*.ply)", ".ply", true, true, true},
    {"E57 Lidar Point Cloud Format (*.e57)", ".e57", true, false, false},
    {"Plain Text Data Format (*.ptx)", ".ptx", true, false, false},
    {"ASCII Point Cloud (*.pts)", ".pts", true, false, false},
    {"ASCII Point Cloud (*.xyz)", ".xyz", false, false, false},
    {"ASCII Point Cloud (*.txt)", ".txt", true, true, false},
}};
