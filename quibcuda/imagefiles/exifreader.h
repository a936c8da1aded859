#pragma once

// The metadata of one image file as text, keyed by EXIF/TIFF tag number: EXIF through
// libexif, the file's own directories for TIFF-structured files (TIFF, DNG, TIFF-based
// raw formats) and, for DJI drone photos, the calibration in the XMP packet.

#include <map>
#include <string>

#include "platform/imagecodecs/metadata/exifblock.h"

class ExifReader {
public:
    explicit ExifReader(const std::string& path);

    // The reader holds EXIF data (always for TIFF-structured files).
    bool hasData() const { return !data.isNull(); }
    // The tag is in `tags` or in any EXIF directory of `data`.
    bool hasTag(int tag) const;
    // The tag's text, from `tags` first, else from `data`; empty when it is nowhere.
    // Model (272) gets " DW" appended when the photo is dewarped.
    std::string getString(int tag) const;

    void readTiffTags(const std::string& path);
    void readDjiXmpCalibration(const std::string& path);

    ImageCodecs::ExifBlock data;      // the file's EXIF data; null when it has none
    std::map<int, std::string> tags;  // texts read by the reader itself; they win over data
    bool dewarped = false;            // the XMP packet says the photo is already dewarped
    double focalLengthX = -1.0;       // calibrated focal length in pixels; -1 when not given
    double focalLengthY = -1.0;
    double opticalCenterX = -1.0;  // calibrated optical centre in pixels; -1 when not given
    double opticalCenterY = -1.0;
};
