// Glyphs of the screen codes: the PC code page 437 (with its pictures for
// the codes below 32 and 127, which the special-graphics translation uses)
// and the DEC special-graphics characters, as Unicode, as UTF-8, and as a
// plain ASCII stand-in for terminals without UTF-8.
#pragma once

#include <cstdint>
#include <string>

#include "terminal/screen.h"

namespace lv {

char32_t cp437_unicode(uint8_t code);
// DEC special graphics: the character 95..126 that selected the glyph.
char32_t dec_graphics_unicode(uint8_t c);
char cp437_ascii(uint8_t code);
char dec_graphics_ascii(uint8_t c);

void append_utf8(std::string& out, char32_t u);
// The glyph a cell shows, appended in UTF-8 or ASCII.
void append_glyph(std::string& out, const Cell& c, bool utf8);
// The Unicode character a cell shows.
char32_t cell_unicode(const Cell& c);

} // namespace lv
