// What the real-window scripts leave: their key=value report, and what the tests look for in their
// screenshots.
#pragma once

#include <map>
#include <sstream>
#include <string>

#include "support/picture.hpp"

namespace ulmaro::testing {

/** The key=value lines of a script's output; a later line wins. */
inline std::map<std::string, std::string> report_of(const std::string& out) {
  std::map<std::string, std::string> v;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);)
    if (auto eq = line.find('='); eq != std::string::npos) v[line.substr(0, eq)] = line.substr(eq + 1);
  return v;
}

/** Accepts exactly one colour, written 0xRRGGBB. */
inline auto colour(unsigned rgb) {
  return [rgb](const guchar* p) {
    return p[0] == (rgb >> 16 & 0xff) && p[1] == (rgb >> 8 & 0xff) && p[2] == (rgb & 0xff);
  };
}

// A screen's card is the one area of its colour (#313338); the page around it is darker, and smoothed text
// may hit the colour in single pixels only.
inline bool card_colour(const guchar* p) { return p[0] == 0x31 && p[1] == 0x33 && p[2] == 0x38; }

// The cores of white and near-white text on the dark screens.
inline bool bright(const guchar* p) { return p[0] >= 230 && p[1] >= 230 && p[2] >= 230; }

}  // namespace ulmaro::testing
