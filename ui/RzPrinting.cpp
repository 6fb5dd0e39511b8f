/*
 * Prints a view by running a Qt dialog on one shared QPrinter and handing that printer to the
 * caller's paint function.
 */
#include "RzPrinting.h"

#include "RzQtUi.h"

#include <QFontDatabase>
#include <QPageSetupDialog>
#include <QPrintDialog>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QTextDocument>

QPrinter& RzPrinter()
{
    // Built at the first call, by which time the application object that QPrinter needs must
    // exist.
    static QPrinter printer;
    return printer;
}

bool RzPrintSetup()
{
    QPageSetupDialog dialog(&RzPrinter());
    return RzRunModal(dialog) == QDialog::Accepted;
}

bool RzPrint(const RzPrintSource& source)
{
    QPrintDialog dialog(&RzPrinter());
    if (RzRunModal(dialog) != QDialog::Accepted)
        return false;
    source(&RzPrinter());
    return true;
}

void RzPrintPreview(const RzPrintSource& source)
{
    QPrintPreviewDialog dialog(&RzPrinter());
    QObject::connect(&dialog, &QPrintPreviewDialog::paintRequested, [&source](QPrinter* printer) { source(printer); });
    RzRunModal(dialog);
}

RzPrintSource RzPrintText(const QString& text)
{
    // The text is captured by value, so the source can outlive the caller's string.
    return [text](QPrinter* printer) {
        QTextDocument document;
        document.setDefaultFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
        document.setPlainText(text);
        document.print(printer);
    };
}
