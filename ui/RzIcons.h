// The pictures of the desktop: one set of SVG drawings (ui/icons), made
// into icons with pixmaps at the sizes in use for 1x and 2x screens, so they
// stay sharp at any scale factor.
#pragma once

#include <QIcon>
#include <QPixmap>
#include <QString>

class CDOb;

// The drawing "NAME.svg" as an icon; an empty icon when there is none.
QIcon RzIcon(const QString& name);
// The toolbar picture of a command; an empty icon when it has none.
QIcon RzCommandIcon(int id);
// The tree's picture of a design object: the project, a group or a folder
// (shown open while selected), a file by its resource type.
QIcon RzObjectIcon(const CDOb* object);
// The drawing "NAME.svg" at its own size, sharp on a screen of this pixel
// ratio; a null pixmap when there is none.
QPixmap RzPicture(const QString& name, qreal ratio);
// The application's own icon (the windows and the desktop entry).
QIcon RzApplicationIcon();
