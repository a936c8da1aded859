/*
 * Picks out the scans that need conversion, hands them to the driver as one batch and judges the
 * result by one status code per scan, where 0 means success.
 */
#include "gui/dialogs/conversionwarning.h"

#include "app/conversion/conversiondriver.h"
#include "app/dialogs/dialogservice.h"
#include "tolvmvs/src/tolvombrin/scan/scan.h"

#include <QCoreApplication>

bool convertScansOrWarn(QWidget* parent, const std::vector<TolvOmbrin::Scan*>& scans) {
    std::vector<TolvOmbrin::Scan*> unconverted;
    for (TolvOmbrin::Scan* scan : scans)
        if (scan && ConversionDriver::needsConversion(*scan)) unconverted.push_back(scan);
    // Null entries were skipped above, so a list holding nothing else also counts as success.
    if (unconverted.empty()) return true;

    const std::vector<char> status = ConversionDriver::convertScans(unconverted, true);
    // A conversion the user cancelled stops the caller without a message.
    for (char code : status)
        if (code == ConversionDriver::kCancelled) return false;
    for (size_t i = 0; i < unconverted.size(); ++i) {
        // A status list shorter than the batch counts as failure for the rest: with three scans
        // and codes {0, 0}, the third is reported.
        if (i < status.size() && status[i] == 0) continue;
        Dialogs::warning(
            parent, QCoreApplication::translate("ConversionWarning", "Conversion Failed"),
            QCoreApplication::translate(
                "ConversionWarning", "Unable to convert '%1'.\nCheck the Log for more information.")
                .arg(QString::fromStdString(unconverted[i]->filePath)));
        return false;
    }
    return true;
}
