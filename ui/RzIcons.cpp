/*
 * Renders SVG drawings from the built-in resources into icons and pictures. RzIcon does the
 * drawing and keeps each result by name until the program ends; the command, object and
 * application lookups only choose a name and go through it. Pair merges two such icons into one
 * with a normal and a selected look, in a store of its own. RzPicture renders afresh at each call.
 * The stores are function statics without a lock, so calls belong on the GUI thread, as pixmaps
 * do.
 */
#include "RzIcons.h"

#include "ProjView/DOb.h"
#include "RzCommandIds.h"

#include <QFile>
#include <QHash>
#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>

// The drawings live in a static library: their resources are registered by
// hand, the linker would leave their initialiser out. (Outside any
// namespace, as the registration asks.)
static void LoadDrawings()
{
    // The static's initialiser runs at the first call only, so every entry point may call
    // LoadDrawings without registering the resources twice.
    static const bool loaded = [] {
        Q_INIT_RESOURCE(RzIcons);
        return true;
    }();
    (void)loaded;
}

QIcon RzIcon(const QString& name)
{
    LoadDrawings();
    static QHash<QString, QIcon> made;
    if (auto it = made.find(name); it != made.end())
        return *it;
    QIcon icon;
    QSvgRenderer renderer(":/icons/" + name + ".svg");
    if (renderer.isValid()) {
        for (int size : {16, 20, 22, 24, 32, 48, 64, 128, 256})
            for (qreal ratio : {1.0, 2.0}) {
                // At size 16 and ratio 2.0 this is 32 x 32 real pixels; the ratio set below makes
                // it count as 16 x 16 again.
                QPixmap pixmap(QSize(size, size) * ratio);
                pixmap.fill(Qt::transparent);
                QPainter painter(&pixmap);
                renderer.render(&painter);
                painter.end();
                pixmap.setDevicePixelRatio(ratio);
                icon.addPixmap(pixmap);
            }
    }
    // A name without a valid drawing is stored too, as an empty icon, so its file is not looked
    // for again.
    made.insert(name, icon);
    return icon;
}

QPixmap RzPicture(const QString& name, qreal ratio)
{
    LoadDrawings();
    QSvgRenderer renderer(":/icons/" + name + ".svg");
    if (!renderer.isValid())
        return QPixmap();
    QPixmap pixmap(renderer.defaultSize() * ratio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    renderer.render(&painter);
    painter.end();
    pixmap.setDevicePixelRatio(ratio);
    return pixmap;
}

QIcon RzCommandIcon(int id)
{
    switch (id) {
    case RzCmd::FileSave: return RzIcon("save");
    case RzCmd::Server: return RzIcon("launch");
    case RzCmd::NewFolder: return RzIcon("new-folder");
    case RzCmd::NewFile: return RzIcon("new-file");
    case RzCmd::GenerateHeaders: return RzIcon("headers");
    case RzCmd::Compile: return RzIcon("compile");
    case RzCmd::CompileAndLink: return RzIcon("compile-link");
    case RzCmd::IncrCompileAlwaysLink: return RzIcon("incr-always-link");
    case RzCmd::IncrCompileAndLink: return RzIcon("incr-compile-link");
    case RzCmd::Stop: return RzIcon("stop");
    case RzCmd::Properties: return RzIcon("properties");
    case RzCmd::ProjectSettings: return RzIcon("project-settings");
    default: return {};
    }
}

namespace {

// One icon of two drawings: `normal`, and `selected` while the item is.
QIcon Pair(const QString& normal, const QString& selected)
{
    static QHash<QString, QIcon> made;
    const QString key = normal + "|" + selected;
    // The order of the names counts: "a|b" and "b|a" are two different icons.
    if (auto it = made.find(key); it != made.end())
        return *it;
    QIcon icon;
    for (auto [name, mode] : {std::pair{normal, QIcon::Normal}, std::pair{selected, QIcon::Selected}}) {
        const QIcon drawn = RzIcon(name);
        for (const QSize& size : drawn.availableSizes())
            for (qreal ratio : {1.0, 2.0})
                icon.addPixmap(drawn.pixmap(size, ratio), mode);
    }
    made.insert(key, icon);
    return icon;
}

}  // namespace

QIcon RzObjectIcon(const CDOb* object)
{
    // The first test that holds decides; the file type is asked only of an object that says it is
    // a file.
    if (object->IsRoot())
        return Pair("project", "project");
    if (object->IsGroup())
        return Pair("group", "group-open");
    if (!object->IsFile())
        return Pair("folder-closed", "folder-open");
    const std::string type = object->GetFileTypeName();
    const QString name = type == "Bitmap" ? "file-bitmap" : type == "BasicScript" ? "file-script"
                         : type == "Binary"                      ? "file-binary"
                                                                 : "file";
    // A file looks the same selected or not. Naming the drawing for both modes keeps Qt from
    // tinting a selected pixmap itself.
    return Pair(name, name);
}

QIcon RzApplicationIcon()
{
    return RzIcon("rizuzida");
}
