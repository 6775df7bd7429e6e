// The machine thumbnail in the host's 16-bit form.
#include "model/TThumbnail.h"

void TThumbnail::SetSize(int Width, int Height) {
    if (Width == FWidth && Height == FHeight) return;
    FWidth = qMax(0, Width);
    FHeight = qMax(0, Height);
    FBits = QByteArray(qsizetype(FWidth) * FHeight * 2, '\0');
}

void TThumbnail::FillGrey() {
    for (qsizetype i = 0; i + 1 < FBits.size(); i += 2) {
        FBits[i] = char(Grey565 & 0xFF);
        FBits[i + 1] = char(Grey565 >> 8);
    }
}

bool TThumbnail::CopyFrom(const QByteArray& data) {
    const qsizetype n = qMin(data.size(), FBits.size());
    std::copy(data.begin(), data.begin() + n, FBits.begin());
    return n == FBits.size();
}

quint16 TThumbnail::Pixel(int x, int y) const {
    if (x < 0 || y < 0 || x >= FWidth || y >= FHeight) return 0;
    const qsizetype k = (qsizetype(y) * FWidth + x) * 2;
    return quint16(quint8(FBits[k]) | (quint8(FBits[k + 1]) << 8));
}

quint32 TThumbnail::PixelRgb(int x, int y) const {
    const quint16 p = Pixel(x, y);
    const quint32 r = (p >> 11) & 0x1F, g = (p >> 5) & 0x3F, b = p & 0x1F;
    return (r << 19) | (g << 10) | (b << 3);
}
