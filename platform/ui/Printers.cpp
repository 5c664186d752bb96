/*
 * Draws a document into a PDF held in memory and puts the pages on disk only when the document
 * ends. BeginDoc claims the output path, then stacks a buffer, a PDF writer and a painter, each
 * writing into the one before, and lends the painter to the canvas. EndDoc and Abort take that
 * stack down in reverse. The painter's existence marks a running document, so NewPage, EndDoc and
 * Abort do nothing without one.
 */
#include "platform/ui/Printers.h"

#include <QBuffer>
#include <QDir>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QStandardPaths>

#include <fcntl.h>
#include <unistd.h>

#include "platform/os/AtomicFile.h"
#include "platform/os/NewFiles.h"
#include "platform/os/PathResolve.h"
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
  // Fixed for the whole document: changing Title or OutputFileName while printing does not move
  // the output.
  fFileName = ResolvedFileName();
  // The file is made (or found writable) now, so that a printer that cannot write it says so at
  // once; the pages go into it when the document ends.
  const std::string path = os::ResolvePath(fFileName);
  // O_EXCL tells a new file from one already there, and O_NONBLOCK keeps the open from waiting on
  // a pipe without a reader.
  int fd = os::MakeNewFile(path, O_WRONLY | O_EXCL | O_NONBLOCK);
  fMadeFile = fd >= 0;
  // An existing file is only tested for writing. fMadeFile stays false, so a failed start or Abort
  // leaves it in place.
  if (fd < 0 && errno == EEXIST) fd = os::MakeNewFile(path, O_WRONLY | O_NONBLOCK);
  if (fd < 0) return false;
  ::close(fd);
  fOutput = std::make_unique<QBuffer>();
  fOutput->open(QIODevice::WriteOnly);
  fPrinter = std::make_unique<QPdfWriter>(fOutput.get());
  fPrinter->setResolution(Resolution);
  fPrinter->setPageSize(QPageSize(QPageSize::A4));
  fPrinter->setPageOrientation(Orientation == poLandscape ? QPageLayout::Landscape : QPageLayout::Portrait);
  fPrinter->setPageMargins(QMarginsF(0, 0, 0, 0));
  fPrinter->setTitle(ToQ(Title));
  fPainter = std::make_unique<QPainter>();
  if (!fPainter->begin(fPrinter.get())) {
    fPainter.reset();
    fPrinter.reset();
    fOutput.reset();
    if (fMadeFile) ::unlink(path.c_str());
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
  // Ending the painter completes the PDF in the buffer, so this must come before the bytes are
  // read. The buffer goes last because bytes refers to its data.
  fPainter->end();
  fPainter.reset();
  fPrinter.reset();
  const QByteArray& bytes = fOutput->data();
  os::WriteFileAtomically(fFileName, std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())));
  fOutput.reset();
}

void TPrinter::Abort() {
  if (!Printing()) return;
  fCanvas.EndPaint();
  fPainter->end();
  fPainter.reset();
  fPrinter.reset();
  fOutput.reset();
  if (fMadeFile) ::unlink(os::ResolvePath(fFileName).c_str());
}

int TPrinter::PageWidth() const {
  if (fPrinter) return fPrinter->width();
  QSizeF mm = QPageSize(QPageSize::A4).size(QPageSize::Millimeter);
  double w = Orientation == poLandscape ? mm.height() : mm.width();
  // Millimetres to pixels, rounded down: portrait A4 at 600 per inch gives 210 / 25.4 * 600 =
  // 4960.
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
