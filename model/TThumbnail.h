// The thumbnail of a machine's screen: 16 bits per pixel (5 red, 6 green, 5 blue, red in the high
// bits), rows from the top, two bytes per pixel with the low byte first, as the host delivers it.
// A value type; the machine item owns one and writes it under the model lock.
#pragma once

#include <QByteArray>
#include <QtGlobal>

class TThumbnail {
public:
    int Width() const { return FWidth; }
    int Height() const { return FHeight; }
    const QByteArray& Bits() const { return FBits; }
    bool IsEmpty() const { return FWidth <= 0 || FHeight <= 0; }

    // Sets the size; the content is kept when the size does not change, else cleared to black.
    void SetSize(int Width, int Height);
    // Every pixel 0x808080 (what a machine that shows no image gets).
    void FillGrey();
    // Copies the host's bytes from the top-left on; returns false when the data ends before the
    // picture does (the rest keeps its previous content).
    bool CopyFrom(const QByteArray& data);

    quint16 Pixel(int x, int y) const;     // the RGB565 value; 0 outside
    quint32 PixelRgb(int x, int y) const;  // 0xRRGGBB with each channel widened to 8 bits

    static constexpr quint16 Grey565 = 0x8410;  // red, green and blue 128 each

private:
    int FWidth = 0;
    int FHeight = 0;
    QByteArray FBits;
};
