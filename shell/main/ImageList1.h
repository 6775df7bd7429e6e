// ImageList1: the 45 pictures of 16 by 16 pixels that the tree, the menus and the page tabs address
// by number. Drawn here for this project; a number that names no picture gives an empty one.
// UI thread (the pictures are made at the first use).
#pragma once

#include <QIcon>
#include <QPixmap>

namespace shell {

inline constexpr int ImageListCount = 45;
inline constexpr int ImageSize = 16;

// The picture of that number; an empty (transparent) one for -1, 39 and numbers out of range.
const QPixmap& ImageListPixmap(int Index);
QIcon ImageListIcon(int Index);
// A node's pictures side by side: the state picture, then the picture.
QIcon NodeIcon(int StateIndex, int ImageIndex);

}  // namespace shell
