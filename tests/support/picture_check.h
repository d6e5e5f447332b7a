// Looking at a picture the way a person would: an SVG file rendered by a real renderer
// (rsvg-convert) into a PNG file that is read back pixel by pixel, and the SVG read by a real XML
// parser (xmllint), so a test sees what a viewer would show.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vorna_test {

// An 8-bit RGB image; transparent pixels are taken over white.
struct RGB_IMAGE {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgb;  // row by row, three bytes a pixel

  uint32_t at(int x, int y) const;  // 0xRRGGBB; 0xffffffff outside the image
  // How many pixels of the rectangle [x0, x1) x [y0, y1) (clipped to the image) have exactly rgb.
  int count(uint32_t rgb, int x0, int y0, int x1, int y1) const;
};

// Reads a non-interlaced PNG file of 8-bit RGB or RGBA pixels (what rsvg-convert writes).
// false with `error` set otherwise.
bool read_png(const std::string& path, RGB_IMAGE& image, std::string& error);

// Renders svg_path into png_path with rsvg-convert at its own size. The tool's exit status;
// `output` receives what it printed.
int render_svg(const std::string& svg_path, const std::string& png_path, std::string* output = nullptr);

// xmllint's answer to an XPath expression over the file (trimmed); "" when it failed. Elements
// of the SVG namespace are matched with local-name(), e.g. count(//*[local-name()='rect']).
std::string xpath(const std::string& path, const std::string& expression);

// xpath(path, "count(//*[" + predicate + "])"): how many elements fulfil the predicate.
std::string count_elements(const std::string& path, const std::string& predicate);

// True when xmllint reads the file as well-formed XML; `output` receives its complaints.
bool well_formed_xml(const std::string& path, std::string* output = nullptr);

}  // namespace vorna_test
