// ImageList2: the pictures of 16 by 16 pixels that the detail trees address by number: the
// machine's current settings and its snapshots, virtual switches and volumes. Drawn here for this
// project; a number that names no picture gives an empty one. UI thread (made at the first use).
#pragma once

#include <QIcon>
#include <QPixmap>

namespace shell {

enum TImageList2Index {
    img2OpticalVolume = 6,     // a CD or DVD drive's volume
    img2Volume = 8,            // any other volume
    img2Switch = 13,           // a virtual switch
    img2CurrentSettings = 14,  // the machine's current settings ("Now")
    img2Snapshot = 15,         // a snapshot
};

const QPixmap& ImageList2Pixmap(int Index);
QIcon ImageList2Icon(int Index);

}  // namespace shell
