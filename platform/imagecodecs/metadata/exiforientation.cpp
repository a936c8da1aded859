#include "platform/imagecodecs/metadata/exiforientation.h"

#include <cstring>
#include <vector>

#include <libexif/exif-data.h>

namespace ImageCodecs {

int ExifOrientation::read(const unsigned char* data, size_t size) {
    static const unsigned char kHeader[6] = {'E', 'x', 'i', 'f', 0, 0};
    if (!data || size < 8) return 1;
    std::vector<unsigned char> block;
    if (std::memcmp(data, kHeader, 6) != 0) {
        // libexif wants the APP1 form; put the header in front of a bare TIFF block.
        block.assign(kHeader, kHeader + 6);
        block.insert(block.end(), data, data + size);
        data = block.data();
        size = block.size();
    }
    ExifData* exif = exif_data_new();
    if (!exif) return 1;
    // Read the tags as stored: no added defaults, no maker notes.
    exif_data_unset_option(exif, EXIF_DATA_OPTION_FOLLOW_SPECIFICATION);
    exif_data_set_option(exif, EXIF_DATA_OPTION_DONT_CHANGE_MAKER_NOTE);
    exif_data_load_data(exif, data, unsigned(size));
    int orientation = 1;
    ExifEntry* entry = exif_content_get_entry(exif->ifd[EXIF_IFD_0], EXIF_TAG_ORIENTATION);
    if (entry && entry->data && entry->components >= 1) {
        const ExifByteOrder order = exif_data_get_byte_order(exif);
        if (entry->format == EXIF_FORMAT_SHORT && entry->size >= 2)
            orientation = exif_get_short(entry->data, order);
        else if (entry->format == EXIF_FORMAT_LONG && entry->size >= 4)
            orientation = int(exif_get_long(entry->data, order));
    }
    exif_data_unref(exif);
    return orientation;
}

}  // namespace ImageCodecs
