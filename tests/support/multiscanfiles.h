#pragma once
// Scan files holding several scans, written by our own scan writer: an E57 file with one
// data3D entry per scan, or a PTX file whose clouds follow one another (each written by the
// writer, then joined). Every scan has its own points, count and pose.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "platform/tolvio/formats/e57writer.h"
#include "platform/tolvio/meshwriter.h"
#include "platform/tolvio/util/diagnostics.h"

namespace TolvTest {

struct ScanSpec {
    int count = 0;
    bool posed = true;
    // Column-major scanner pose: a turn of `turn` radians about z and a shift.
    double turn = 0.0;
    double shift[3] = {0, 0, 0};

    void pose(double out[16]) const {
        const double c = std::cos(turn), s = std::sin(turn);
        const double m[16] = {c, s, 0, 0, -s, c, 0, 0, 0, 0, 1, 0, shift[0], shift[1], shift[2], 1};
        std::copy(m, m + 16, out);
    }
};

// The points of scan `scan`, 3 x count in the scanner's frame: walls and a floor around the
// scanner, a little different per scan.
inline std::vector<double> multiScanPoints(int count, int scan) {
    std::vector<double> p(size_t(3 * count));
    for (int i = 0; i < count; ++i) {
        const double u = double(i % 40) / 39.0 - 0.5, v = double((i / 40) % 40) / 39.0 - 0.5;
        double* q = &p[size_t(3 * i)];
        switch (i % 3) {
            case 0:
                q[0] = 4.0 + 0.5 * scan, q[1] = 8.0 * u, q[2] = 3.0 * v;
                break;
            case 1:
                q[0] = 8.0 * u, q[1] = -5.0 - scan, q[2] = 3.0 * v;
                break;
            default:
                q[0] = 8.0 * u, q[1] = 10.0 * v, q[2] = -1.5;
                break;
        }
        q[0] += 1e-4 * (i % 7);
        q[1] += 1e-4 * (i % 11);
        q[2] += 1e-4 * (i % 13);
    }
    return p;
}

// Writes the scans into one file of the path's format (".e57" or ".ptx"); false on failure.
inline bool writeMultiScanFile(const std::string& path, const std::vector<ScanSpec>& scans) {
    std::vector<std::vector<double>> points;
    std::vector<std::vector<double>> poses;
    for (size_t s = 0; s < scans.size(); ++s) {
        points.push_back(multiScanPoints(scans[s].count, int(s)));
        poses.emplace_back(16);
        scans[s].pose(poses.back().data());
    }
    if (path.size() > 4 && path.compare(path.size() - 4, 4, ".e57") == 0) {
        std::vector<TolvIO::WriteData> data(scans.size());
        std::vector<const TolvIO::WriteData*> list;
        for (size_t s = 0; s < scans.size(); ++s) {
            data[s].points = points[s].data();
            data[s].count = size_t(scans[s].count);
            data[s].hasPose = scans[s].posed;
            std::copy(poses[s].begin(), poses[s].end(), data[s].pose);
            list.push_back(&data[s]);
        }
        TolvIO::Diagnostics diag(nullptr, path);
        return TolvIO::E57Writer::write(path, list, diag);
    }
    // PTX: each cloud written alone, then the files joined in order.
    std::string joined;
    for (size_t s = 0; s < scans.size(); ++s) {
        const std::string part = path + ".part" + std::to_string(s) + ".ptx";
        std::unique_ptr<TolvIO::IMeshWriter> writer(TolvIO::CreateMeshWriter(nullptr));
        writer->setPoints({points[s].data(), 3, int64_t(scans[s].count)});
        writer->setPose(poses[s].data());
        if (!writer->write(part.c_str(), "")) return false;
        std::ifstream in(part, std::ios::binary);
        joined.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        in.close();
        std::remove(part.c_str());
    }
    std::ofstream out(path, std::ios::binary);
    out << joined;
    return bool(out.flush());
}

}  // namespace TolvTest
