#pragma once

#include <QWizardPage>

class QButtonGroup;
class QDoubleSpinBox;
class QSpinBox;

// The wizard's second page: the engine's inliers threshold, downscale factor, keypoint count
// and matching preset, read from the "Drevantis" settings each time the page is entered and
// written back on Next (kept even when the wizard is cancelled later).
class AutoMergeWizardSettingsPage : public QWizardPage {
    Q_OBJECT

public:
    // Matching presets by button id.
    enum MatchingType { VeryFast = 0, Fast = 1, Accurate = 2 };
    struct MatchingPreset {
        int breakup;
        int preemptiveNeighborFeatures;
    };
    static MatchingPreset preset(MatchingType type);
    // The button shown for a stored pair: a pair that is no preset shows "Fast".
    static MatchingType matchingTypeOf(int breakup, int preemptiveNeighborFeatures);

    explicit AutoMergeWizardSettingsPage(QWidget* parent = nullptr);

    void initializePage() override;
    bool validatePage() override;

    QDoubleSpinBox* inliersThreshold() const { return m_inliersThreshold; }
    QSpinBox* downscaleFactor() const { return m_downscaleFactor; }
    QSpinBox* maxKeypoints() const { return m_maxKeypoints; }
    QButtonGroup* matchingType() const { return m_matchingType; }

private:
    void readSettings();
    void writeSettings();

    QDoubleSpinBox* m_inliersThreshold;
    QSpinBox* m_downscaleFactor;
    QSpinBox* m_maxKeypoints;
    QButtonGroup* m_matchingType;
};
