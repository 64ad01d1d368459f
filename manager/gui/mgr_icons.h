// The manager's pictures, drawn at run time so that they scale with the screen: the tree's
// images, the tool bar's glyphs, the program's icon and the splash picture.
#pragma once

#include <QIcon>
#include <QPixmap>

namespace zub {

// A tree image (tree_image numbers).
QIcon tree_icon(int image);

// The glyph of a tool-bar command; a null icon for a command without one.
QIcon command_icon(int command);

// The program's icon (the frame, the password and about dialogs).
QIcon application_icon();

// The splash window's picture, 400 x 250.
QPixmap splash_picture();

}  // namespace zub
