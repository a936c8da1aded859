#pragma once

#include <QString>

#include <Eigen/Core>

#include <cstdint>
#include <map>
#include <vector>

struct ExportOptions;
struct ExportServices;

namespace TolvOmbrin {
class Scan;
class ScansGroup;
class StereoPointCloud;
}  // namespace TolvOmbrin

// The arrays one writer call receives: points in the project frame, their colours and
// normals (empty when not written).
struct WriterPointArrays {
    Eigen::MatrixXd points;                                          // 3 x K
    Eigen::Matrix<uint8_t, Eigen::Dynamic, Eigen::Dynamic> colours;  // 3 x K or empty
    Eigen::MatrixXf normals;                                         // 3 x K or empty
    // Whether a placed cloud had normals of its own; without, none are written.
    bool anyNormals = false;

    // Room for k points; colours and normals only when they are wanted.
    void allocate(int64_t k, bool withColours, bool withNormals);
    // Writes the cloud's main and dense points from column `at` on, placed by
    // placement * cloud.transform: positions, colours (white where the cloud has none) and
    // unit normals (a dense point takes its parent's; (0, 0, 0) where the cloud has none, its
    // normals being all alike). Returns the column after them.
    int64_t place(const TolvOmbrin::StereoPointCloud& cloud, const Eigen::Matrix4d& placement,
                  int64_t at);
    // Keeps the first k columns.
    void shrink(int64_t k);
};

// The export of one group through the scan writer: a folder named after the group in the
// export folder, holding one file for the group (merge) or one per scan.
struct WriterExportTarget {
    TolvOmbrin::ScansGroup* group = nullptr;
    QString filePath;  // the group file with merge, else empty
    // Without merge, each scan's file; names that clash get " (2)", " (3)", ...
    std::map<const TolvOmbrin::Scan*, QString> scanFiles;
    QString planError;  // set when planning found no safe place for a file
    int8_t result = -1;

    // Creates the group folder `name` (one safe path component, unique among the exported
    // groups) in the export folder and names the files.
    static WriterExportTarget plan(const QString& exportFolder, const QString& name, bool merge,
                                   const QString& extension, TolvOmbrin::ScansGroup* group);
    // With merge, whether some group file exists; else whether some scan file does.
    static bool anyFileExists(const std::vector<WriterExportTarget>& targets, bool merge);

    // Writes the group; 0 written, -1 failed (the reason is logged). Exceptions of the cache
    // and cloud services pass to the caller; the writer is deleted on the way out.
    int8_t exportGroup(const ExportOptions& options, const ExportServices& services) const;
};

// Hands the arrays to a new writer and writes the file; the writer's answer.
bool writePointArrays(const WriterPointArrays& arrays, const ExportOptions& options,
                      const ExportServices& services, const std::string& path);
