#pragma once

#include <QMetaType>

#include <cstdint>
#include <vector>

// Two scan positions within one group that an alignment paired, {fixed, moving}.
struct Pairing {
    int32_t fixed = -1;
    int32_t moving = -1;

    bool operator==(const Pairing& other) const {
        return fixed == other.fixed && moving == other.moving;
    }
    bool operator!=(const Pairing& other) const { return !(*this == other); }
    // Lexicographic: fixed first, then moving.
    bool operator<(const Pairing& other) const {
        return fixed != other.fixed ? fixed < other.fixed : moving < other.moving;
    }
    // Both positions set and different.
    bool isValid() const { return fixed >= 0 && moving >= 0 && fixed != moving; }
};

using PairingVector = std::vector<Pairing>;

Q_DECLARE_METATYPE(PairingVector)
