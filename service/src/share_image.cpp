/*
 * Draws a picture of a clip with cairo and returns it as PNG bytes. One context is painted from
 * back to front: background, head line, title, waveform; the finished surface is then encoded into
 * a string. Text is measured and set one character at a time, so that letter spacing can be added.
 * The two type faces are shared by all calls, while the surface and the context belong to one
 * call.
 */
#include "share_image.hpp"

#include "embedded_files.hpp"
#include "share_page.hpp"

#include <cairo-ft.h>
#include <cairo.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace quom::service {
namespace {

struct Rgb {
    double r, g, b;
};
// Splits 0xRRGGBB into cairo's range of 0 to 1: 0xd9ba7c gives 217/255, 186/255 and 124/255, about
// 0.85, 0.73 and 0.49.
constexpr Rgb rgb(uint32_t hex) {
    return {((hex >> 16) & 0xFF) / 255.0, ((hex >> 8) & 0xFF) / 255.0, (hex & 0xFF) / 255.0};
}
// The share page's colours, which are the program's.
constexpr Rgb kBackground = rgb(0x0d100e);
constexpr Rgb kInk = rgb(0xf2eee2);
constexpr Rgb kGold = rgb(0xd9ba7c);
constexpr Rgb kGoldLight = rgb(0xfff0c9);
constexpr Rgb kGoldDeep = rgb(0xc39b53);
constexpr double kMutedAlpha = 0.52;

constexpr double kMargin = 72;
constexpr double kTopBaseline = 104;
constexpr double kTitleBaseline = 236;
constexpr double kTitleLargest = 92;
constexpr double kTitleSmallest = 60;

struct SurfaceFree {
    void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
};
struct ContextFree {
    void operator()(cairo_t* cr) const { cairo_destroy(cr); }
};
struct PatternFree {
    void operator()(cairo_pattern_t* pattern) const { cairo_pattern_destroy(pattern); }
};
using Surface = std::unique_ptr<cairo_surface_t, SurfaceFree>;
using Context = std::unique_ptr<cairo_t, ContextFree>;
using Pattern = std::unique_ptr<cairo_pattern_t, PatternFree>;

// The two type faces the picture is set in, loaded once from the compiled-in web fonts
// and kept for the life of the process. Cairo locks a face whenever it reads it, so
// pictures may be drawn on several threads at once.
struct Faces {
    cairo_font_face_t* display = nullptr;  // Barlow Condensed, bold
    cairo_font_face_t* mono = nullptr;     // IBM Plex Mono, medium
    // Empty when FreeType started and both faces loaded; draw_share_image tests it before a face
    // is used.
    std::string error;
};

cairo_font_face_t* load_face(FT_Library library, std::string_view file, std::string& error) {
    const std::string_view bytes = embedded_file(file);
    FT_Face face = nullptr;
    // FreeType reads the font from these bytes in place and makes no copy, so they must stay put
    // for as long as the face is used.
    if (bytes.empty() || FT_New_Memory_Face(library, reinterpret_cast<const FT_Byte*>(bytes.data()),
                                            static_cast<FT_Long>(bytes.size()), 0, &face) != 0) {
        error = "cannot load the type face " + std::string(file);
        return nullptr;
    }
    return cairo_ft_font_face_create_for_ft_face(face, 0);
}

const Faces& faces() {
    // The static runs this once, even when several threads arrive together. A failure is kept as
    // well, so later calls report the same error without another try. The library handle is not
    // released, because the faces depend on it.
    static const Faces loaded = [] {
        Faces f;
        FT_Library library = nullptr;
        if (FT_Init_FreeType(&library) != 0) {
            f.error = "cannot start FreeType";
            return f;
        }
        f.display = load_face(library, "barlow-condensed-700.woff2", f.error);
        f.mono = load_face(library, "ibm-plex-mono-500.woff2", f.error);
        return f;
    }();
    return loaded;
}

// One character per item, as UTF-8.
using Characters = std::vector<std::string>;

// The title in capitals, as the program shows titles, less what the face has no glyph for.
Characters title_characters(std::string_view title, cairo_t* cr) {
    icu::UnicodeString text =
        icu::UnicodeString::fromUTF8(icu::StringPiece(title.data(), static_cast<int32_t>(title.size())));
    // The root locale keeps the result the same whatever the server's locale is. Capitals can be
    // longer than the source: "ß" becomes "SS".
    text.toUpper(icu::Locale::getRoot());
    Characters kept;
    cairo_scaled_font_t* font = cairo_get_scaled_font(cr);
    // This is the face currently set on the context, so the caller must set it first. No cairo
    // text call may come between lock and unlock, since cairo takes the same lock to read the
    // face.
    FT_Face face = cairo_ft_scaled_font_lock_face(font);
    if (!face) return kept;
    // Steps by whole code points: a character beyond U+FFFF takes two UTF-16 units and must not be
    // cut in half.
    for (int32_t i = 0; i < text.length(); i = text.moveIndex32(i, 1)) {
        const UChar32 c = text.char32At(i);
        if (c < 0x20 || FT_Get_Char_Index(face, static_cast<FT_ULong>(c)) == 0) continue;
        std::string utf8;
        icu::UnicodeString(c).toUTF8String(utf8);
        kept.push_back(std::move(utf8));
    }
    cairo_ft_scaled_font_unlock_face(font);
    return kept;
}

// Makes one item of each byte, so the input must be ASCII; a longer UTF-8 sequence would fall
// apart into invalid pieces.
Characters characters_of(std::string_view ascii) {
    Characters out;
    for (char c : ascii) out.emplace_back(1, c);
    return out;
}

// Width of a line set with `tracking` pixels after every character.
double line_width(cairo_t* cr, const Characters& line, double tracking) {
    double width = 0;
    for (const auto& c : line) {
        cairo_text_extents_t extents;
        cairo_text_extents(cr, c.c_str(), &extents);
        width += extents.x_advance + tracking;
    }
    // The last character has no gap after it: "QUOM" has four characters but three gaps. An empty
    // line is 0 wide, not minus one gap.
    return line.empty() ? 0 : width - tracking;
}

// Places each character by itself, because cairo's simple text call has no letter spacing. It
// moves on by the same advance plus tracking that line_width adds up, so the two must change
// together or fitted and right-aligned lines will be off.
void show_line(cairo_t* cr, const Characters& line, double x, double baseline, double tracking) {
    for (const auto& c : line) {
        cairo_move_to(cr, x, baseline);
        cairo_show_text(cr, c.c_str());
        cairo_text_extents_t extents;
        cairo_text_extents(cr, c.c_str(), &extents);
        x += extents.x_advance + tracking;
    }
}

void set_colour(cairo_t* cr, Rgb colour, double alpha = 1) {
    cairo_set_source_rgba(cr, colour.r, colour.g, colour.b, alpha);
}

void draw_background(cairo_t* cr) {
    set_colour(cr, kBackground);
    cairo_paint(cr);
    // The program's gold tint in the top left corner.
    Pattern tint(cairo_pattern_create_radial(0, 0, 0, 0, 0, 560));
    cairo_pattern_add_color_stop_rgba(tint.get(), 0, kGold.r, kGold.g, kGold.b, 0.16);
    cairo_pattern_add_color_stop_rgba(tint.get(), 1, kGold.r, kGold.g, kGold.b, 0);
    cairo_set_source(cr, tint.get());
    // The tint has faded to nothing at radius 560, so this square holds all of it that can be
    // seen.
    cairo_rectangle(cr, 0, 0, 560, 560);
    cairo_fill(cr);
}

void draw_head(cairo_t* cr, int64_t duration_ms) {
    const Faces& f = faces();
    cairo_set_font_face(cr, f.display);
    cairo_set_font_size(cr, 34);
    const Characters brand = characters_of("QUOM");
    const double tracking = 34 * 0.2;
    set_colour(cr, kGold);
    show_line(cr, brand, kMargin, kTopBaseline, tracking);
    // line_width measures with the face and size now set on the context, so this must come before
    // the switch to the mono face.
    const double after = kMargin + line_width(cr, brand, tracking) + 18;
    set_colour(cr, kInk, kMutedAlpha);
    show_line(cr, characters_of("SHARED CLIP"), after, kTopBaseline, 34 * 0.12);

    cairo_set_font_face(cr, f.mono);
    cairo_set_font_size(cr, 34);
    const Characters length = characters_of(clock_text(duration_ms));
    // Set flush right: the text ends at 1200 - 72 = 1128, which is also the right end of the
    // waveform.
    show_line(cr, length, kShareImageWidth - kMargin - line_width(cr, length, 0), kTopBaseline, 0);
}

void draw_title(cairo_t* cr, std::string_view title) {
    // The face must be set before title_characters, which asks the context's current font which
    // glyphs exist.
    cairo_set_font_face(cr, faces().display);
    cairo_set_font_size(cr, kTitleLargest);
    Characters line = title_characters(title, cr);
    if (line.empty()) line = characters_of("A QUOM CLIP");
    const double room = kShareImageWidth - 2 * kMargin;
    double size = kTitleLargest;
    // Tries 92, 88, 84 and so on, and stops at the first size whose line fits the room of 1200 - 2
    // * 72 = 1056 pixels. Tracking shrinks along with the size.
    for (; size > kTitleSmallest; size -= 4) {
        cairo_set_font_size(cr, size);
        if (line_width(cr, line, size * 0.02) <= room) break;
    }
    const double tracking = size * 0.02;
    if (line_width(cr, line, tracking) > room) {
        // The ellipsis goes on the end first, so that its own width is counted. The loop then
        // removes the character just before it: A, B, C, … becomes A, B, …. The size test keeps
        // the ellipsis itself and makes end() - 2 valid.
        line.push_back("\xE2\x80\xA6");  // …
        while (line.size() > 1 && line_width(cr, line, tracking) > room) line.erase(line.end() - 2);
    }
    set_colour(cr, kInk);
    show_line(cr, line, kMargin, kTitleBaseline, tracking);
}

// The mini waveform's rule: quiet clips are magnified up to 12.5 times, heights follow
// the peaks to the power 0.8.
void draw_wave(cairo_t* cr, const std::vector<int>& peaks) {
    const ShareImageWave& wave = kShareImageWave;
    set_colour(cr, kGold, 0.19);
    cairo_rectangle(cr, wave.left, wave.centre, wave.right - wave.left, 1);
    cairo_fill(cr);

    // At least 1, so that a clip without peaks does not divide by zero; it shows only the centre
    // line.
    const size_t bars = std::max<size_t>(1, peaks.size());
    const double pitch = (wave.right - wave.left) / static_cast<double>(bars);
    // Starting at 8 caps the magnification at 100 / 8 = 12.5, so near silence is not blown up to
    // full height.
    int loudest = 8;
    for (int peak : peaks) loudest = std::max(loudest, std::clamp(peak, 0, 100));
    const double scale = loudest / 100.0;

    // Both gradients span the full half height, not the single bar, so a short bar shows just the
    // colours near the centre line.
    Pattern up(cairo_pattern_create_linear(0, wave.centre - wave.half, 0, wave.centre));
    cairo_pattern_add_color_stop_rgb(up.get(), 0, kGoldLight.r, kGoldLight.g, kGoldLight.b);
    cairo_pattern_add_color_stop_rgb(up.get(), 1, kGold.r, kGold.g, kGold.b);
    Pattern down(cairo_pattern_create_linear(0, wave.centre, 0, wave.centre + wave.half));
    cairo_pattern_add_color_stop_rgba(down.get(), 0, kGold.r, kGold.g, kGold.b, 0.55);
    cairo_pattern_add_color_stop_rgba(down.get(), 1, kGoldDeep.r, kGoldDeep.g, kGoldDeep.b, 0.3);

    for (size_t i = 0; i < peaks.size(); ++i) {
        // With a loudest peak of 8 or less, a peak of 4 gives 0.04 / 0.08 = 0.5, and a height of
        // 0.5 to the power 0.8, times 138, or about 79 pixels.
        const double level = std::clamp(peaks[i], 0, 100) / 100.0 / scale;
        const double height = std::pow(level, 0.8) * (wave.half - 2);
        if (height <= 0.4) continue;
        // Each bar fills 0.64 of its pitch with 0.18 free on either side. With 132 peaks the pitch
        // is 8 pixels and a bar is 5.12 wide.
        const double x = wave.left + static_cast<double>(i) * pitch + 0.18 * pitch;
        const double width = std::max(1.0, 0.64 * pitch);
        cairo_set_source(cr, up.get());
        cairo_rectangle(cr, x, wave.centre - height, width, height);
        cairo_fill(cr);
        cairo_set_source(cr, down.get());
        // The mirrored bar starts one pixel lower to leave the centre line clear. The 2 pixels
        // taken off the height keep it inside the half: 441 + 138 = 579, below 580.
        cairo_rectangle(cr, x, wave.centre + 1, width, height);
        cairo_fill(cr);
    }
}

// Cairo hands over the PNG in pieces, in order; the closure is the string that collects them.
cairo_status_t append_bytes(void* closure, const unsigned char* data, unsigned int length) {
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
}

}  // namespace

Result<std::string> draw_share_image(std::string_view title, int64_t duration_ms, const std::vector<int>& peaks) {
    const Faces& f = faces();
    if (!f.error.empty()) return Error{f.error};
    // Without an alpha channel the picture is opaque. If creation fails, cairo returns an object
    // in an error state on which drawing does nothing, so the check after the drawing catches that
    // too.
    Surface surface(cairo_image_surface_create(CAIRO_FORMAT_RGB24, kShareImageWidth, kShareImageHeight));
    Context cr(cairo_create(surface.get()));
    draw_background(cr.get());
    draw_head(cr.get(), duration_ms);
    draw_title(cr.get(), title);
    draw_wave(cr.get(), peaks);
    // A cairo context holds on to its first error, so one check here covers all the drawing steps
    // above.
    if (cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS)
        return Error{std::string("cannot draw the link picture: ") + cairo_status_to_string(cairo_status(cr.get()))};
    std::string png;
    cairo_surface_flush(surface.get());
    const cairo_status_t written = cairo_surface_write_to_png_stream(surface.get(), append_bytes, &png);
    if (written != CAIRO_STATUS_SUCCESS)
        return Error{std::string("cannot write the link picture: ") + cairo_status_to_string(written)};
    return png;
}

}  // namespace quom::service
