#pragma once

namespace TolvDax {

// The two best similarities one keypoint met among the other image's keypoints, and which
// keypoint gave the best.
class LoweMatch {
public:
    virtual ~LoweMatch() = default;

    // Similarities of 0 or below never count; an equal value does not replace the best.
    void update(float similarity, int candidate) {
        if (similarity > best) {
            second = best;
            best = similarity;
            index = candidate;
        } else if (similarity > second) {
            second = similarity;
        }
    }

    int index = -1;  // position of the most similar keypoint of the other list; -1: none
    float best = 0.0f;
    float second = 0.0f;
};

}  // namespace TolvDax
