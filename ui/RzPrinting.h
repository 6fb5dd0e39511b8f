// Printing of the views: one printer for the application, which Print Setup
// changes and Print and Print Preview use.
#pragma once

#include <QString>
#include <functional>

class QPrinter;

// Paints what a view prints onto the printer, page by page.
using RzPrintSource = std::function<void(QPrinter* printer)>;

// The application's printer.
QPrinter& RzPrinter();
// The page setup of the application's printer; false when cancelled.
bool RzPrintSetup();
// The print dialog, then the source on the printer; false when cancelled.
bool RzPrint(const RzPrintSource& source);
// The full pages of the source in the preview window.
void RzPrintPreview(const RzPrintSource& source);
// A source that prints plain text in a fixed-pitch font.
RzPrintSource RzPrintText(const QString& text);
