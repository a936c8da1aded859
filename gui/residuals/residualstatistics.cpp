/*
 * Computes the residuals between the paired scans of a group and the figures drawn from them. A
 * caller collects the pairs, has their scans converted, moves cached pairs to the front and then
 * runs computeGroupResiduals(), which loads both clouds of a pair, measures their distances and
 * appends them to one vector. The histogram takes that whole vector, while the summary first cuts
 * it at the accuracy.
 */
#include "gui/residuals/residualstatistics.h"

#include "app/application/application.h"
#include "app/cache/pointcloudcache.h"
#include "app/conversion/conversiondriver.h"
#include "app/dialogs/dialogservice.h"
#include "app/jobs/scopedprogress.h"
#include "app/progress/progressbar.h"
#include "app/workspace/workspacedocument.h"
#include "app/workspace/workspaceutils.h"
#include "tolvcore/math/median.h"
#include "tolvcore/math/pointcloudstats.h"
#include "tolvmvs/src/tolvombrin/scan/scansgroup.h"
#include "tolvmvs/src/tolvombrin/stereo/stereopointcloud.h"

#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <limits>
#include <thread>

namespace {

constexpr int kBins = 64;
const char* const kResidualsTitle =
    QT_TRANSLATE_NOOP("GroupResidualsDialog", "Computing residuals...");

// Without an Application or a cache no scan counts as held, and the pairs then keep their order.
bool applicationCacheHolds(const TolvOmbrin::Scan& scan) {
    Application* app = Application::instance();
    if (!app || !app->pointCloudCache()) return false;
    return app->pointCloudCache()->contains(scan.filePath, 0);
}

Eigen::MatrixXd defaultWorldPoints(const TolvOmbrin::Scan& scan) {
    Eigen::MatrixXd points;
    {
        // The cloud reference goes before the (large) result is returned.
        const auto cloud = WorkspaceUtils::loadScanPointCloud(&scan, 0);
        // A cloud that cannot be loaded becomes a set of no points, which makes
        // computeGroupResiduals() end with an empty result instead of an exception.
        if (!cloud) return Eigen::MatrixXd(3, 0);
        points = cloud->getTransformedPoints();
    }
    const Eigen::Matrix3d rotation = scan.transform.topLeftCorner<3, 3>();
    const Eigen::Vector3d translation = scan.transform.block<3, 1>(0, 3);
    // Eigen evaluates the product into a temporary, so points may stand on both sides. The
    // translation must follow the rotation, or it would be rotated as well.
    points = rotation * points;
    points.colwise() += translation;
    return points;
}

}  // namespace

double median(const Eigen::VectorXd& values) {
    return TolvCore::median(values);
}

std::vector<HistogramBin> computeHistogram(const Eigen::VectorXd& values) {
    std::vector<HistogramBin> bins(kBins);
    // No values give 64 bins of zeros, as there is no minimum to take.
    if (values.size() == 0) return bins;
    const double min = values.minCoeff();
    const double max = values.maxCoeff();
    const double w = (max - min) / kBins;
    // Each edge is the mean of the edge counted down from max and up from min, so that the
    // two ends land on min and max without drift and a shared edge is one expression.
    for (int i = 0; i < kBins; ++i) {
        // With min 0 and max 64 the width is 1, and bin 3 gets 0.5 * (64 - 61) + 0.5 * 3 = 3 as
        // low and 4 as high. The high formula at i equals the low formula at i + 1.
        bins[i].low = 0.5 * (max - (kBins - i) * w) + 0.5 * (min + i * w);
        bins[i].high = 0.5 * (max - (kBins - 1 - i) * w) + 0.5 * (min + (i + 1) * w);
    }
    // Rounding could leave the outer edges slightly inside the data, and the extreme values would
    // then not be counted.
    bins.front().low = min;
    bins.back().high = max;
    for (Eigen::Index k = 0; k < values.size(); ++k) {
        const double v = values[k];
        // Finds the first bin whose high edge is not below v, so with edges at 3, 4 and 5 a value
        // of 4 goes to [3, 4]. When all values are equal the width is 0 and the first bin takes
        // them all. A NaN reaches the first bin too, but fails the test on its low edge.
        const auto bin =
            std::lower_bound(bins.begin(), bins.end(), v,
                             [](const HistogramBin& b, double value) { return b.high < value; });
        if (bin != bins.end() && bin->low <= v) ++bin->count;
    }
    return bins;
}

Eigen::VectorXd valuesAtMost(const Eigen::VectorXd& values, double limit) {
    Eigen::VectorXd kept(values.size());
    Eigen::Index n = 0;
    for (Eigen::Index i = 0; i < values.size(); ++i)
        if (values[i] <= limit) kept[n++] = values[i];
    // conservativeResize() keeps the n values already written; a plain resize() need not. A NaN
    // fails the comparison above and is dropped.
    kept.conservativeResize(n);
    return kept;
}

Eigen::VectorXd elementPower(const Eigen::VectorXd& values, double exponent) {
    return values.array().pow(exponent).matrix();
}

ResidualSummary summarizeResiduals(const Eigen::VectorXd& residuals, double accuracy) {
    const Eigen::VectorXd kept = valuesAtMost(residuals, accuracy);
    const double n = double(kept.size());
    ResidualSummary summary;
    summary.median = median(kept);
    const double mean = kept.sum() / n;
    // Mean of the squares minus the square of the mean. Residuals 1, 2, 3 and 10 with accuracy 5
    // keep 1, 2 and 3: median 2, variance 14 / 3 - 4, about 0.667.
    summary.variance = elementPower(kept, 2.0).sum() / n - mean * mean;
    return summary;
}

PairingVector residualPairsOfGroup(const WorkspaceDocument& document,
                                   TolvOmbrin::ScansGroup* group) {
    PairingVector pairs;
    for (const auto& operation : document.operations())
        WorkspaceUtils::collectAlignedScanPairs(group, pairs, operation.get());
    return pairs;
}

void orderPairsCachedFirst(PairingVector& pairs, const TolvOmbrin::ScansGroup& group,
                           const CachedScanTest& cached) {
    const CachedScanTest test = cached ? cached : CachedScanTest(applicationCacheHolds);
    auto held = [&](int index) {
        if (index < 0 || size_t(index) >= group.scans.size() || !group.scans[size_t(index)])
            return false;
        return test(*group.scans[size_t(index)]);
    };
    // Cached pairs come first so that their clouds are used before loads for other pairs can push
    // them out. With scans 0 and 2 cached, (0, 1), (1, 2), (0, 2) becomes (0, 2), (0, 1), (1, 2).
    std::stable_partition(pairs.begin(), pairs.end(), [&](const Pairing& pair) {
        return held(pair.fixed) && held(pair.moving);
    });
}

bool ensureScansConverted(QWidget* parent, const std::vector<TolvOmbrin::Scan*>& scans) {
    if (scans.empty()) return true;
    const std::vector<char> codes = ConversionDriver::convertScans(scans, true);
    // Code 1 means stopped and is looked for in all codes first, so a stop wins over a failure:
    // codes 0, 2, 1 give no box. Codes 0, 2, 3 give one box, for the second scan, and the rest
    // goes unreported.
    for (size_t i = 0; i < codes.size() && i < scans.size(); ++i)
        if (codes[i] == 1) return false;
    for (size_t i = 0; i < codes.size() && i < scans.size(); ++i) {
        if (codes[i] == 0) continue;
        Dialogs::warning(parent,
                         QCoreApplication::translate("GroupResidualsDialog", "Conversion Failed"),
                         QCoreApplication::translate("GroupResidualsDialog",
                                                     "Unable to convert '%1'.\nCheck the Log for "
                                                     "more information.")
                             .arg(QString::fromStdString(scans[i]->filePath)));
        return false;
    }
    return true;
}

Eigen::MatrixXd loadScanWorldPoints(const std::vector<std::shared_ptr<TolvOmbrin::Scan>>& scans,
                                    int index) {
    if (index < 0 || size_t(index) >= scans.size() || !scans[size_t(index)])
        throw std::out_of_range("invalid vector<T> subscript");
    return defaultWorldPoints(*scans[size_t(index)]);
}

Eigen::VectorXd computeGroupResiduals(const ResidualRequest& request) {
    const QString title = QCoreApplication::translate("GroupResidualsDialog", kResidualsTitle);
    // Kept in a local because the progress calls take a bare pointer into it, up to the last pair.
    const QByteArray titleText = title.toUtf8();
    ScopedProgress progress(title, false, true);
    ProgressBar* window = progress.window();
    if (window) window->resetTicks(unsigned(request.pairs.size()), titleText.constData());

    auto pointsOf = [&](int index) {
        // Checked here as well, so that a custom loader gets no bad index either. The exception
        // ends the job and reaches its caller.
        if (index < 0 || size_t(index) >= request.scans.size() || !request.scans[size_t(index)])
            throw std::out_of_range("invalid vector<T> subscript");
        return request.loader ? request.loader(*request.scans[size_t(index)])
                              : loadScanWorldPoints(request.scans, index);
    };

    std::vector<double> all;
    for (const Pairing& pair : request.pairs) {
        // One tick per pair, before its work. Pause and cancel are looked at here, between pairs,
        // so a pair under way is finished first.
        if (window) window->update(titleText.constData());
        while (progress.isPaused() && !progress.isAborted())
            std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        if (progress.isAborted()) return Eigen::VectorXd();

        const Eigen::MatrixXd first = pointsOf(pair.fixed);
        const Eigen::MatrixXd second = pointsOf(pair.moving);
        // One empty cloud ends the whole job and drops the distances gathered so far, not just
        // this pair.
        if (first.cols() == 0 || second.cols() == 0) return Eigen::VectorXd();

        TolvCore::PointCloudStats stats(first, second, request.threshold, request.distanceType);
        stats.compute();
        const std::vector<double>& distances = stats.distances();
        // Copied, because the distances belong to stats, which ends with this pass.
        all.insert(all.end(), distances.begin(), distances.end());
    }
    // The map is a view of all; returning it as a VectorXd copies the numbers before the vector
    // goes.
    return Eigen::Map<const Eigen::VectorXd>(all.data(), Eigen::Index(all.size()));
}
