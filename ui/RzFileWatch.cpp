#include "RzFileWatch.h"

#include <QFileInfo>

RzFileWatch::RzFileWatch(QObject* parent) : QObject(parent)
{
    m_Quiet.setSingleShot(true);
    m_Quiet.setInterval(100);
    connect(&m_Watcher, &QFileSystemWatcher::fileChanged, this, [this] { OnEvent(); });
    // The folder tells of a file renamed over the watched name, and of the
    // name coming back after it was missing.
    connect(&m_Watcher, &QFileSystemWatcher::directoryChanged, this, [this] {
        if (!m_Watcher.files().contains(m_Path) && QFileInfo::exists(m_Path))
            OnEvent();
    });
    connect(&m_Quiet, &QTimer::timeout, this, [this] {
        Rearm();
        emit Changed(m_Path);
    });
}

void RzFileWatch::Watch(const QString& path)
{
    if (!m_Watcher.files().isEmpty())
        m_Watcher.removePaths(m_Watcher.files());
    if (!m_Watcher.directories().isEmpty())
        m_Watcher.removePaths(m_Watcher.directories());
    m_Quiet.stop();
    m_Path = path.isEmpty() ? QString() : QFileInfo(path).absoluteFilePath();
    m_Folder = m_Path.isEmpty() ? QString() : QFileInfo(m_Path).absolutePath();
    if (!m_Folder.isEmpty())
        m_Watcher.addPath(m_Folder);
    Rearm();
}

void RzFileWatch::Retry()
{
    if (!m_Path.isEmpty())
        m_Quiet.start();
}

void RzFileWatch::OnEvent()
{
    Rearm();
    m_Quiet.start();
}

void RzFileWatch::Rearm()
{
    // A file replaced by a rename left the watch with its old inode.
    if (!m_Path.isEmpty() && !m_Watcher.files().contains(m_Path) && QFileInfo::exists(m_Path))
        m_Watcher.addPath(m_Path);
}
