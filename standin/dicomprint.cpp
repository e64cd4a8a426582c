/*
 * Serves the DICOM print requests. DicomPrintRoute reads the printer configuration anew for each
 * request, then either lists the printers or hands the request body to PrintDicomJob.
 * ReadDicomPrinters turns the configuration into DicomPrinter records, which both the list text
 * and the print job use. A job opens one association and one film session, then takes each page
 * through film box, image box, print and film box deletion in that order, because each step needs
 * a UID returned by an earlier one. Failures travel back as text, and an empty text means success.
 */
#include "standin/dicomprint.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcitem.h>
#include <dcmtk/dcmdata/dcsequen.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmpstat/dvpspr.h>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>

#include "standin/error.h"
#include "standin/service.h"

namespace standin {
namespace {

// Strips white space at both ends; a blank string comes back empty. The casts keep bytes above 127
// from reaching isspace as negative values, which is undefined.
std::string Trim(std::string s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
  std::size_t i = 0;
  while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
  return s.substr(i);
}

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// "8INX10IN", "24CMX30CM" (also with a decimal point): the size in inches; false otherwise.
bool ParseFilmSize(const std::string& term, double* w, double* h) {
  double a = 0, b = 0;
  char u1[3] = {}, u2[3] = {};
  int used = 0;
  // %n does not count towards the 4 conversions and gives the characters consumed, so trailing
  // text is refused: "8INX10INCH" stops after 8 of its 10 characters. The sets take letters in any
  // mix, such as "NI", so the units are checked again below.
  if (std::sscanf(term.c_str(), "%lf%2[INCM]X%lf%2[INCM]%n", &a, u1, &b, u2, &used) != 4 ||
      used != static_cast<int>(term.size()))
    return false;
  const std::string s1 = u1, s2 = u2;
  if (s1 != s2 || (s1 != "IN" && s1 != "CM") || a <= 0 || b <= 0) return false;
  // "24CMX30CM" becomes 24 / 2.54 = 9.449 by 11.811 inches. The outputs are written only once the
  // whole term has been accepted.
  const double f = s1 == "IN" ? 1.0 : 1 / 2.54;
  *w = a * f;
  *h = b * f;
  return true;
}

// Splits a multi-valued DICOM string. There is always at least one part, so an empty value gives
// one empty term, which the caller has to filter out.
std::vector<std::string> SplitBackslash(const std::string& v) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : v) {
    if (c == '\\') {
      out.push_back(Trim(cur));
      cur.clear();
    } else {
      cur += c;
    }
  }
  out.push_back(Trim(cur));
  return out;
}

// A step passes when the message exchange worked and the printer answered success (0) or a warning
// (0xBxxx). So 0xB600 passes and 0xC600 does not.
bool Good(const OFCondition& c, Uint16 status) { return c.good() && (status == 0 || (status & 0xF000) == 0xB000); }

}  // namespace

std::vector<DicomPrinter> ReadDicomPrinters(const std::filesystem::path& config) {
  std::ifstream in(config);
  if (!in) throw Error("dicomprint: cannot read " + config.string());
  std::vector<DicomPrinter> printers;
  std::string part, line;
  std::map<std::string, std::string> entry;
  std::string name;
  // Ends the entry being collected and keeps it only if it is a local printer of the COMMUNICATION
  // part. It must run before part or name changes, since it judges the entry by their old values.
  // Clearing both afterwards stops keys from leaking into the next entry.
  auto flush = [&] {
    if (part == "COMMUNICATION" && !name.empty() && Upper(entry["TYPE"]) == "LOCALPRINTER") {
      DicomPrinter p;
      p.name = name;
      p.description = entry["DESCRIPTION"];
      p.aeTitle = entry["AETITLE"];
      p.host = entry["HOSTNAME"].empty() ? "localhost" : entry["HOSTNAME"];
      try {
        p.port = std::stoi(entry["PORT"]);
      } catch (...) {
        // A missing or non-numeric port becomes 0, and the check below then leaves the printer out
        // instead of failing the whole file.
        p.port = 0;
      }
      // Terms that are not a size in inches or centimetres, such as "A4", are dropped. The printer
      // itself stays, even with no films left.
      for (const std::string& term : SplitBackslash(entry["FILMSIZEID"])) {
        DicomPrintFilm f;
        f.id = Upper(term);
        if (ParseFilmSize(f.id, &f.width, &f.height)) p.films.push_back(f);
      }
      if (p.port > 0 && !p.aeTitle.empty()) printers.push_back(std::move(p));
    }
    entry.clear();
    name.clear();
  };
  while (std::getline(in, line)) {
    line = Trim(line);
    if (line.empty() || line[0] == '#') continue;
    // The double bracket has to be tested first, because such a line also starts with a single one
    // and would be taken as an entry name.
    if (line.rfind("[[", 0) == 0) {
      flush();
      part = Upper(Trim(line.substr(2, line.find("]]") - 2)));
      continue;
    }
    if (line[0] == '[') {
      flush();
      name = Trim(line.substr(1, line.find(']') - 1));
      continue;
    }
    const std::size_t eq = line.find('=');
    // Keys are stored in upper case, so flush finds them however the file spells them. A repeated
    // key keeps its last value.
    if (eq != std::string::npos) entry[Upper(Trim(line.substr(0, eq)))] = Trim(line.substr(eq + 1));
  }
  // No header follows the last entry, so it has to be ended here.
  flush();
  return printers;
}

std::string DicomPrinterListText(const std::vector<DicomPrinter>& printers, double dpi) {
  std::ostringstream out;
  // Fixed notation with three decimals applies to the resolution and film sizes, so 150 is written
  // as 150.000 and 8 inches as 8.000. The port is an integer and is not affected.
  out.setf(std::ios::fixed);
  out.precision(3);
  for (const DicomPrinter& p : printers) {
    out << "[PRINTER#" << p.name << "]\r\nName=" << p.name << "\r\nColor=0\r\nStatus=NORMAL\r\n"
        << "Where=" << p.host << ":" << p.port << "\r\nComment=" << p.description << "\r\n"
        << "ResolutionDpiX=" << dpi << "\r\nResolutionDpiY=" << dpi << "\r\ncopies=1\r\n\r\n";
    for (const DicomPrintFilm& f : p.films)
      out << "[FORMAT#" << p.name << "#" << f.id << "]\r\nDicomID=" << f.id << "\r\nMediaWidthInch="
          << f.width << "\r\nMediaHeightInch=" << f.height << "\r\nTopMarginInch=0\r\n"
          << "BottomMarginInch=0\r\nLeftMarginInch=0\r\nRightMarginInch=0\r\n\r\n";
  }
  return out.str();
}

std::string PrintDicomJob(const std::vector<DicomPrinter>& printers, const DicomPrintJob& job,
                          const std::string& body, const std::string& callingAeTitle) {
  const DicomPrinter* printer = nullptr;
  // The name must match exactly, including case. If two printers share it, the later one is used.
  for (const DicomPrinter& p : printers)
    if (p.name == job.printer) printer = &p;
  if (!printer) return "unknown printer \"" + job.printer + "\"";
  if (job.width <= 0 || job.height <= 0 || job.images <= 0 || job.width > 65535 ||
      job.height > 65535 || (job.bytesPerPixel != 1 && job.bytesPerPixel != 3))
    return "bad page size";
  const unsigned long long page = static_cast<unsigned long long>(job.width) *
                                  static_cast<unsigned long long>(job.height);
  const unsigned long long pageBytes = page * static_cast<unsigned long long>(job.bytesPerPixel);
  // The division comes first so that the product below cannot overflow with a huge image count.
  // For 2 x 2 pixels of 3 bytes a page has 12 bytes, so 3 images need exactly 36 bytes; 35 or 37
  // are refused.
  if (static_cast<unsigned long long>(job.images) > body.size() / pageBytes ||
      pageBytes * static_cast<unsigned long long>(job.images) != body.size())
    return "body size does not match width x height x bpp x images";

  DVPSPrintMessageHandler scu;
  OFCondition c = scu.negotiateAssociation(nullptr, callingAeTitle.c_str(), printer->aeTitle.c_str(),
                                           printer->host.c_str(), printer->port, 32768, OFFalse,
                                           OFFalse, OFFalse);
  // Nothing has been opened at this point, so this is the one failure after connecting that needs
  // no release.
  if (c.bad()) return std::string("association: ") + c.text();
  std::string failure;
  Uint16 status = 0;
  DcmDataset* reply = nullptr;
  OFString session;
  {
    DcmDataset attributes;
    attributes.putAndInsertString(DCM_NumberOfCopies, "1");
    c = scu.createRQ(UID_BasicFilmSessionSOPClass, session, &attributes, status, reply);
    // The caller owns each reply. It is deleted and reset after every request, so that no stale
    // pointer is read or deleted again later.
    delete reply;
    reply = nullptr;
    if (!Good(c, status)) failure = "film session";
  }
  std::vector<std::uint8_t> grey(static_cast<std::size_t>(page));
  for (long long n = 0; n < job.images && failure.empty(); ++n) {
    const auto* src = reinterpret_cast<const std::uint8_t*>(body.data()) + pageBytes * n;
    // Adding 1 before dividing by 3 rounds to the nearest value: a sum of 61 gives 62 / 3 = 20,
    // and 62 gives 63 / 3 = 21. White gives 766 / 3 = 255, which still fits a byte.
    for (std::size_t i = 0; i < grey.size(); ++i)
      grey[i] = job.bytesPerPixel == 1
                    ? src[i]
                    : static_cast<std::uint8_t>((unsigned(src[3 * i]) + src[3 * i + 1] + src[3 * i + 2] + 1) / 3);
    OFString filmBox;
    DcmDataset box;
    box.putAndInsertString(DCM_ImageDisplayFormat, "STANDARD\\1,1");
    box.putAndInsertString(DCM_FilmOrientation, job.orientation == "LANDSCAPE" ? "LANDSCAPE" : "PORTRAIT");
    box.putAndInsertString(DCM_FilmSizeID, job.format.c_str());
    // The sequence takes ownership of this item, so it is not deleted here. The same holds for the
    // image item below.
    auto* ref = new DcmItem;
    ref->putAndInsertString(DCM_ReferencedSOPClassUID, UID_BasicFilmSessionSOPClass);
    ref->putAndInsertString(DCM_ReferencedSOPInstanceUID, session.c_str());
    box.insertSequenceItem(DCM_ReferencedFilmSessionSequence, ref);
    c = scu.createRQ(UID_BasicFilmBoxSOPClass, filmBox, &box, status, reply);
    OFString imageBox;
    DcmItem* imageRef = nullptr;
    // The printer creates the image box together with the film box and names it in the reply. Its
    // UID is copied to imageBox because imageRef and uid point into the reply, which is deleted
    // next.
    if (Good(c, status) && reply &&
        reply->findAndGetSequenceItem(DCM_ReferencedImageBoxSequence, imageRef, 0).good() && imageRef) {
      const char* uid = nullptr;
      if (imageRef->findAndGetString(DCM_ReferencedSOPInstanceUID, uid).good() && uid) imageBox = uid;
    }
    delete reply;
    reply = nullptr;
    // Covers a refused film box as well as a reply that names no image box; without the UID the
    // pixels cannot be sent.
    if (imageBox.empty()) {
      failure = "film box";
      break;
    }
    DcmDataset set;
    set.putAndInsertUint16(DCM_ImageBoxPosition, 1);
    auto* image = new DcmItem;
    image->putAndInsertUint16(DCM_SamplesPerPixel, 1);
    image->putAndInsertString(DCM_PhotometricInterpretation, "MONOCHROME2");
    image->putAndInsertUint16(DCM_Rows, static_cast<Uint16>(job.height));
    image->putAndInsertUint16(DCM_Columns, static_cast<Uint16>(job.width));
    image->putAndInsertString(DCM_PixelAspectRatio, "1\\1");
    image->putAndInsertUint16(DCM_BitsAllocated, 8);
    image->putAndInsertUint16(DCM_BitsStored, 8);
    image->putAndInsertUint16(DCM_HighBit, 7);
    image->putAndInsertUint16(DCM_PixelRepresentation, 0);
    image->putAndInsertUint8Array(DCM_PixelData, grey.data(), static_cast<unsigned long>(grey.size()));
    set.insertSequenceItem(DCM_BasicGrayscaleImageSequence, image);
    c = scu.setRQ(UID_BasicGrayscaleImageBoxSOPClass, imageBox.c_str(), &set, status, reply);
    delete reply;
    reply = nullptr;
    if (!Good(c, status)) {
      failure = "image box";
      break;
    }
    // Prints this page at once. If a later page fails, the earlier ones have already gone to the
    // printer, so repeating the whole job prints them again.
    c = scu.actionRQ(UID_BasicFilmBoxSOPClass, filmBox.c_str(), 1, nullptr, status, reply);
    delete reply;
    reply = nullptr;
    if (!Good(c, status)) {
      failure = "print";
      break;
    }
    scu.deleteRQ(UID_BasicFilmBoxSOPClass, filmBox.c_str(), status);
  }
  // Reached after success and after a failed page alike, so the session and the association are
  // closed in both cases. The result is taken from failure, not from this status.
  if (!session.empty()) scu.deleteRQ(UID_BasicFilmSessionSOPClass, session.c_str(), status);
  scu.releaseAssociation();
  return failure.empty() ? std::string() : "DICOM print failed at the " + failure;
}

HttpReply DicomPrintRoute(const Config& config, const std::map<std::string, std::string>& query,
                          const HttpRequest& request) {
  auto value = [&](const char* key) {
    auto it = query.find(key);
    return it == query.end() ? std::string() : it->second;
  };
  // A missing or unreadable number becomes -1, which the checks in PrintDicomJob refuse.
  auto number = [&](const char* key) -> long long {
    try {
      return std::stoll(value(key));
    } catch (...) {
      return -1;
    }
  };
  HttpReply r;
  std::vector<DicomPrinter> printers;
  try {
    printers = ReadDicomPrinters(config.dicomPrintConfig);
  } catch (const std::exception& e) {
    r.status = 500;
    r.note = e.what();
    return r;
  }
  const std::string action = value("action");
  if (action == "list") {
    r.body = DicomPrinterListText(printers, config.dicomPrintDpi);
    r.note = std::to_string(printers.size()) + " DICOM printers";
    return r;
  }
  if (action != "print" || request.method != "POST") {
    r.status = 400;
    r.note = "dicomprint action \"" + action + "\" not served";
    return r;
  }
  DicomPrintJob job;
  job.printer = value("printer");
  job.format = value("format");
  job.orientation = value("orientation");
  job.width = number("width");
  job.height = number("height");
  job.bytesPerPixel = number("bpp");
  job.images = number("images");
  const std::string failure = PrintDicomJob(printers, job, request.body, "STANDIN");
  // Refused parameters and printer failures get the same status; only the text tells them apart.
  // It goes into both the note and the body.
  if (!failure.empty()) {
    r.status = 400;
    r.note = failure;
    r.body = failure + "\r\n";
    return r;
  }
  r.body = "printed " + std::to_string(job.images) + "\r\n";
  r.note = "printed " + std::to_string(job.images) + " pages on " + job.printer;
  return r;
}

}  // namespace standin
