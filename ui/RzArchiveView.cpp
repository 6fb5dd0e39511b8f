/*
 * Shows the archives of a project as icons and the entries of one archive, in a dialog, as a list
 * with thumbnails. Each widget owns a model and sends its commands there; after a command that may
 * change the archive, Reload() rebuilds the items from the model. A list row and a model index are
 * the same number, which is why sorting is done in the model and not in the widget. Two free
 * functions turn the raw bytes of an entry into a palette or a picture, and the editor looks for a
 * fallback palette before it draws its first thumbnail.
 */
#include "RzArchiveView.h"

#include "RzIcons.h"
#include <algorithm>
#include "Tavdoc/ProjectDoc.h"
#include <QDialogButtonBox>

#include "ArchView/ArchiveMaintenance.h"
#include "ProjView/DObRoot.h"
#include "qelbitmap/QelBitmap.h"
#include "RzQtUi.h"
#include "TavApi.h"

#include <QApplication>
#include <QGridLayout>
#include <QHeaderView>
#include <QIcon>
#include <QPixmap>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QStyle>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

// The five images of an archive slot: no disk archive, unused, named but closed, open
// for writing, open read-only.
QIcon ArchiveIcon(int image)
{
    // A value outside 1 to 4, 0 included, ends in the default and shows the icon for no disk
    // archive.
    switch (image) {
    case 1: return RzIcon("archive-unused");
    case 2: return RzIcon("archive-closed");
    case 3: return RzIcon("archive");
    case 4: return RzIcon("archive-readonly");
    default: return RzIcon("archive-none");
    }
}

// Thumbnails of at most this size, and only for entries small enough to
// decode at once.
constexpr int kThumbnail = 32;
// 16 MiB, or 16,777,216 bytes. The editor compares an entry's listed length with it before
// loading, and the decoder compares the loaded bytes again.
constexpr size_t kLargestDecoded = 16u << 20;

// The length is tested first, so the validator sees at least a whole header. Its messages go to an
// empty callback, because most callers merely probe whether an entry is a bitmap and a refusal is
// an ordinary answer.
bool IsValidBitmap(const std::vector<uint8_t>& data)
{
    return data.size() >= static_cast<size_t>(QEL_BITMAP_HEADER_SIZE) &&
           QelBitmap::Validate(data.data(), data.size(), [](const std::string&) {});
}

}  // namespace

// Tries the data as a palette record first and as a bitmap record second.
std::optional<std::vector<uint32_t>> RzPaletteOfEntry(const std::vector<uint8_t>& data)
{
    std::vector<uint32_t> colours;
    if (data.size() >= static_cast<size_t>(QEL_PALETTE_HEADER_SIZE) && QelRgbPalette::Validate(data.data(), data.size())) {
        // The count is stored low byte first: bytes 0, 1, 0, 0 give 256. The loop has no bounds
        // test of its own and relies on the validation just passed.
        const int count = data[8] | data[9] << 8 | data[10] << 16 | data[11] << 24;
        for (int i = 0; i < count; ++i) {
            // Entries are four bytes apart and the fourth byte is not used, so entry 2 starts 8
            // bytes behind the header. qRgb makes each colour opaque.
            const uint8_t* entry = data.data() + QEL_PALETTE_HEADER_SIZE + 4 * i;
            colours.push_back(qRgb(entry[0], entry[1], entry[2]));
        }
        return colours;
    }
    if (!IsValidBitmap(data))
        return std::nullopt;
    QelBitmap bitmap;
    bitmap.m_Data = data;
    // A bitmap without colours gives nullopt, not an empty vector. That lets the decoder fall back
    // on the caller's palette and lets FindPalette go on searching.
    if (bitmap.NumColors() <= 0)
        return std::nullopt;
    for (int i = 0; i < bitmap.NumColors(); ++i) {
        const QelRgbEntry entry = bitmap.Color(i);
        colours.push_back(qRgb(entry.red, entry.green, entry.blue));
    }
    return colours;
}

// Decodes to one index byte per pixel, then maps each index through a colour table of at least 256
// entries, so that no byte value can point past its end.
QImage RzDecodeBitmapEntry(const std::vector<uint8_t>& data, const std::vector<uint32_t>& palette)
{
    if (data.size() > kLargestDecoded || !IsValidBitmap(data))
        return QImage();
    QelBitmap bitmap;
    bitmap.m_Data = data;
    std::vector<uint8_t> pixels;
    if (!QelDecodeBitmap(bitmap, pixels))
        return QImage();
    const int width = bitmap.Width();
    const int height = bitmap.Height();
    // The sign is tested before the casts, since a negative size would become a huge unsigned
    // number. The product is formed in size_t because 50000 by 50000 is 2,500,000,000, more than
    // an int holds.
    if (width <= 0 || height <= 0 || pixels.size() < static_cast<size_t>(width) * static_cast<size_t>(height))
        return QImage();
    // The record's own palette wins over the one passed in. With 16 colours, indices 16 to 255 are
    // filled up, and index 200 becomes the grey 200, 200, 200.
    std::vector<uint32_t> colours = RzPaletteOfEntry(data).value_or(palette);
    // Indices beyond the palette show grey ramps rather than nothing.
    for (size_t i = colours.size(); i < 256; ++i)
        colours.push_back(qRgb(static_cast<int>(i), static_cast<int>(i), static_cast<int>(i)));
    const bool keyed = (bitmap.Flags() & QEL_BITMAP_RLE_TRANSPARENCY) != 0;
    // Clears only the alpha byte, so 0xff00ff00 becomes 0x0000ff00. This must follow the filling
    // of the table, as the key index may lie beyond the record's own colours.
    if (keyed)
        colours[bitmap.KeyColor() & 0xff] &= 0x00ffffffu;
    // A record's rows run bottom-up, an image's top-down.
    QImage image(width, height, QImage::Format_ARGB32);
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        const uint8_t* row = pixels.data() + static_cast<size_t>(height - 1 - y) * static_cast<size_t>(width);
        for (int x = 0; x < width; ++x)
            line[x] = colours[row[x]];
    }
    return image;
}

RzArchiveView::RzArchiveView(QWidget* parent) : QListWidget(parent)
{
    setViewMode(QListView::IconMode);
    setIconSize(QSize(32, 32));
    setResizeMode(QListView::Adjust);
    // Items cannot be dragged about, so an item's row stays the index of its archive, as the
    // double click and the context menu assume.
    setMovement(QListView::Static);
    setWordWrap(true);
    setGridSize(QSize(110, 70));
    setContextMenuPolicy(Qt::CustomContextMenu);
    connect(this, &QWidget::customContextMenuRequested, this, &RzArchiveView::ShowContextMenu);
    connect(this, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem* item) { EditArchive(row(item)); });
}

// Defined here, where CArchiveSet is a complete type; the header only declares it, and unique_ptr
// needs the full type to delete it.
RzArchiveView::~RzArchiveView() = default;

// Replaces the model, then fills the list from it. EditArchive later takes the root back from this
// model.
void RzArchiveView::Reload(CDObRoot* root)
{
    m_pModel = std::make_unique<CArchiveSet>(root);
    Reload();
}

// Asks the present model for its items again without making a new one. Before the first root is
// set, the list just stays empty.
void RzArchiveView::Reload()
{
    clear();
    if (!m_pModel)
        return;
    for (const CArchiveSet::Item& item : m_pModel->GetItems())
        addItem(new QListWidgetItem(ArchiveIcon(item.m_Image), QString::fromStdString(item.m_Text)));
    // The first archive in sight, whatever was shown before.
    scrollToTop();
}

bool RzArchiveView::CanEdit(int index) const
{
    return m_pModel && m_pModel->CanEdit(index);
}

bool RzArchiveView::CanClear(int index) const
{
    return m_pModel && m_pModel->CanClear(index);
}

void RzArchiveView::EditArchive(int index)
{
    // A double click arrives here without passing the menu's enabled state, so the test is
    // repeated.
    if (!CanEdit(index))
        return;
    // The editor works on a model of its own over the same root, so this view's items are read
    // again once the dialog is done.
    RzArchiveEditor editor(m_pModel->GetRoot(), index, this);
    RzRunModal(editor);
    Reload();
}

void RzArchiveView::ClearArchive(int index)
{
    if (m_pModel)
        m_pModel->Clear(index, 0);
    Reload();
}

void RzArchiveView::CompressArchive(int index)
{
    if (m_pModel)
        m_pModel->Compress(index);
    Reload();
}

void RzArchiveView::RemoveUnused(int index)
{
    if (m_pModel)
        m_pModel->RemoveUnused(index);
    Reload();
}

// The one command here that does not rebuild the list afterwards.
void RzArchiveView::ShowProperties(int index)
{
    if (m_pModel)
        m_pModel->Properties(index);
}

void RzArchiveView::ShowContextMenu(const QPoint& position)
{
    QListWidgetItem* item = itemAt(position);
    if (item == nullptr)
        return;
    // The actions capture the index and not the item, because most of them end in Reload(), which
    // deletes the items. A click on empty space has already returned without a menu.
    const int index = row(item);
    QMenu menu(this);
    menu.addAction("&Edit...", this, [this, index] { EditArchive(index); })->setEnabled(CanEdit(index));
    menu.addAction("&Clear", this, [this, index] { ClearArchive(index); })->setEnabled(CanClear(index));
    menu.addAction("C&ompress...", this, [this, index] { CompressArchive(index); })->setEnabled(CanEdit(index));
    menu.addAction("&Remove Unused", this, [this, index] { RemoveUnused(index); })->setEnabled(CanEdit(index));
    menu.addSeparator();
    menu.addAction("&Properties...", this, [this, index] { ShowProperties(index); })->setEnabled(CanEdit(index));
    menu.exec(viewport()->mapToGlobal(position));
}

RzArchiveEditor::RzArchiveEditor(CDObRoot* root, int index, QWidget* parent)
    : QDialog(parent), m_pModel(std::make_unique<CArchiveEditor>(root, index)), m_pList(new QTreeWidget),
      m_pFields(new QLabel)
{
    setObjectName("dialog189");
    setWindowTitle("Archive Editor");
    QStringList headers;
    for (int column = 0; column < 4; ++column)
        headers << CArchiveEditor::GetColumnHeader(column);
    m_pList->setHeaderLabels(headers);
    m_pList->setRootIsDecorated(false);
    m_pList->setSelectionMode(QAbstractItemView::SingleSelection);
    // A tree's header reports clicks only when its sections are clickable. The tree's own sorting
    // stays off, since it would move rows away from their model indices.
    m_pList->header()->setSectionsClickable(true);
    m_pList->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_pList->header(), &QHeaderView::sectionClicked, this, &RzArchiveEditor::SortByColumn);
    connect(m_pList, &QWidget::customContextMenuRequested, this, &RzArchiveEditor::ShowContextMenu);
    // A double click edits the entry's resource.
    connect(m_pList, &QTreeWidget::itemDoubleClicked, this,
            [this](QTreeWidgetItem* item) { EditRow(m_pList->indexOfTopLevelItem(item)); });
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close);
    buttons->setObjectName("buttons");
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    // The label and the tree were created without a parent; adding them to the layout makes them
    // children of the dialog, which then deletes them.
    layout->addWidget(m_pFields);
    layout->addWidget(m_pList, 1);
    layout->addWidget(buttons);
    m_pList->setIconSize(QSize(kThumbnail, kThumbnail));
    // Qt takes the height of the first row for all rows, which fits because Reload() gives each
    // row the same size hint.
    m_pList->setUniformRowHeights(true);
    resize(620, 460);
    // Must come before Reload(), which draws the thumbnails with m_Palette. It runs only here, so
    // later reloads keep the palette found now.
    FindPalette(root, index);
    Reload();
}

void RzArchiveEditor::FindPalette(CDObRoot* root, int index)
{
    // Takes the first palette in row order and stops. A bitmap that carries its own colours counts
    // as well as a palette record. The model is refreshed first so that its rows are current.
    auto search = [this](CArchiveEditor& model) {
        model.Refresh();
        for (size_t row = 0; row < model.GetRows().size(); ++row) {
            std::vector<uint8_t> data;
            std::string error;
            // The length is tested before LoadRow, so an oversized entry is not read at all. A row
            // that fails to load is skipped and its error text dropped.
            if (model.GetRows()[row].m_Length > kLargestDecoded || !model.LoadRow(row, &data, &error))
                continue;
            if (std::optional<std::vector<uint32_t>> palette = RzPaletteOfEntry(data)) {
                m_Palette = std::move(*palette);
                return true;
            }
        }
        return false;
    };
    if (search(*m_pModel) || root == nullptr)
        return;
    // Goes through indices 0 to 7 without the archive already searched, with a temporary model for
    // each. If none has a palette, m_Palette stays empty and the decoder uses greys.
    for (int other = 0; other < 8; ++other) {
        if (other == index)
            continue;
        CArchiveEditor model(root, other);
        if (search(model))
            return;
    }
}

RzArchiveEditor::~RzArchiveEditor() = default;

void RzArchiveEditor::Reload()
{
    m_pModel->Refresh();
    // Each arg() call fills the lowest-numbered markers left, so the order of the calls must match
    // %1 to %5.
    m_pFields->setText(QString("Directory: %1\nFilename: %2\nArchive ID: %3    Entries: %4    Size: %5")
                           .arg(QString::fromStdString(m_pModel->GetDirectory()),
                                QString::fromStdString(m_pModel->GetFilename()))
                           .arg(m_pModel->GetArchiveID())
                           .arg(m_pModel->GetEntryCount())
                           .arg(QString::fromStdString(m_pModel->GetSizeText())));
    m_pList->clear();
    // Items are added in model order, so a top-level index can be handed to the model as a row. An
    // entry that is too large, unreadable or no bitmap still gets its row, only without an icon.
    for (size_t row = 0; row < m_pModel->GetRows().size(); ++row) {
        QStringList texts;
        for (const std::string& text : m_pModel->GetColumnTexts(row))
            texts << QString::fromStdString(text);
        auto* item = new QTreeWidgetItem(texts);
        for (int column = 0; column < 3; ++column)
            item->setTextAlignment(column, Qt::AlignRight | Qt::AlignVCenter);
        // Every row as high as a thumbnail, with one or without.
        item->setSizeHint(3, QSize(0, kThumbnail + 2));
        // A bitmap entry shows its thumbnail beside the ID name.
        std::vector<uint8_t> data;
        std::string error;
        if (m_pModel->GetRows()[row].m_Length <= kLargestDecoded && m_pModel->LoadRow(row, &data, &error)) {
            const QImage picture = RzDecodeBitmapEntry(data, m_Palette);
            // The picture is fitted into 32 by 32 with its proportions kept: 64 by 16 becomes 32
            // by 8, and 16 by 16 is enlarged to 32 by 32.
            if (!picture.isNull())
                item->setIcon(3, QIcon(QPixmap::fromImage(
                                     picture.scaled(kThumbnail, kThumbnail, Qt::KeepAspectRatio, Qt::FastTransformation))));
        }
        m_pList->addTopLevelItem(item);
    }
    // The columns are at least 75, 75, 75 and 300 pixels wide.
    static const int widths[4] = {75, 75, 75, 300};
    // Runs after the rows are in, as the width is measured from their contents. In the first
    // column a measured 60 is raised to 75, while 120 stays.
    for (int column = 0; column < 4; ++column) {
        m_pList->resizeColumnToContents(column);
        m_pList->setColumnWidth(column, std::max(m_pList->columnWidth(column), widths[column]));
    }
}

// Shows the warning itself, both for a row outside the list and for an unknown ID, so callers
// simply do nothing on null. The sign is tested before the cast because -1 would turn into a huge
// index.
CDOb* RzArchiveEditor::ObjectOfRow(int row) const
{
    const auto& rows = m_pModel->GetRows();
    CDOb* object =
        row >= 0 && static_cast<size_t>(row) < rows.size() ? TavGetObjectFromID(rows[static_cast<size_t>(row)].m_ID) : nullptr;
    if (object == nullptr)
        TavMessageBox("The resource was not found in the project.", TavButtons::Ok, TavIcon::Warning);
    return object;
}

void RzArchiveEditor::EditRow(int row)
{
    if (CDOb* object = ObjectOfRow(row))
        if (CProjectDoc* doc = TavGetProjectDoc())
            doc->Edit(object);
}

void RzArchiveEditor::SelectRow(int row)
{
    if (CDOb* object = ObjectOfRow(row))
        if (CProjectDoc* doc = TavGetProjectDoc())
            doc->SelectInTree(object);
}

void RzArchiveEditor::SortByColumn(int column)
{
    // The model sorts and the tree is refilled from it. Reload() also loads the entries again for
    // their thumbnails, so a header click costs as much as opening the list.
    m_pModel->SortByColumn(column);
    Reload();
}

// The row must be an index of the list as it stands now. Reload() rebuilds the list afterwards, so
// an index taken before the deletion must not be used again.
void RzArchiveEditor::DeleteRow(int row)
{
    m_pModel->Delete(static_cast<size_t>(row));
    Reload();
}

void RzArchiveEditor::UpdateRow(int row)
{
    m_pModel->Update(static_cast<size_t>(row));
    Reload();
}

void RzArchiveEditor::ExtractRow(int row)
{
    m_pModel->Extract(static_cast<size_t>(row));
}

void RzArchiveEditor::ViewRow(int row)
{
    // The viewer lives on the stack for the length of this call; the text box becomes its child
    // through the layout and goes with it.
    QDialog viewer(this);
    viewer.setObjectName("dialog197");
    viewer.setWindowTitle("Archive Binary Viewer");
    auto* text = new QPlainTextEdit(QString::fromStdString(m_pModel->View(static_cast<size_t>(row))));
    text->setReadOnly(true);
    text->setFont(QFont("Monospace"));
    auto* layout = new QVBoxLayout(&viewer);
    layout->addWidget(text);
    viewer.resize(560, 400);
    RzRunModal(viewer);
}

void RzArchiveEditor::ShowContextMenu(const QPoint& position)
{
    QTreeWidgetItem* item = m_pList->itemAt(position);
    if (item == nullptr)
        return;
    // The row number is captured rather than the item, since Update and Delete rebuild the tree
    // and destroy its items.
    const int row = m_pList->indexOfTopLevelItem(item);
    QMenu menu(this);
    menu.setObjectName("menu304");
    menu.addAction("&Edit", this, [this, row] { EditRow(row); });
    menu.addAction("&Select", this, [this, row] { SelectRow(row); });
    menu.addSeparator();
    menu.addAction("&View...", this, [this, row] { ViewRow(row); });
    menu.addAction("E&xtract...", this, [this, row] { ExtractRow(row); });
    menu.addAction("&Update from File...", this, [this, row] { UpdateRow(row); });
    menu.addSeparator();
    menu.addAction("&Delete", this, [this, row] { DeleteRow(row); });
    menu.exec(m_pList->viewport()->mapToGlobal(position));
}
