#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tolvcore/objectsystems/object.h"

namespace TolvDax {

class Camera;

// A tie point: a position, a colour, an id unique within the run, and the cameras that see it
// with the pixel position in each. Owned by its point cloud; persistent as "TolvDax.Point".
// The cameras fill the observations after loading (Camera::afterLoad).
class Point : public TolvCore::Object {
public:
    static const char* staticClassName() { return "TolvDax.Point"; }

    struct Observation {
        Camera* camera = nullptr;  // not owned
        float x = 0.0f;
        float y = 0.0f;
    };

    // Something a user of the point attaches to it; deleted with the point.
    class Attachment {
    public:
        virtual ~Attachment() = default;
    };

    Point() = default;
    ~Point() override;
    Point(const Point&) = delete;
    Point& operator=(const Point&) = delete;

    std::string className() const override { return staticClassName(); }
    void load(TolvCore::InStream& stream) override;
    // Streams older than the stored id get a fresh one.
    void afterLoad(const std::string& directory) override;
    void save(TolvCore::OutStream& stream) override;
    uint64_t byteSize(const std::string& version) const override;

    // Inserts the observation in imageIndex order (compared unsigned); a second one from the
    // same index is refused with "Cam coords already found". False then.
    bool addObservation(Camera* camera, float x, float y);
    // The position of the camera's index in the list (binary search), or -1.
    int findObservation(const Camera* camera) const;
    // Takes the next id of the run (thread-safe).
    void assignId();
    // Removes the camera's entry (later entries move up); called by the camera's destructor.
    void removeObservation(const Camera* camera);

    double position[3] = {0.0, 0.0, 0.0};
    uint8_t color[3] = {0, 0, 0};
    std::vector<std::unique_ptr<Attachment>> attachments;
    std::vector<std::array<uint8_t, 32>> records;  // 32-byte records of its users; freed with it
    std::vector<Observation> observations;         // sorted by the cameras' imageIndex
    int32_t id = -1;
    // The cloud that took the point while a stream was loaded; a second claim is refused, so
    // a damaged stream cannot give one point two owners.
    const void* loadedInto = nullptr;

private:
    // Length of the legacy link list read from a stream before "Tolvek_0424"; it belongs to
    // the record's byte count for those versions.
    int32_t mLegacyLinkCount = 0;
};

bool registerPointFactory();

}  // namespace TolvDax

namespace {
[[maybe_unused]] const bool pointClassRegistrar = TolvDax::registerPointFactory();
}  // namespace
