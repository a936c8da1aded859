#pragma once
// Small readers written from the format documents (ASPRS LAS 1.2, the PLY description, ASTM
// E2807 for E57), independent of the library's readers: they check the structure a writer
// produced field by field and return the values. Each failed rule is a test failure naming it.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <tinyxml2.h>
#include <vector>

namespace FormatCheck {

inline std::vector<uint8_t> fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

template <typename T>
T get(const std::vector<uint8_t>& b, size_t at) {
    T v{};
    if (at + sizeof(T) <= b.size()) std::memcpy(&v, b.data() + at, sizeof(T));
    return v;
}

// Named columns of a point cloud, one value per point each.
struct Columns {
    size_t count = 0;
    std::map<std::string, std::vector<double>> values;
    bool has(const std::string& name) const { return values.count(name) > 0; }
    double at(const std::string& name, size_t i) const { return values.at(name).at(i); }
};

// LAS 1.2: the public header block, no variable-length records needed, point formats 0 to 3.
inline Columns readLas(const std::string& path) {
    Columns c;
    const auto b = fileBytes(path);
    EXPECT_GE(b.size(), 227u);
    if (b.size() < 227) return c;
    EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "LASF");
    EXPECT_EQ(b[24], 1);
    EXPECT_EQ(b[25], 2);
    const auto headerSize = get<uint16_t>(b, 94);
    const auto offset = get<uint32_t>(b, 96);
    const auto format = b[104];
    const auto length = get<uint16_t>(b, 105);
    const auto count = get<uint32_t>(b, 107);
    EXPECT_EQ(headerSize, 227);
    EXPECT_GE(offset, headerSize);
    EXPECT_LE(format, 3);
    const uint16_t lengths[4] = {20, 28, 26, 34};
    EXPECT_EQ(length, lengths[format & 3]);
    EXPECT_EQ(b.size(), size_t(offset) + size_t(count) * length) << "point data size";
    uint32_t byReturn = 0;
    for (int k = 0; k < 5; ++k) byReturn += get<uint32_t>(b, 111 + 4 * size_t(k));
    EXPECT_EQ(byReturn, count) << "points by return";
    double scale[3], shift[3], hi[3], lo[3];
    for (int k = 0; k < 3; ++k) {
        scale[k] = get<double>(b, 131 + 8 * size_t(k));
        shift[k] = get<double>(b, 155 + 8 * size_t(k));
        hi[k] = get<double>(b, 179 + 16 * size_t(k));
        lo[k] = get<double>(b, 187 + 16 * size_t(k));
    }
    if (b.size() != size_t(offset) + size_t(count) * length) return c;
    c.count = count;
    const char* axes[3] = {"x", "y", "z"};
    for (const char* name : {"x", "y", "z", "intensity"}) c.values[name];
    if (format == 2 || format == 3)
        for (const char* name : {"red", "green", "blue"}) c.values[name];
    for (uint32_t i = 0; i < count; ++i) {
        const size_t r = offset + size_t(i) * length;
        for (int k = 0; k < 3; ++k) {
            double v = get<int32_t>(b, r + 4 * size_t(k)) * scale[k] + shift[k];
            EXPECT_GE(v, lo[k] - scale[k]) << "point " << i << " below the header's minimum";
            EXPECT_LE(v, hi[k] + scale[k]) << "point " << i << " above the header's maximum";
            c.values[axes[k]].push_back(v);
        }
        c.values["intensity"].push_back(get<uint16_t>(b, r + 12));
        if (format == 2 || format == 3) {
            const size_t rgb = format == 2 ? 20 : 28;
            c.values["red"].push_back(get<uint16_t>(b, r + rgb));
            c.values["green"].push_back(get<uint16_t>(b, r + rgb + 2));
            c.values["blue"].push_back(get<uint16_t>(b, r + rgb + 4));
        }
    }
    return c;
}

// PLY, ascii or binary_little_endian, with the vertex element the only one.
inline Columns readPly(const std::string& path) {
    Columns c;
    const auto b = fileBytes(path);
    const std::string text(b.begin(), b.end());
    const size_t end = text.find("end_header\n");
    EXPECT_NE(end, std::string::npos);
    if (end == std::string::npos) return c;
    std::istringstream header(text.substr(0, end));
    std::string line, format;
    std::vector<std::pair<std::string, std::string>> props;  // type, name
    EXPECT_TRUE(std::getline(header, line) && line == "ply");
    while (std::getline(header, line)) {
        std::istringstream w(line);
        std::string key;
        w >> key;
        if (key == "format") {
            std::string version;
            w >> format >> version;
            EXPECT_EQ(version, "1.0");
        } else if (key == "element") {
            std::string name;
            w >> name >> c.count;
            EXPECT_EQ(name, "vertex");
        } else if (key == "property") {
            std::string type, name;
            w >> type >> name;
            props.push_back({type, name});
        } else {
            EXPECT_EQ(key, "comment") << line;
        }
    }
    const size_t data = end + 11;
    for (auto& p : props) c.values[p.second];
    if (format == "ascii") {
        std::istringstream body(text.substr(data));
        for (size_t i = 0; i < c.count; ++i) {
            EXPECT_TRUE(std::getline(body, line)) << "vertex " << i << " missing";
            std::istringstream w(line);
            for (auto& p : props) {
                double v = NAN;
                EXPECT_TRUE(bool(w >> v)) << "vertex " << i << " " << p.second;
                c.values[p.second].push_back(v);
            }
            std::string rest;
            EXPECT_FALSE(bool(w >> rest)) << "vertex " << i << " has extra values";
        }
        EXPECT_FALSE(std::getline(body, line) && !line.empty()) << "data after the vertices";
        return c;
    }
    EXPECT_EQ(format, "binary_little_endian");
    size_t stride = 0;
    for (auto& p : props)
        stride += p.first == "double" ? 8 : p.first == "float" ? 4 : p.first == "uchar" ? 1 : 0;
    EXPECT_EQ(b.size(), data + c.count * stride) << "vertex data size";
    if (b.size() != data + c.count * stride) return c;
    size_t at = data;
    for (size_t i = 0; i < c.count; ++i)
        for (auto& p : props) {
            double v = 0;
            if (p.first == "double") {
                v = get<double>(b, at);
                at += 8;
            } else if (p.first == "float") {
                v = get<float>(b, at);
                at += 4;
            } else {
                EXPECT_EQ(p.first, "uchar");
                v = b[at];
                at += 1;
            }
            c.values[p.second].push_back(v);
        }
    return c;
}

// CRC-32C (Castagnoli, reflected polynomial 0x82F63B78), bit by bit.
inline uint32_t crc32c(const uint8_t* p, size_t n) {
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i) {
        crc ^= p[i];
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0x82F63B78u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// E57: header, page checksums, the XML, the first scan's compressed vector: its section
// header, data packets (the first one at the section's data offset) and bit-packed fields.
struct E57Result : Columns {
    tinyxml2::XMLDocument xml;
};

inline void readE57(const std::string& path, E57Result& out) {
    const auto b = fileBytes(path);
    ASSERT_GE(b.size(), 48u);
    ASSERT_EQ(std::string(b.begin(), b.begin() + 8), "ASTM-E57");
    EXPECT_EQ(get<uint32_t>(b, 8), 1u);
    const auto fileLength = get<uint64_t>(b, 16), xmlOffset = get<uint64_t>(b, 24),
               xmlLength = get<uint64_t>(b, 32), page = get<uint64_t>(b, 40);
    ASSERT_EQ(fileLength, b.size());
    ASSERT_EQ(page, 1024u);
    ASSERT_EQ(b.size() % page, 0u);
    std::vector<uint8_t> logical;  // the file without checksums
    for (size_t p = 0; p < b.size(); p += page) {
        const uint8_t* q = b.data() + p;
        uint32_t stored = uint32_t(q[page - 4]) << 24 | uint32_t(q[page - 3]) << 16 |
                          uint32_t(q[page - 2]) << 8 | q[page - 1];
        ASSERT_EQ(crc32c(q, page - 4), stored) << "checksum of page " << p / page;
        logical.insert(logical.end(), q, q + page - 4);
    }
    auto toLogical = [&](uint64_t physical) {
        EXPECT_LT(physical % page, page - 4) << "offset inside a checksum";
        return physical / page * (page - 4) + physical % page;
    };
    const uint64_t xmlAt = toLogical(xmlOffset);
    ASSERT_LE(xmlAt + xmlLength, logical.size());
    const std::string xml(logical.begin() + long(xmlAt), logical.begin() + long(xmlAt + xmlLength));
    ASSERT_EQ(out.xml.Parse(xml.c_str()), tinyxml2::XML_SUCCESS) << xml;
    auto* root = out.xml.RootElement();
    ASSERT_NE(root, nullptr);
    auto* scan = root->FirstChildElement("data3D")->FirstChildElement("vectorChild");
    ASSERT_NE(scan, nullptr);
    auto* points = scan->FirstChildElement("points");
    ASSERT_NE(points, nullptr);
    ASSERT_STREQ(points->Attribute("type"), "CompressedVector");
    const uint64_t records = points->Unsigned64Attribute("recordCount");
    const uint64_t section = toLogical(points->Unsigned64Attribute("fileOffset"));
    ASSERT_LE(section + 32, logical.size());
    ASSERT_EQ(logical[section], 1) << "compressed vector section id";
    for (int k = 1; k < 8; ++k) EXPECT_EQ(logical[section + size_t(k)], 0) << "reserved byte";
    const auto sectionLength = get<uint64_t>(logical, section + 8);
    const auto dataOffset = get<uint64_t>(logical, section + 16);
    EXPECT_EQ(sectionLength % 4, 0u);
    ASSERT_LE(section + sectionLength, logical.size());
    ASSERT_LT(dataOffset, b.size());
    uint64_t packet = toLogical(dataOffset);
    ASSERT_GE(packet, section + 32);
    ASSERT_LT(packet, section + sectionLength) << "data offset outside the section";
    ASSERT_EQ(logical[packet], 1) << "the data offset holds no data packet";

    struct Field {
        std::string name, type;
        int64_t min = 0;
        double scale = 1, offset = 0;
        unsigned bits = 0;
        std::vector<uint8_t> bytes;
    };
    std::vector<Field> fields;
    for (auto* f = points->FirstChildElement("prototype")->FirstChildElement(); f;
         f = f->NextSiblingElement()) {
        Field d;
        d.name = f->Name();
        if (d.name.rfind("nor:", 0) == 0) d.name = d.name.substr(4);
        d.type = f->Attribute("type");
        if (d.type == "Float") {
            const char* pr = f->Attribute("precision");
            d.bits = pr && std::string(pr) == "single" ? 32 : 64;
        } else {
            d.min = f->Int64Attribute("minimum");
            const int64_t max = f->Int64Attribute("maximum");
            EXPECT_LE(d.min, max) << d.name;
            const uint64_t range = uint64_t(max) - uint64_t(d.min);
            while (d.bits < 64 && (range >> d.bits) != 0) ++d.bits;
            d.scale = f->DoubleAttribute("scale", 1);
            d.offset = f->DoubleAttribute("offset", 0);
        }
        fields.push_back(d);
    }
    // Data packets up to the section's end; index packets would carry type 0.
    while (packet < section + sectionLength) {
        ASSERT_EQ(logical[packet], 1) << "packet type";
        const size_t length = size_t(get<uint16_t>(logical, packet + 2)) + 1;
        const size_t streams = get<uint16_t>(logical, packet + 4);
        EXPECT_EQ(length % 4, 0u);
        ASSERT_EQ(streams, fields.size());
        size_t at = packet + 6 + 2 * streams;
        for (size_t s = 0; s < streams; ++s) {
            const size_t n = get<uint16_t>(logical, packet + 6 + 2 * s);
            ASSERT_LE(at + n, packet + length);
            fields[s].bytes.insert(fields[s].bytes.end(), logical.begin() + long(at),
                                   logical.begin() + long(at + n));
            at += n;
        }
        packet += length;
    }
    EXPECT_EQ(packet, section + sectionLength) << "packets end with the section";
    out.count = records;
    for (Field& f : fields) {
        EXPECT_GE(f.bytes.size() * 8, records * f.bits) << f.name << " stream too short";
        std::vector<double>& v = out.values[f.name];
        for (uint64_t i = 0; i < records && f.bytes.size() * 8 >= records * f.bits; ++i) {
            if (f.type == "Float") {
                v.push_back(f.bits == 32 ? double(get<float>(f.bytes, 4 * i))
                                         : get<double>(f.bytes, 8 * i));
                continue;
            }
            uint64_t raw = 0;  // least significant bit first
            for (unsigned k = 0; k < f.bits; ++k) {
                const uint64_t bit = i * f.bits + k;
                raw |= uint64_t((f.bytes[bit / 8] >> (bit % 8)) & 1) << k;
            }
            const double n = double(f.min + int64_t(raw));
            v.push_back(f.type == "ScaledInteger" ? n * f.scale + f.offset : n);
        }
    }
}

}  // namespace FormatCheck
