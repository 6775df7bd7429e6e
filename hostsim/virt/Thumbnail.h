// The console pictures of simulated machines: a small drawing of the machine's name and state as
// RGB565 bytes (two per pixel, low byte first, rows top-down), the form the platform hands out
// thumbnails in. Drawn into a byte buffer with our own 5x7 font: the simulator links QtCore only.
#pragma once

#include <QByteArray>
#include <QString>

namespace hostsim::virt {

// The picture of a machine called name in the state called stateText ("Running", "Starting" ...),
// width x height pixels: a band coloured by state across the top, the name and the state below it.
// Same arguments, same bytes. Sizes below 1 give an empty array.
QByteArray DrawThumbnail(const QString& name, const QString& stateText, int width, int height);

// One pixel of such a picture (for tests): the RGB565 value at x, y; 0 outside.
quint16 PixelAt(const QByteArray& image, int width, int x, int y);

}  // namespace hostsim::virt
