#pragma once

#include <vector>

class QWidget;

namespace TolvOmbrin {
class Scan;
}

// Converts the scans that are not native yet, stopping at the first failure, which is shown
// as "Conversion Failed" naming its file; a conversion the user cancelled is not shown. True
// when every scan is native afterwards. GUI
// thread (the conversion itself runs on the long-job helper's worker).
bool convertScansOrWarn(QWidget* parent, const std::vector<TolvOmbrin::Scan*>& scans);
