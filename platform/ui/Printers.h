#pragma once
// The platform printer: a document of pages in printer pixels drawn through a canvas. Pages go
// to a PDF file (Linux has no default printer to rely on); the file is the printer's name.

#include <memory>
#include <string>

#include "platform/ui/Graphics.h"

class QBuffer;
class QPdfWriter;

namespace quor {

enum TPrinterOrientation { poPortrait, poLandscape };

class TPrinter {
 public:
  TPrinter();
  ~TPrinter();
  TPrinter(const TPrinter&) = delete;
  TPrinter& operator=(const TPrinter&) = delete;

  std::string Title;
  int Copies = 1;
  TPrinterOrientation Orientation = poPortrait;
  // Where the pages go; empty: "<Title>.pdf" in the user's documents folder.
  std::string OutputFileName;
  // Resolution of the pages (A4) in pixels per inch.
  int Resolution = 600;

  // Starts a document; false when the printer cannot print (the file cannot be written).
  bool BeginDoc();
  void NewPage();
  void EndDoc();
  void Abort();
  bool Printing() const { return fPainter != nullptr; }
  int PageNumber() const { return fPageNumber; }
  int PageWidth() const;
  int PageHeight() const;
  int PixelsPerInch() const { return Resolution; }
  // The output file of the current or last document.
  std::string PrinterName() const;
  // Valid while printing.
  TCanvas& Canvas() { return fCanvas; }

 private:
  std::string ResolvedFileName() const;
  std::unique_ptr<QBuffer> fOutput;  // the pages, written to the file at the end
  std::unique_ptr<QPdfWriter> fPrinter;
  std::unique_ptr<QPainter> fPainter;
  TCanvas fCanvas;
  int fPageNumber = 0;
  std::string fFileName;
  bool fMadeFile = false;  // the file was made new for this document
};

// The process-wide printer.
TPrinter& Printer();

}  // namespace quor
