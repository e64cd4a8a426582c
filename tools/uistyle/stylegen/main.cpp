// stylegen <output folder> <descriptions folder>: draws every bitmap the style descriptions
// name (with their cell sizes and state order), the caption-button icons and the caption-extras
// bitmaps, as PNG, ICO and BMP files, and writes the resource script "ui_styles.rc" that
// builds them and the descriptions into the program. The artwork is procedural.
#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "viewer/ui/style_schema.h"

namespace {

// Draws the artwork of the styles in memory and writes it out together with a resource script that
// names the files. For each style in style_schema, main picks the bitmaps the style owns, lets
// DrawBlock paint them with that style's palette and saves them as PNG; for the rest it only
// refers to the base style's file. Icons and caption bitmaps follow from fixed colours. Everything
// is painted through Image, whose Set does the clipping and clamping for the drawing code. The
// script text is gathered along the way and written last.
struct Rgba {
  std::uint8_t r = 0, g = 0, b = 0, a = 0;
};
// Plain int channels for calculating; Image::Set clamps them to 0..255 when a pixel is stored.
struct Rgb {
  int r, g, b;
};

// Blends from a (t = 0) to b (t = 1) and cuts off the fraction: 0 to 255 at t = 0.5 gives 127.
Rgb Mix(Rgb a, Rgb b, double t) {
  return {int(a.r + (b.r - a.r) * t), int(a.g + (b.g - a.g) * t), int(a.b + (b.b - a.b) * t)};
}

// A canvas of RGBA pixels, stored row by row from the top. New pixels are fully transparent, which
// is how the corners RoundBox skips stay see-through.
class Image {
 public:
  Image(int w, int h) : w_(w), h_(h), px_(static_cast<std::size_t>(w) * h) {}
  int W() const { return w_; }
  int H() const { return h_; }
  void Set(int x, int y, Rgb c, int a = 255) {
    // Pixels outside the canvas are dropped, so glyphs and dots may run over its edge without
    // checks of their own.
    if (x < 0 || y < 0 || x >= w_ || y >= h_) return;
    px_[y * w_ + x] = {std::uint8_t(std::clamp(c.r, 0, 255)), std::uint8_t(std::clamp(c.g, 0, 255)),
                       std::uint8_t(std::clamp(c.b, 0, 255)), std::uint8_t(a)};
  }
  // Unlike Set this does no range check; the caller must keep x and y inside the image.
  const Rgba& At(int x, int y) const { return px_[y * w_ + x]; }
  // The right and bottom bounds are exclusive. With a = 0 it clears an area back to transparent.
  void Fill(int x0, int y0, int x1, int y1, Rgb c, int a = 255) {
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) Set(x, y, c, a);
  }
  // A vertical gradient in a box with corners of radius r cut (transparent).
  void RoundBox(int x0, int y0, int x1, int y1, Rgb top, Rgb bottom, Rgb edge, int r) {
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) {
        // dx and dy tell how far the pixel reaches into a corner zone and are 0 outside it. With
        // x0 = y0 = 0 and r = 4, pixel (0, 0) has dx = dy = 3, and 18 > 16 cuts it off; pixel (1,
        // 0) gives 4 + 9 = 13 and stays.
        const int dx = std::max({x0 + r - 1 - x, x - (x1 - r), 0});
        const int dy = std::max({y0 + r - 1 - y, y - (y1 - r), 0});
        if (r > 0 && dx * dx + dy * dy > r * r) continue;
        // Besides the four sides, the outermost ring of the rounded corner counts as edge: the 13
        // of pixel (1, 0) is above 3 * 3 = 9.
        const bool border = x == x0 || y == y0 || x == x1 - 1 || y == y1 - 1 ||
                            (r > 0 && dx * dx + dy * dy > (r - 1) * (r - 1));
        // Runs from 0 on the first row to 1 on the last. A box one row high would divide by zero,
        // so it takes the top colour.
        const double t = y1 - y0 > 1 ? double(y - y0) / (y1 - y0 - 1) : 0;
        Set(x, y, border ? edge : Mix(top, bottom, t));
      }
  }
  bool WritePng(const std::string& path) const {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports an error by jumping back to this point, so this one branch frees the
    // structures and closes the file for all the calls below.
    if (setjmp(png_jmpbuf(png))) {
      png_destroy_write_struct(&png, &info);
      std::fclose(f);
      return false;
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, w_, h_, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    std::vector<std::uint8_t> row(static_cast<std::size_t>(w_) * 4);
    for (int y = 0; y < h_; ++y) {
      for (int x = 0; x < w_; ++x) {
        const Rgba& p = At(x, y);
        row[x * 4] = p.r;
        row[x * 4 + 1] = p.g;
        row[x * 4 + 2] = p.b;
        row[x * 4 + 3] = p.a;
      }
      png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    // Buffered data may only reach the disk on closing, so a full disk can show up here; hence the
    // result counts.
    return std::fclose(f) == 0;
  }
  // Goes through a real file, since WritePng writes only to one. The scratch file is left behind
  // for the caller to delete.
  std::vector<std::uint8_t> PngBytes(const std::string& scratch) const {
    WritePng(scratch);
    std::ifstream in(scratch, std::ios::binary);
    return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)),
                                     std::istreambuf_iterator<char>());
  }

 private:
  int w_, h_;
  std::vector<Rgba> px_;
};

// Low byte first, as both ICO and BMP require: 0x4D42 becomes 42 4D, the letters "BM".
void Put16(std::vector<std::uint8_t>& v, unsigned x) {
  v.push_back(std::uint8_t(x));
  v.push_back(std::uint8_t(x >> 8));
}
void Put32(std::vector<std::uint8_t>& v, unsigned x) {
  Put16(v, x & 0xFFFF);
  Put16(v, x >> 16);
}

// An icon file with one PNG image.
bool WriteIco(const Image& img, const std::string& path) {
  const std::vector<std::uint8_t> png = img.PngBytes(path + ".tmp.png");
  std::remove((path + ".tmp.png").c_str());
  std::vector<std::uint8_t> v;
  Put16(v, 0);
  Put16(v, 1);
  Put16(v, 1);
  // Width and height have one byte each. The 11-pixel icons fit; in this format a 0 byte stands
  // for 256.
  v.push_back(std::uint8_t(img.W()));
  v.push_back(std::uint8_t(img.H()));
  v.push_back(0);
  v.push_back(0);
  Put16(v, 1);
  Put16(v, 32);
  Put32(v, static_cast<unsigned>(png.size()));
  // Where the PNG data starts: 6 bytes of file header plus 16 for the single entry. Another entry
  // would move it.
  Put32(v, 22);
  v.insert(v.end(), png.begin(), png.end());
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(v.data()),
                                              static_cast<std::streamsize>(v.size()));
  return true;
}

// A 24-bit bottom-up BMP; transparent pixels become the background colour.
bool WriteBmp(const Image& img, const std::string& path, Rgb background) {
  // Rounds a row up to a multiple of four bytes: 11 pixels take 33 bytes and become 36, while the
  // widths used here, 20 and 16, give 60 and 48 with no padding.
  const int stride = (3 * img.W() + 3) & ~3;
  std::vector<std::uint8_t> v;
  Put16(v, 0x4D42);
  // 54 is the 14-byte file header plus the 40-byte info header; a 20 x 20 image makes 54 + 1200 =
  // 1254 bytes.
  Put32(v, static_cast<unsigned>(54 + stride * img.H()));
  Put32(v, 0);
  Put32(v, 54);
  Put32(v, 40);
  Put32(v, static_cast<unsigned>(img.W()));
  Put32(v, static_cast<unsigned>(img.H()));
  Put16(v, 1);
  Put16(v, 24);
  Put32(v, 0);
  Put32(v, static_cast<unsigned>(stride * img.H()));
  Put32(v, 2835);
  Put32(v, 2835);
  Put32(v, 0);
  Put32(v, 0);
  // A positive height means the bottom row is stored first, so the rows are walked backwards.
  for (int y = img.H() - 1; y >= 0; --y) {
    for (int x = 0; x < img.W(); ++x) {
      const Rgba& p = img.At(x, y);
      // The format has no alpha here, so only alpha 0 is replaced; a partly transparent pixel
      // would keep its full colour.
      const Rgb c = p.a ? Rgb{p.r, p.g, p.b} : background;
      v.push_back(std::uint8_t(c.b));
      v.push_back(std::uint8_t(c.g));
      v.push_back(std::uint8_t(c.r));
    }
    for (int i = img.W() * 3; i < stride; ++i) v.push_back(0);
  }
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(v.data()),
                                              static_cast<std::streamsize>(v.size()));
  return true;
}

// Our colour sets of the styles' artwork.
struct Palette {
  // The table below fills these by position, so a changed order silently swaps colours.
  Rgb face, dark, capStart, capFinish, inStart, inFinish, glyph, hot, edge;
};
// Looked up with at(), which throws for an unknown prefix, so a style that owns a bitmap needs an
// entry here.
const std::map<std::string, Palette> kPalettes = {
    {"BLUE_", {{212, 226, 244}, {112, 146, 190}, {186, 210, 240}, {140, 176, 222}, {214, 224, 238},
               {190, 204, 224}, {24, 56, 104}, {255, 214, 120}, {96, 128, 176}}},
    {"BLACK_", {{70, 72, 76}, {30, 31, 34}, {92, 96, 104}, {52, 55, 60}, {120, 122, 126},
                {90, 92, 96}, {235, 235, 235}, {240, 170, 70}, {20, 20, 22}}},
    {"AQUA_", {{206, 232, 236}, {90, 150, 160}, {150, 210, 220}, {80, 160, 176}, {200, 226, 230},
               {170, 206, 212}, {20, 70, 80}, {250, 220, 130}, {60, 120, 130}}},
    {"SILVER_", {{226, 228, 232}, {140, 144, 152}, {232, 234, 238}, {196, 200, 208},
                 {236, 236, 238}, {214, 216, 220}, {60, 64, 72}, {255, 210, 110}, {130, 134, 142}}},
    {"ZORLIGHT_", {{60, 62, 66}, {20, 22, 26}, {35, 67, 105}, {13, 36, 58}, {26, 53, 86},
                   {5, 21, 37}, {255, 255, 255}, {230, 160, 60}, {10, 24, 40}}},
    {"CORELIGHT_", {{232, 238, 246}, {150, 168, 190}, {222, 232, 246}, {196, 212, 232},
                    {238, 242, 248}, {222, 228, 238}, {81, 67, 57}, {255, 220, 140}, {160, 176, 196}}},
    {"COREDARK_", {{48, 48, 50}, {20, 20, 21}, {58, 58, 62}, {36, 36, 40}, {70, 70, 72},
                   {52, 52, 54}, {255, 255, 255}, {200, 120, 40}, {12, 12, 12}}},
};

// State s of n: 0 is the first (regular or active) state.
Rgb Shade(Rgb c, int s) {
  // Positive steps go towards white, negative ones towards black: state 5 turns a channel of 100
  // into 75. States from 6 on repeat the table.
  static const double k[] = {0.0, 0.18, -0.15, 0.35, 0.1, -0.25};
  const double t = k[s % 6];
  return t >= 0 ? Mix(c, {255, 255, 255}, t) : Mix(c, {0, 0, 0}, -t);
}

// Draws into the cell that starts at row oy. The margin is a sixth of the width but at least one
// pixel, so an 11 x 11 cell is used from 1 to 9 both ways. A glyph without a case leaves the cell
// empty.
void DrawGlyph(Image& img, int oy, int w, int h, style_schema::Glyph g, Rgb c) {
  using style_schema::Glyph;
  const int m = std::max(1, w / 6), x0 = m, x1 = w - m - 1, y0 = oy + m, y1 = oy + h - m - 1;
  switch (g) {
    case Glyph::Close:
      // Two diagonals, each two pixels wide, stepping one row per column.
      for (int i = 0; i <= x1 - x0; ++i) {
        img.Set(x0 + i, y0 + i, c);
        img.Set(x0 + i + 1, y0 + i, c);
        img.Set(x1 - i, y0 + i, c);
        img.Set(x1 - i - 1, y0 + i, c);
      }
      break;
    case Glyph::Maximize:
      for (int x = x0; x <= x1; ++x) {
        img.Set(x, y0, c);
        img.Set(x, y0 + 1, c);
        img.Set(x, y1, c);
      }
      for (int y = y0; y <= y1; ++y) {
        img.Set(x0, y, c);
        img.Set(x1, y, c);
      }
      break;
    case Glyph::Minimize:
      img.Fill(x0, y1 - 1, x1 + 1, y1 + 1, c);
      break;
    case Glyph::Restore: {
      // Offset between the two overlapping windows. In an 11-pixel cell it is 8 / 3 = 2: the front
      // window spans x 1 to 7 and y 3 to 9, and of the back one only the top and right edges are
      // drawn.
      const int d = std::max(2, (x1 - x0) / 3);
      for (int x = x0 + d; x <= x1; ++x) img.Set(x, y0, c);
      for (int y = y0; y <= y1 - d; ++y) img.Set(x1, y, c);
      for (int x = x0; x <= x1 - d; ++x) {
        img.Set(x, y0 + d, c);
        img.Set(x, y0 + d + 1, c);
        img.Set(x, y1, c);
      }
      for (int y = y0 + d; y <= y1; ++y) {
        img.Set(x0, y, c);
        img.Set(x1 - d, y, c);
      }
      break;
    }
    default:
      break;
  }
}

// Stacks the states from top to bottom in one bitmap: with cells 20 high, state 2 takes rows 40 to
// 59.
Image DrawBlock(const style_schema::ImageBlock& b, const Palette& p) {
  using style_schema::Art;
  Image img(b.cx, b.cy * b.states);
  for (int s = 0; s < b.states; ++s) {
    const int y = s * b.cy;
    const int x1 = b.cx, y1 = y + b.cy;
    switch (b.art) {
      case Art::Caption: {
        const bool active = s == 0;
        img.RoundBox(0, y, x1, y1, active ? p.capStart : p.inStart,
                     active ? p.capFinish : p.inFinish, p.edge, b.corner);
        break;
      }
      case Art::Frame:
        img.RoundBox(0, y, x1, y1, s == 0 ? p.face : Shade(p.face, 3), p.face,
                     s == 0 ? p.dark : Shade(p.dark, 3), b.corner);
        // Clears the inside again, leaving a ring as thick as the corner radius: a 20 x 20 cell
        // with corner 4 keeps 4 pixels on each side.
        img.Fill(b.corner, y + b.corner, x1 - b.corner, y1 - b.corner, p.face, 0);
        break;
      case Art::Glyph: {
        // regular, highlighted, pressed, inactive
        const Rgb c[] = {p.glyph, Shade(p.glyph, 1), Shade(p.glyph, 2), Mix(p.glyph, p.face, 0.6)};
        DrawGlyph(img, y, b.cx, b.cy, b.glyph, c[s % 4]);
        break;
      }
      case Art::Face:
        img.RoundBox(0, y, x1, y1, Shade(Mix(p.hot, {255, 255, 255}, 0.5), s), Shade(p.hot, s),
                     Shade(Mix(p.hot, {0, 0, 0}, 0.35), s), b.corner);
        break;
      case Art::Marker: {
        // A disc around the cell's centre, one pixel short of half the smaller side: a 12 x 12
        // cell gets radius 5. State 0 takes the glyph colour, later states the hot one.
        const int r = std::min(b.cx, b.cy) / 2 - 1;
        for (int j = 0; j < b.cy; ++j)
          for (int i = 0; i < b.cx; ++i) {
            const int dx = i - b.cx / 2, dy = j - b.cy / 2;
            if (dx * dx + dy * dy <= r * r) img.Set(i, y + j, Shade(s ? p.hot : p.glyph, s));
          }
        break;
      }
      case Art::Line:
        img.Fill(0, y, 1, y1, p.dark);
        if (b.cx > 1) img.Fill(1, y, 2, y1, Shade(p.face, 3));
        break;
      case Art::Strip:
        img.RoundBox(0, y, x1, y1, Shade(p.face, 3), p.face, Mix(p.face, p.dark, 0.3), 0);
        break;
      case Art::Grip:
        // A dot every three pixels, each with a lighter one diagonally below it for a raised look.
        for (int j = 1; j < b.cy; j += 3)
          for (int i = 1; i < b.cx; i += 3) {
            img.Set(i, y + j, p.dark);
            img.Set(i + 1, y + j + 1, Shade(p.face, 3));
          }
        break;
    }
  }
  return img;
}

// Tells whether a style draws this bitmap itself. A negative base means there is nothing to borrow
// from, so it owns everything; other styles own just the names in their list.
bool Owns(const style_schema::StyleEntry& s, const char* bitmap) {
  if (s.base < 0) return true;
  const std::string prefix = s.prefix;
  if (prefix == "ZORLIGHT_") {
    for (const char* n : style_schema::kZorLightOwn)
      if (std::string(n) == bitmap) return true;
    return false;
  }
  for (const char* n : style_schema::kCoreOwn)
    if (std::string(n) == bitmap) return true;
  return false;
}

// Searches by the index field, not by position in the table, and gives an empty prefix if nothing
// matches.
const char* PrefixOf(int index) {
  for (const auto& s : style_schema::kStyles)
    if (s.index == index) return s.prefix;
  return "";
}

std::string Lower(std::string s) {
  // tolower is only defined for values of unsigned char, so a negative char has to be cast first.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: stylegen <output folder> <descriptions folder>\n");
    return 2;
  }
  const std::string out = argv[1], desc = argv[2];
  std::ostringstream rc;
  rc << "// Generated by stylegen: the style descriptions, their bitmaps and the caption artwork.\n\n";
  for (const auto& s : style_schema::kStyles) {
    const std::string prefix = s.prefix;
    // Drops the closing underscore: "BLUE_" leads to blue.xml.
    const std::string stem = Lower(prefix.substr(0, prefix.size() - 1));
    rc << prefix << "IDX_OFFICE2007_STYLE STYLE_XML \"" << desc << "/" << stem << ".xml\"\n";
    const bool aqua = prefix == "AQUA_";
    for (const auto& b : style_schema::kImages) {
      if (aqua && !b.aqua) continue;
      const bool own = Owns(s, b.bitmap);
      // A borrowed bitmap points to the base style's file, which is drawn on that style's own
      // turn; so the base has to own it, or the script would name a file that is not there.
      const std::string artPrefix = own ? prefix : PrefixOf(s.base);
      const std::string file = Lower(artPrefix) + Lower(b.bitmap) + ".png";
      if (own && !DrawBlock(b, kPalettes.at(prefix)).WritePng(out + "/" + file)) {
        std::fprintf(stderr, "stylegen: cannot write %s\n", file.c_str());
        return 1;
      }
      // The entry carries the style's own prefix even if the artwork is shared. The file name has
      // no folder because the script lies beside the bitmaps.
      rc << prefix << "IDB_OFFICE2007_" << b.bitmap << " PNG \"" << file << "\"\n";
    }
    rc << "\n";
  }
  // Caption-button icons of the child frames, 11 x 11: close, maximise, minimise, active and
  // inactive, for the light style (65103...) and the others (65101...).
  const style_schema::Glyph glyphs[] = {style_schema::Glyph::Close, style_schema::Glyph::Maximize,
                                        style_schema::Glyph::Minimize};
  // Counts up through the nested loops, so their order fixes the ids: 65101 and 65102 are the
  // close icon for the other styles, 65103 and 65104 for the light one, maximise starts at 65105,
  // and the last is 65112.
  int id = 65101;
  for (const auto g : glyphs) {
    for (const bool light : {false, true}) {
      for (const bool active : {true, false}) {
        Image icon(11, 11);
        const Rgb c = light ? (active ? Rgb{81, 67, 57} : Rgb{150, 140, 130})
                            : (active ? Rgb{255, 255, 255} : Rgb{160, 160, 160});
        DrawGlyph(icon, 0, 11, 11, g, c);
        const std::string file = "caption_" + std::to_string(id) + ".ico";
        WriteIco(icon, out + "/" + file);
        rc << id << " ICON \"" << file << "\"\n";
        ++id;
      }
    }
  }
  // Caption extras: the button-area backgrounds (17, 18 active and inactive; 19, 20 the
  // alternate caption) and the connection-class indicators (3128 lowest to 3131 highest).
  const Rgb backs[] = {{52, 84, 126}, {70, 74, 80}, {120, 60, 40}, {90, 70, 64}};
  for (int i = 0; i < 4; ++i) {
    Image img(20, 20);
    img.RoundBox(0, 0, 20, 20, Mix(backs[i], {255, 255, 255}, 0.25), backs[i],
                 Mix(backs[i], {0, 0, 0}, 0.4), 4);
    const std::string file = "caption_back_" + std::to_string(17 + i) + ".bmp";
    // BMP has no transparency here, so the cut corners are filled with magenta.
    WriteBmp(img, out + "/" + file, {255, 0, 255});
    rc << 17 + i << " BITMAP \"" << file << "\"\n";
  }
  for (int i = 0; i < 4; ++i) {
    Image img(16, 16);
    const Rgb on = i == 0 ? Rgb{200, 40, 40} : i == 3 ? Rgb{40, 170, 60} : Rgb{220, 180, 40};
    for (int bar = 0; bar < 4; ++bar) {
      // Bars 4, 7, 10 and 13 pixels high stand on the same base line. Image i lights bars 0 to i
      // and greys the rest, so i = 1 shows two yellow bars and two grey ones.
      const int h = 4 + bar * 3;
      img.Fill(1 + bar * 4, 15 - h, 4 + bar * 4, 15, bar <= i ? on : Rgb{128, 128, 128});
    }
    const std::string file = "speed_class_" + std::to_string(3128 + i) + ".bmp";
    WriteBmp(img, out + "/" + file, {255, 0, 255});
    rc << 3128 + i << " BITMAP \"" << file << "\"\n";
  }
  // Written after all artwork, so a run that stops at a failed PNG does not touch an existing
  // script.
  std::ofstream(out + "/ui_styles.rc") << rc.str();
  return 0;
}
