// Watches the files the desktop's documents have open for changes by other
// programs. A file replaced by a rename (the command line's save, a text
// editor's) is a new file with a new inode: the watch follows the name, also
// through the moment the name is missing, by watching the file's folder too.
// A change is reported once the file has been quiet for a short moment, so a
// save in several writes is one report; what changed is for the receiver to
// find out (its own save is reported too, and compares equal).
#pragma once

#include <QFileSystemWatcher>
#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>

class RzFileWatch : public QObject {
    Q_OBJECT

public:
    explicit RzFileWatch(QObject* parent = nullptr);

    // Watches `path` alone (an empty path: nothing).
    void Watch(const QString& path);
    const QString& Path() const { return m_Path; }
    // Reports the file again after the quiet time: for a receiver that could
    // not look at it at once (a build was running).
    void Retry();
    void SetQuietTime(int ms) { m_Quiet.setInterval(ms); }

signals:
    void Changed(const QString& path);

private:
    void OnEvent();
    void Rearm();

    QFileSystemWatcher m_Watcher;
    QTimer m_Quiet;
    QString m_Path;
    QString m_Folder;
};
