// The archive view (one icon per archive of the project, with its text) and
// the archive editor (the directory of one archive as a sortable report
// list). Both show the core's maintenance models; their commands are the
// maintenance operations of the command line's "wad" command.
#pragma once

#include <QDialog>
#include <QImage>
#include <QListWidget>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

class CArchiveEditor;
class CDObRoot;
class CArchiveSet;
class QLabel;
class QTreeWidget;

class RzArchiveView : public QListWidget {
    Q_OBJECT

public:
    explicit RzArchiveView(QWidget* parent = nullptr);
    ~RzArchiveView() override;
    // Re-reads the items from the open project's root (none: empty items).
    void Reload(CDObRoot* root);
    void Reload();
    // The commands of the context menu on the archive with this index.
    void EditArchive(int index);
    void ClearArchive(int index);
    void CompressArchive(int index);
    void RemoveUnused(int index);
    void ShowProperties(int index);
    bool CanEdit(int index) const;
    bool CanClear(int index) const;

private:
    void ShowContextMenu(const QPoint& position);
    std::unique_ptr<CArchiveSet> m_pModel;
};

// An entry's data as a picture: a bitmap record decoded on its own palette,
// or on `palette` (red, green, blue per entry) when it carries none; pixels
// of the key colour are transparent in records encoded for transparency.
// Upright: the record's first row (its bottom one) is the image's last.
// Null for data that is no valid bitmap record.
QImage RzDecodeBitmapEntry(const std::vector<uint8_t>& data, const std::vector<uint32_t>& palette);
// The colours of a palette record or of a bitmap record that carries one,
// as QRgb values; nothing for other data.
std::optional<std::vector<uint32_t>> RzPaletteOfEntry(const std::vector<uint8_t>& data);

class RzArchiveEditor : public QDialog {
    Q_OBJECT

public:
    RzArchiveEditor(CDObRoot* root, int index, QWidget* parent = nullptr);
    ~RzArchiveEditor() override;
    CArchiveEditor& GetModel() { return *m_pModel; }
    QTreeWidget* GetList() const { return m_pList; }
    // A header click.
    void SortByColumn(int column);
    // The context commands on a row of the list (in the list's order).
    void DeleteRow(int row);
    void UpdateRow(int row);
    void ExtractRow(int row);
    void ViewRow(int row);
    // The resource of the row's ID: opened in its editor (also a double
    // click), or selected in the project tree; "The resource was not found
    // in the project." when the project has no such ID.
    void EditRow(int row);
    void SelectRow(int row);
    void Reload();
    // The palette bitmap entries without their own are shown on: the first
    // palette found in this archive, then in the project's other archives.
    const std::vector<uint32_t>& GetPalette() const { return m_Palette; }

private:
    void ShowContextMenu(const QPoint& position);
    void FindPalette(CDObRoot* root, int index);
    class CDOb* ObjectOfRow(int row) const;
    std::unique_ptr<CArchiveEditor> m_pModel;
    std::vector<uint32_t> m_Palette;
    QTreeWidget* m_pList;
    QLabel* m_pFields;
};
