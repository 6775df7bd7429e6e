// The console pictures of simulated machines, drawn into an RGB565 buffer with a 5x7 font.
#include "hostsim/virt/Thumbnail.h"

#include <algorithm>
#include <array>
#include <vector>

namespace hostsim::virt {

namespace {

// Seven rows of five bits per glyph, the leftmost pixel in the highest bit.
struct Glyph {
    char Ch;
    std::array<quint8, 7> Rows;
};

constexpr Glyph Font[] = {
    {'A', {0x0E, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}}, {'B', {0x1E, 0x11, 0x11, 0x1E, 0x11, 0x11, 0x1E}},
    {'C', {0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E}}, {'D', {0x1E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x1E}},
    {'E', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F}}, {'F', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x10}},
    {'G', {0x0E, 0x11, 0x10, 0x17, 0x11, 0x11, 0x0F}}, {'H', {0x11, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}},
    {'I', {0x0E, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E}}, {'J', {0x07, 0x02, 0x02, 0x02, 0x02, 0x12, 0x0C}},
    {'K', {0x11, 0x12, 0x14, 0x18, 0x14, 0x12, 0x11}}, {'L', {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1F}},
    {'M', {0x11, 0x1B, 0x15, 0x15, 0x11, 0x11, 0x11}}, {'N', {0x11, 0x11, 0x19, 0x15, 0x13, 0x11, 0x11}},
    {'O', {0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}}, {'P', {0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10, 0x10}},
    {'Q', {0x0E, 0x11, 0x11, 0x11, 0x15, 0x12, 0x0D}}, {'R', {0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11}},
    {'S', {0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E}}, {'T', {0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04}},
    {'U', {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}}, {'V', {0x11, 0x11, 0x11, 0x11, 0x11, 0x0A, 0x04}},
    {'W', {0x11, 0x11, 0x11, 0x15, 0x15, 0x15, 0x0A}}, {'X', {0x11, 0x11, 0x0A, 0x04, 0x0A, 0x11, 0x11}},
    {'Y', {0x11, 0x11, 0x0A, 0x04, 0x04, 0x04, 0x04}}, {'Z', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x10, 0x1F}},
    {'0', {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}}, {'1', {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'2', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}}, {'3', {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E}},
    {'4', {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}}, {'5', {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E}},
    {'6', {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}}, {'7', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}},
    {'8', {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}}, {'9', {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C}},
    {'-', {0x00, 0x00, 0x00, 0x1F, 0x00, 0x00, 0x00}}, {'_', {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x1F}},
    {'.', {0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x0C}}, {':', {0x00, 0x0C, 0x0C, 0x00, 0x0C, 0x0C, 0x00}},
    {'(', {0x02, 0x04, 0x08, 0x08, 0x08, 0x04, 0x02}}, {')', {0x08, 0x04, 0x02, 0x02, 0x02, 0x04, 0x08}},
    {'/', {0x00, 0x01, 0x02, 0x04, 0x08, 0x10, 0x00}}, {' ', {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
};
constexpr std::array<quint8, 7> Unknown = {0x1F, 0x11, 0x11, 0x11, 0x11, 0x11, 0x1F};

const std::array<quint8, 7>& GlyphOf(QChar c) {
    const QChar up = c.toUpper();
    for (const Glyph& g : Font)
        if (up == QLatin1Char(g.Ch)) return g.Rows;
    return Unknown;
}

constexpr quint16 Rgb(int r, int g, int b) {
    return static_cast<quint16>(((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3));
}

constexpr quint16 Background = Rgb(0, 32, 96);
constexpr quint16 Text = Rgb(255, 255, 255);

quint16 BandColour(const QString& state) {
    const QString s = state.toLower();
    if (s == QLatin1String("running")) return Rgb(0, 176, 80);
    if (s == QLatin1String("paused")) return Rgb(255, 192, 0);
    if (s.startsWith(QLatin1String("start")) || s.startsWith(QLatin1String("resum"))) return Rgb(0, 112, 192);
    if (s.startsWith(QLatin1String("sav")) || s.startsWith(QLatin1String("paus"))) return Rgb(237, 125, 49);
    if (s.startsWith(QLatin1String("stop"))) return Rgb(192, 0, 0);
    return Rgb(128, 128, 128);
}

class Canvas {
public:
    Canvas(int w, int h) : FWidth(w), FHeight(h), FPixels(static_cast<std::size_t>(w) * h, Background) {}
    void Fill(int x0, int y0, int x1, int y1, quint16 colour) {
        for (int y = std::max(0, y0); y < std::min(FHeight, y1); ++y)
            for (int x = std::max(0, x0); x < std::min(FWidth, x1); ++x)
                FPixels[static_cast<std::size_t>(y) * FWidth + x] = colour;
    }
    // One line of text centred at row y, scale pixels per font pixel; cut to what fits.
    void Line(const QString& text, int y, int scale) {
        const int advance = 6 * scale;
        const int fits = std::max(0, (FWidth - 2 * scale) / advance);
        const QString shown = text.left(fits);
        int x = (FWidth - static_cast<int>(shown.size()) * advance + scale) / 2;
        for (QChar c : shown) {
            const auto& rows = GlyphOf(c);
            for (int r = 0; r < 7; ++r)
                for (int col = 0; col < 5; ++col)
                    if (rows[r] & (0x10 >> col))
                        Fill(x + col * scale, y + r * scale, x + (col + 1) * scale, y + (r + 1) * scale,
                             Text);
            x += advance;
        }
    }
    QByteArray Bytes() const {
        QByteArray out;
        out.resize(static_cast<qsizetype>(FPixels.size()) * 2);
        for (std::size_t i = 0; i < FPixels.size(); ++i) {
            out[static_cast<qsizetype>(2 * i)] = static_cast<char>(FPixels[i] & 0xFF);
            out[static_cast<qsizetype>(2 * i + 1)] = static_cast<char>(FPixels[i] >> 8);
        }
        return out;
    }

private:
    int FWidth, FHeight;
    std::vector<quint16> FPixels;
};

}  // namespace

QByteArray DrawThumbnail(const QString& name, const QString& stateText, int width, int height) {
    if (width < 1 || height < 1) return {};
    Canvas canvas(width, height);
    const int scale = std::max(1, std::min(width / 80, height / 60));
    const int band = std::max(2, height / 8);
    canvas.Fill(0, 0, width, band, BandColour(stateText));
    const int textHeight = 7 * scale;
    const int gap = 3 * scale;
    const int top = band + std::max(0, (height - band - 2 * textHeight - gap) / 2);
    canvas.Line(name, top, scale);
    canvas.Line(stateText, top + textHeight + gap, scale);
    return canvas.Bytes();
}

quint16 PixelAt(const QByteArray& image, int width, int x, int y) {
    if (width < 1 || x < 0 || y < 0 || x >= width) return 0;
    const qsizetype i = (static_cast<qsizetype>(y) * width + x) * 2;
    if (i + 1 >= image.size()) return 0;
    return static_cast<quint16>(static_cast<quint8>(image[i]) | (static_cast<quint8>(image[i + 1]) << 8));
}

}  // namespace hostsim::virt
