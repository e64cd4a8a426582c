// The "dicomprint" servlet of the stand-in: the printers and films of a DCMTK print SCP
// (dcmprscp) configuration, and print jobs of rendered film pages sent to those printers as a
// Basic Grayscale Print SCU over loopback.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace standin {

struct DicomPrintFilm {
  std::string id;  // the FilmSizeID term, "8INX10IN"
  double width = 0, height = 0;  // inches
};

struct DicomPrinter {
  std::string name, description, aeTitle, host;
  int port = 0;
  std::vector<DicomPrintFilm> films;
};

// The LOCALPRINTER entries of a dcmprscp configuration's [[COMMUNICATION]] part, with the
// FilmSizeID terms given in inches or centimetres. Throws Error when the file cannot be read.
std::vector<DicomPrinter> ReadDicomPrinters(const std::filesystem::path& config);

// The list reply: a PRINTER#<name> section a printer (grey, the configured resolution) and a
// FORMAT#<name>#<id> section a film.
std::string DicomPrinterListText(const std::vector<DicomPrinter>& printers, double dpi);

struct DicomPrintJob {
  std::string printer, format, orientation;  // orientation "PORTRAIT" or "LANDSCAPE"
  long long width = 0, height = 0, bytesPerPixel = 0, images = 0;
};

// Checks the body against width × height × bytes per pixel × images (in 64 bits) and prints
// each page on the printer: one film session, a STANDARD\1,1 film box a page with the job's
// film size and orientation, one grey image box, print. Colour pages are printed as their grey
// (round((R + G + B) / 3)). An empty answer on success, else what failed.
std::string PrintDicomJob(const std::vector<DicomPrinter>& printers, const DicomPrintJob& job,
                          const std::string& body, const std::string& callingAeTitle);

}  // namespace standin
