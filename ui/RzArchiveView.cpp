#include "RzArchiveView.h"

#include "ArchView/ArchiveMaintenance.h"
#include "RzQtUi.h"
#include "TavApi.h"

#include <QApplication>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QStyle>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

// The design's five images: no disk archive, unused, named but closed, open
// for writing, open read-only.
QIcon ArchiveIcon(int image)
{
    QStyle* style = QApplication::style();
    switch (image) {
    case 1: return style->standardIcon(QStyle::SP_DriveFDIcon);
    case 2: return style->standardIcon(QStyle::SP_MessageBoxWarning);
    case 3: return style->standardIcon(QStyle::SP_DriveHDIcon);
    case 4: return style->standardIcon(QStyle::SP_DriveCDIcon);
    default: return style->standardIcon(QStyle::SP_DriveNetIcon);
    }
}

}  // namespace

RzArchiveView::RzArchiveView(QWidget* parent) : QListWidget(parent)
{
    setViewMode(QListView::IconMode);
    setIconSize(QSize(32, 32));
    setResizeMode(QListView::Adjust);
    setMovement(QListView::Static);
    setWordWrap(true);
    setGridSize(QSize(110, 70));
    setContextMenuPolicy(Qt::CustomContextMenu);
    connect(this, &QWidget::customContextMenuRequested, this, &RzArchiveView::ShowContextMenu);
    connect(this, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem* item) { EditArchive(row(item)); });
}

RzArchiveView::~RzArchiveView() = default;

void RzArchiveView::Reload(CDObRoot* root)
{
    m_pModel = std::make_unique<CArchiveSet>(root);
    Reload();
}

void RzArchiveView::Reload()
{
    clear();
    if (!m_pModel)
        return;
    for (const CArchiveSet::Item& item : m_pModel->GetItems())
        addItem(new QListWidgetItem(ArchiveIcon(item.m_Image), QString::fromStdString(item.m_Text)));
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
    if (!CanEdit(index))
        return;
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
    m_pList->header()->setSectionsClickable(true);
    m_pList->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_pList->header(), &QHeaderView::sectionClicked, this, &RzArchiveEditor::SortByColumn);
    connect(m_pList, &QWidget::customContextMenuRequested, this, &RzArchiveEditor::ShowContextMenu);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_pFields);
    layout->addWidget(m_pList, 1);
    resize(560, 420);
    Reload();
}

RzArchiveEditor::~RzArchiveEditor() = default;

void RzArchiveEditor::Reload()
{
    m_pModel->Refresh();
    m_pFields->setText(QString("Directory: %1\nFilename: %2\nArchive ID: %3    Entries: %4    Size: %5")
                           .arg(QString::fromStdString(m_pModel->GetDirectory()),
                                QString::fromStdString(m_pModel->GetFilename()))
                           .arg(m_pModel->GetArchiveID())
                           .arg(m_pModel->GetEntryCount())
                           .arg(QString::fromStdString(m_pModel->GetSizeText())));
    m_pList->clear();
    for (size_t row = 0; row < m_pModel->GetRows().size(); ++row) {
        QStringList texts;
        for (const std::string& text : m_pModel->GetColumnTexts(row))
            texts << QString::fromStdString(text);
        auto* item = new QTreeWidgetItem(texts);
        for (int column = 0; column < 3; ++column)
            item->setTextAlignment(column, Qt::AlignRight | Qt::AlignVCenter);
        m_pList->addTopLevelItem(item);
    }
    for (int column = 0; column < 4; ++column)
        m_pList->resizeColumnToContents(column);
}

void RzArchiveEditor::SortByColumn(int column)
{
    m_pModel->SortByColumn(column);
    Reload();
}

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
    const int row = m_pList->indexOfTopLevelItem(item);
    QMenu menu(this);
    menu.addAction("&View...", this, [this, row] { ViewRow(row); });
    menu.addAction("E&xtract...", this, [this, row] { ExtractRow(row); });
    menu.addAction("&Update from File...", this, [this, row] { UpdateRow(row); });
    menu.addSeparator();
    menu.addAction("&Delete", this, [this, row] { DeleteRow(row); });
    menu.exec(m_pList->viewport()->mapToGlobal(position));
}
