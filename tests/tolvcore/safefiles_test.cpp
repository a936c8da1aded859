// The core's file writers over every kind of target: written or refused as stated.

#include <gtest/gtest.h>

#include "tests/support/scratchfiles.h"
#include "tests/support/targetkinds.h"
#include "tolvcore/utils/plymeshwriter.h"

TEST(CoreFileSafety, PlyMeshWriterOverEveryTargetKind) {
    TolvCore::PlyMeshWriter writer;
    writer.setVertices(Eigen::MatrixXd::Random(3, 5000));
    TolvTest::checkWriterOverTargetKinds(
        TolvTest::scratchFolder("safefiles/ply"),
        [&](const std::string& path) { return writer.write(path); }, ".ply");
}
