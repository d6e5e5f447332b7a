/*
 * Turns a rendered SVG into pixels and XML query results that a test can compare. Rendering and
 * XML checks go through run_tool to outside programs, while read_png decodes the PNG here: it
 * gathers the chunks, inflates them, undoes the row filters and blends alpha over white into an
 * RGB_IMAGE, which at and count then read.
 */
#include "tests/support/picture_check.h"

#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "tests/support/run_tool.h"
#include "tests/support/temp_dir.h"

namespace vorna_test {

namespace {

// The uint8_t casts keep bytes of 0x80 and above from sign-extending into the higher bits. The
// caller must make sure that four bytes exist at `at`.
uint32_t big_endian(const std::string& s, size_t at) {
  return (static_cast<uint32_t>(static_cast<uint8_t>(s[at])) << 24) |
         (static_cast<uint32_t>(static_cast<uint8_t>(s[at + 1])) << 16) |
         (static_cast<uint32_t>(static_cast<uint8_t>(s[at + 2])) << 8) |
         static_cast<uint32_t>(static_cast<uint8_t>(s[at + 3]));
}

// Picks the neighbour closest to a + b - c, with ties going to a, then b. For a = 10, b = 20, c =
// 15 the estimate is 15, so c wins.
int paeth(int a, int b, int c) {
  int p = a + b - c, pa = abs(p - a), pb = abs(p - b), pc = abs(p - c);
  if (pa <= pb && pa <= pc) return a;
  return pb <= pc ? b : c;
}

// Undoes the per-row filters in place; rows are stride bytes after their filter byte.
bool unfilter(std::vector<uint8_t>& data, int height, size_t stride, size_t bpp, std::vector<uint8_t>& out) {
  out.assign(static_cast<size_t>(height) * stride, 0);
  for (int y = 0; y < height; ++y) {
    const uint8_t* in = &data[static_cast<size_t>(y) * (stride + 1)];
    uint8_t* row = &out[static_cast<size_t>(y) * stride];
    const uint8_t* up = y > 0 ? row - stride : nullptr;
    for (size_t i = 0; i < stride; ++i) {
      // Neighbours left of the first pixel or above the first row count as 0. All three come from
      // finished output, not from the filtered input.
      int a = i >= bpp ? row[i - bpp] : 0, b = up ? up[i] : 0, c = up && i >= bpp ? up[i - bpp] : 0;
      int v = in[1 + i];
      switch (in[0]) {
        case 0:
          break;
        case 1:
          v += a;
          break;
        case 2:
          v += b;
          break;
        case 3:
          v += (a + b) / 2;
          break;
        case 4:
          v += paeth(a, b, c);
          break;
        default:
          return false;
      }
      // The cast wraps modulo 256, as PNG filters require: 250 + 10 stores 4.
      row[i] = static_cast<uint8_t>(v);
    }
  }
  return true;
}

// Text that is all blanks has no first character to keep and gives an empty string.
std::string trimmed(const std::string& s) {
  size_t b = s.find_first_not_of(" \n\t"), e = s.find_last_not_of(" \n\t");
  return b == std::string::npos ? "" : s.substr(b, e - b + 1);
}

}  // namespace

uint32_t RGB_IMAGE::at(int x, int y) const {
  // No real pixel can equal this value, since a pixel's top byte is 0.
  if (x < 0 || y < 0 || x >= width || y >= height) return 0xffffffff;
  const uint8_t* p = &rgb[(static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 3];
  return (static_cast<uint32_t>(p[0]) << 16) | (static_cast<uint32_t>(p[1]) << 8) | p[2];
}

int RGB_IMAGE::count(uint32_t color, int x0, int y0, int x1, int y1) const {
  int n = 0;
  for (int y = std::max(0, y0); y < std::min(height, y1); ++y) {
    for (int x = std::max(0, x0); x < std::min(width, x1); ++x) n += at(x, y) == color;
  }
  return n;
}

bool read_png(const std::string& path, RGB_IMAGE& image, std::string& error) {
  const std::string file = read_file(path);
  if (file.size() < 8 || file.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) {
    error = "not a PNG file: " + path;
    return false;
  }
  std::string idat;
  int color_type = -1, depth = 0, interlace = 0;
  // A chunk takes 12 bytes beyond its body: four each for length, type and CRC.
  for (size_t at = 8; at + 12 <= file.size();) {
    uint32_t length = big_endian(file, at);
    if (at + 12 + length > file.size()) break;
    std::string type = file.substr(at + 4, 4);
    const size_t body = at + 8;
    if (type == "IHDR" && length >= 13) {
      image.width = static_cast<int>(big_endian(file, body));
      image.height = static_cast<int>(big_endian(file, body + 4));
      depth = static_cast<uint8_t>(file[body + 8]);
      color_type = static_cast<uint8_t>(file[body + 9]);
      interlace = static_cast<uint8_t>(file[body + 12]);
    } else if (type == "IDAT") {
      // IDAT chunks are pieces of one zlib stream, so they are joined before inflating.
      idat.append(file, body, length);
    }
    at += 12 + length;
  }
  // The size limits also bound the buffers allocated below.
  if (depth != 8 || (color_type != 2 && color_type != 6) || interlace != 0 || image.width <= 0 ||
      image.height <= 0 || image.width > 20000 || image.height > 20000) {
    error = "unsupported PNG layout in " + path;
    return false;
  }
  const size_t bpp = color_type == 6 ? 4 : 3;
  const size_t stride = static_cast<size_t>(image.width) * bpp;
  std::vector<uint8_t> raw(static_cast<size_t>(image.height) * (stride + 1));
  uLongf raw_size = raw.size();
  // raw_size goes in as the buffer's capacity and comes back as the bytes produced; fewer than
  // expected means missing rows.
  if (uncompress(raw.data(), &raw_size, reinterpret_cast<const Bytef*>(idat.data()), idat.size()) != Z_OK ||
      raw_size != raw.size()) {
    error = "cannot inflate the pixels of " + path;
    return false;
  }
  std::vector<uint8_t> pixels;
  if (!unfilter(raw, image.height, stride, bpp, pixels)) {
    error = "bad row filter in " + path;
    return false;
  }
  image.rgb.resize(static_cast<size_t>(image.width) * static_cast<size_t>(image.height) * 3);
  for (size_t i = 0, o = 0; i < pixels.size(); i += bpp, o += 3) {
    int alpha = bpp == 4 ? pixels[i + 3] : 255;
    for (int k = 0; k < 3; ++k) {
      // Adding 127 rounds to the nearest value: 100 at alpha 128 gives (12800 + 32385 + 127) / 255
      // = 177.
      image.rgb[o + k] = static_cast<uint8_t>((pixels[i + k] * alpha + 255 * (255 - alpha) + 127) / 255);
    }
  }
  return true;
}

int render_svg(const std::string& svg_path, const std::string& png_path, std::string* output) {
  return run_tool({"rsvg-convert", "-o", png_path, svg_path}, "", output);
}

std::string xpath(const std::string& path, const std::string& expression) {
  std::string output;
  if (run_tool({"xmllint", "--xpath", expression, path}, "", &output) != 0) return "";
  return trimmed(output);
}

std::string count_elements(const std::string& path, const std::string& predicate) {
  return xpath(path, "count(//*[" + predicate + "])");
}

bool well_formed_xml(const std::string& path, std::string* output) {
  return run_tool({"xmllint", "--noout", path}, "", output) == 0;
}

}  // namespace vorna_test
