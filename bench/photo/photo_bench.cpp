// How large a picked photo is before and after preparation (upright JPEG, quality 85) and how
// long the preparation takes. Pictures given on the command line are measured as they are;
// without any, a 4032 x 3024 camera-like picture (smooth shapes at several scales, fine sensor
// grain, JPEG quality 95 as phones write it) is made first.
#include "utils/photo_preparation.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QImageWriter>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// Value noise: a coarse random grid, bilinearly smoothed, summed over octaves.
QImage cameraLikePicture(int width, int height)
{
    // The fixed seed gives the same grids and grain on every run, so sizes from different runs can
    // be compared.
    QRandomGenerator random(1234);
    QImage image(width, height, QImage::Format_RGB32);
    struct Octave { int cell; double weight; std::vector<float> grid; int cols; };
    std::vector<Octave> octaves;
    for (int cell : {1024, 384, 128, 40, 12}) {
        // Coarse cells dominate: cell 1024 weighs 1.08, cell 12 about 0.09. The two extra columns
        // cover the rounded-down division and the right-hand neighbour: at width 4032 and cell
        // 1024 there are 3 + 2 = 5 columns, and the last pixel reads columns 3 and 4.
        Octave octave{cell, cell / 1024.0 + 0.08, {}, width / cell + 2};
        const int rows = height / cell + 2;
        // Three values per grid point, one for each colour channel, stored side by side.
        octave.grid.resize(size_t(octave.cols) * rows * 3);
        for (float &value : octave.grid)
            value = float(random.generateDouble());
        octaves.push_back(std::move(octave));
    }
    for (int y = 0; y < height; ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            double rgb[3] = {0, 0, 0}, total = 0;
            for (const Octave &o : octaves) {
                // The whole part picks the grid point up and to the left, the fraction the blend
                // towards the next one: x = 1536 with cell 1024 gives 1.5, halfway between columns
                // 1 and 2.
                const double fx = double(x) / o.cell, fy = double(y) / o.cell;
                const int ix = int(fx), iy = int(fy);
                const double tx = fx - ix, ty = fy - iy;
                for (int c = 0; c < 3; ++c) {
                    const auto at = [&](int gx, int gy) { return o.grid[(size_t(gy) * o.cols + gx) * 3 + c]; };
                    const double top = at(ix, iy) * (1 - tx) + at(ix + 1, iy) * tx;
                    const double bottom = at(ix, iy + 1) * (1 - tx) + at(ix + 1, iy + 1) * tx;
                    rgb[c] += (top * (1 - ty) + bottom * ty) * o.weight;
                }
                total += o.weight;
            }
            // Drawn once per pixel and added to all three channels, so the grain changes
            // brightness by up to 5 levels, not hue.
            const double grain = (random.generateDouble() - 0.5) * 10;
            // Dividing by the summed weights brings the value back to 0..1. The clamp is needed
            // because grain can push a channel past either end, such as 253 + 4.
            const auto channel = [&](int c) { return std::clamp(int(rgb[c] / total * 255 + grain), 0, 255); };
            line[x] = qRgb(channel(0), channel(1), channel(2));
        }
    }
    return image;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    // Holds the generated picture and the prepared output; both go when main returns.
    QTemporaryDir dir;
    QStringList pictures = app.arguments().mid(1);
    if (pictures.isEmpty()) {
        const QString made = dir.filePath(QStringLiteral("camera.jpg"));
        QImageWriter writer(made, "jpeg");
        writer.setQuality(95);
        writer.write(cameraLikePicture(4032, 3024));
        pictures << made;
    }
    for (const QString &picture : pictures) {
        QElapsedTimer clock;
        clock.start();
        // The clock spans this whole call, while making the test picture stays outside it.
        const auto result = PhotoPreparation::prepare(picture, dir.filePath(QStringLiteral("prepared.jpg")));
        const qint64 ms = clock.elapsed();
        // A refused picture is reported by its problem number and the rest are still measured; the
        // exit code stays 0.
        if (result.problem != PhotoPreparation::Problem::None) {
            out << picture << ": refused (" << int(result.problem) << ")\n";
            continue;
        }
        // MB means a million bytes, and the percentage is what remains: 4000000 bytes prepared to
        // 1000000 prints 25 %.
        out << picture << ": " << result.size.width() << "x" << result.size.height() << ", "
            << QString::number(result.sourceBytes / 1e6, 'f', 2) << " MB -> "
            << QString::number(result.bytes / 1e6, 'f', 2) << " MB ("
            << QString::number(100.0 * result.bytes / result.sourceBytes, 'f', 0) << " %) in " << ms << " ms\n";
    }
    return 0;
}
