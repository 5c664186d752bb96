#include "platform/ui/Printers.h"

#include <QDir>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPrinter>
#include <QStandardPaths>

#include "platform/ui/StringUtils.h"

namespace quor {

TPrinter::TPrinter() = default;

TPrinter::~TPrinter() {
  if (Printing()) Abort();
}

std::string TPrinter::ResolvedFileName() const {
  if (!OutputFileName.empty()) return OutputFileName;
  QString dir = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  if (dir.isEmpty()) dir = QDir::homePath();
  std::string title = Title.empty() ? std::string("Druckauftrag") : Title;
  return FromQ(dir) + "/" + title + ".pdf";
}

std::string TPrinter::PrinterName() const { return fFileName.empty() ? ResolvedFileName() : fFileName; }

bool TPrinter::BeginDoc() {
  if (Printing()) return false;
  fFileName = ResolvedFileName();
  fPrinter = std::make_unique<QPrinter>(QPrinter::HighResolution);
  fPrinter->setOutputFormat(QPrinter::PdfFormat);
  fPrinter->setOutputFileName(ToQ(fFileName));
  fPrinter->setResolution(Resolution);
  fPrinter->setPageSize(QPageSize(QPageSize::A4));
  fPrinter->setPageOrientation(Orientation == poLandscape ? QPageLayout::Landscape : QPageLayout::Portrait);
  fPrinter->setFullPage(true);
  fPrinter->setCopyCount(Copies < 1 ? 1 : Copies);
  fPrinter->setDocName(ToQ(Title));
  fPainter = std::make_unique<QPainter>();
  if (!fPainter->begin(fPrinter.get())) {
    fPainter.reset();
    fPrinter.reset();
    return false;
  }
  fPageNumber = 1;
  fCanvas.BeginPaint(fPainter.get());
  return true;
}

void TPrinter::NewPage() {
  if (!Printing()) return;
  fPrinter->newPage();
  ++fPageNumber;
}

void TPrinter::EndDoc() {
  if (!Printing()) return;
  fCanvas.EndPaint();
  fPainter->end();
  fPainter.reset();
  fPrinter.reset();
}

void TPrinter::Abort() {
  if (!Printing()) return;
  fCanvas.EndPaint();
  fPrinter->abort();
  fPainter->end();
  fPainter.reset();
  fPrinter.reset();
}

int TPrinter::PageWidth() const {
  if (fPrinter) return fPrinter->width();
  QSizeF mm = QPageSize(QPageSize::A4).size(QPageSize::Millimeter);
  double w = Orientation == poLandscape ? mm.height() : mm.width();
  return static_cast<int>(w / 25.4 * Resolution);
}

int TPrinter::PageHeight() const {
  if (fPrinter) return fPrinter->height();
  QSizeF mm = QPageSize(QPageSize::A4).size(QPageSize::Millimeter);
  double h = Orientation == poLandscape ? mm.width() : mm.height();
  return static_cast<int>(h / 25.4 * Resolution);
}

TPrinter& Printer() {
  static TPrinter instance;
  return instance;
}

}  // namespace quor
