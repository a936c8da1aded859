/*
 * Collects the settings and array views for one scan, checks that they fit together and passes
 * them to the writer for the path's format. The setters only store values; the point, normal,
 * colour and intensity views stay apart from m_data until write() has compared their sizes.
 * write() then fills in m_data and returns the format writer's result. Settings persist between
 * writes, so a second write() reuses whatever was not set again.
 */
#include "platform/tolvio/meshwriter.h"

#include <cmath>
#include <ostream>

#include "platform/tolvio/formats/e57writer.h"
#include "platform/tolvio/formats/laswriter.h"
#include "platform/tolvio/formats/plywriter.h"
#include "platform/tolvio/formats/scandata.h"
#include "platform/tolvio/formats/textwriter.h"
#include "platform/tolvio/util/fileformat.h"

namespace TolvIO {
namespace {

class MeshWriter : public IMeshWriter {
public:
    explicit MeshWriter(std::ostream* log) : m_log(log) {}

    void setBinary(bool binary) override { m_data.binary = binary; }
    void setOrigin(MatrixView<const double> origin) override {
        // Accepts a row or a column of three; a null or smaller view leaves the earlier origin and
        // m_originSet as they were.
        if (origin.data && origin.rows * origin.cols >= 3) {
            for (int k = 0; k < 3; ++k) m_data.origin[k] = origin.data[k];
            m_originSet = true;
        }
    }
    void setProducerName(const char* name) override { m_data.producer = name ? name : ""; }
    void setScale(MatrixView<const double> scale) override {
        if (scale.data && scale.rows * scale.cols >= 3)
            for (int k = 0; k < 3; ++k) m_data.scale[k] = scale.data[k];
    }
    void setPose(const double* pose16) override {
        m_data.hasPose = pose16 != nullptr;
        if (pose16) std::copy(pose16, pose16 + 16, m_data.pose);
    }
    void setIntensities(FloatArray intensities) override { m_intensities = intensities; }
    void setPoints(MatrixView<const double> points) override { m_points = points; }
    void setNormals(MatrixView<const float> normals) override { m_normals = normals; }
    void setColors(MatrixView<const uint8_t> colors) override { m_colors = colors; }

    bool write(const char* path, const char*) override {
        std::string file = path ? path : "";
        Diagnostics diag(m_log, file);
        // Zero columns pass whatever the row count or pointer, so an empty scan still reaches the
        // format writer; a negative count must stop here, before the conversion to size_t would
        // make it huge.
        if (m_points.cols < 0 || (m_points.cols > 0 && (m_points.rows != 3 || !m_points.data)))
            return diag.fail("the points are not a 3 x N matrix");
        const size_t n = size_t(m_points.cols);
        // Zero columns mean the attribute is absent. Otherwise there must be one column per point:
        // with 100 points, 0 or 100 normals pass and 99 fail.
        auto matches = [n](auto view) {
            return view.cols == 0 || (view.rows == 3 && view.data && size_t(view.cols) == n);
        };
        if (!matches(m_normals)) return diag.fail("normals and points differ in number");
        if (!matches(m_colors)) return diag.fail("colours and points differ in number");
        if (m_intensities.count != 0 && (size_t(m_intensities.count) != n || !m_intensities.data))
            return diag.fail("intensities and points differ in number");
        m_data.points = m_points.data;
        m_data.count = n;
        // Absent attributes become null pointers, which is how TextWriter decides which columns to
        // write; a stale pointer beside a zero count would be read for each point.
        m_data.normals = m_normals.cols > 0 ? m_normals.data : nullptr;
        m_data.colors = m_colors.cols > 0 ? m_colors.data : nullptr;
        m_data.intensities = m_intensities.count > 0 ? m_intensities.data : nullptr;
        // m_originSet stays false here, so each write() computes the mean afresh for its own
        // points. For x values 10, 20 and 60 the origin is 30, leaving offsets of -20, -10 and 30;
        // without points it is 0, which avoids dividing by zero.
        if (!m_originSet) {
            // The mean of the points, so scaled integers stay small.
            double sum[3] = {0, 0, 0};
            for (size_t i = 0; i < n; ++i)
                for (int k = 0; k < 3; ++k) sum[k] += m_points.data[3 * i + k];
            for (int k = 0; k < 3; ++k) m_data.origin[k] = n ? sum[k] / double(n) : 0;
        }
        try {
            switch (formatOf(file)) {
                case FileFormat::Las:
                    return LasWriter::write(file, m_data, diag);
                case FileFormat::Ply:
                    return PlyWriter::write(file, m_data, diag);
                case FileFormat::E57:
                    return E57Writer::write(file, m_data, diag);
                case FileFormat::Ptx:
                case FileFormat::Pts:
                case FileFormat::Xyz:
                case FileFormat::Txt:
                    return TextWriter::write(file, m_data, diag);
                // Compressed LAS and the vendor formats end here too, along with unknown
                // extensions.
                default:
                    return diag.fail("no writer for this file type");
            }
        } catch (const std::bad_alloc&) {
            return diag.fail("not enough memory to write the file");
        }
    }

private:
    std::ostream* m_log;  // not owned
    WriteData m_data;
    bool m_originSet = false;
    MatrixView<const double> m_points;
    MatrixView<const float> m_normals;
    MatrixView<const uint8_t> m_colors;
    FloatArray m_intensities;
};

}  // namespace

IMeshWriter* CreateMeshWriter(void* log) {
    return new MeshWriter(static_cast<std::ostream*>(log));
}

}  // namespace TolvIO
