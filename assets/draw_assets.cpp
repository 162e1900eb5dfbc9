// Draws the window icon and the two header images of KVO Tessarel.
//
// Usage: draw_assets OUTPUT_FOLDER [PREVIEW_FOLDER]
//
// Writes tessarel.ico, tessarel_wordmark.png and tessarel_mirror_emblem.png into OUTPUT_FOLDER. With a
// PREVIEW_FOLDER, also writes there a mock-up of the header bar and enlarged views, to look at the art.
// The committed images are what the program loads; this tool only runs when the art changes
// (target `redraw_assets`). It needs the "Noto Sans Display" font (Debian: fonts-noto-core) and
// refuses to draw with a substitute, so that a redraw never silently changes the lettering.

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QDir>
#include <QFile>
#include <QFont>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QImage>
#include <QList>
#include <QPainter>
#include <QPainterPath>
#include <QRectF>
#include <QString>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

// Palette of the header bar.
const QColor HEADER_BLACK("#000000");
const QColor GOLD("#d9a514");
const QColor GOLD_HOVER("#f3bd20");
const QColor GOLD_DEEP("#b0850f");
const QColor ICON_BACKGROUND("#0d1114");
const QColor ICON_BORDER("#3b464d");

const char* const WORDMARK_FAMILY = "Noto Sans Display";

// Header image sizes, in pixels. They are shown at their own size in a header whose other items
// (edition box and five navigation items) leave about 190 pixels for the two images at the window's
// minimum width of 980 pixels with the interface font. The emblem is as wide as its mosaic plus one
// pixel on each side.
constexpr int WORDMARK_WIDTH = 124;
constexpr int WORDMARK_HEIGHT = 46;
constexpr int EMBLEM_WIDTH = 53;
constexpr int EMBLEM_HEIGHT = 46;

// The mosaic: a diamond of square tesserae, cut in two by a vertical mirror line. The left half is
// the object, the right half its reflection. `rows` gives, for each row from the top, how many tiles
// lie on each side of the axis.
struct Mosaic {
    std::vector<int> rows;
    int tile;      // side of one tile, pixels
    int gap;       // joint between two tiles, pixels
    int axis_gap;  // joint between the innermost tiles and the mirror line, pixels
    int axis;      // width of the mirror line, pixels (0: no line)
    int overhang;  // how far the mirror line reaches above and below the tiles, pixels

    int pitch() const { return tile + gap; }
    int half_width() const { return *std::max_element(rows.begin(), rows.end()) * pitch() - gap; }
    int width() const { return 2 * half_width() + 2 * axis_gap + axis; }
    int height() const { return static_cast<int>(rows.size()) * pitch() - gap + 2 * overhang; }
};

QColor mix(const QColor& a, const QColor& b, double t) {
    return QColor::fromRgbF(static_cast<float>(a.redF() + (b.redF() - a.redF()) * t),
                            static_cast<float>(a.greenF() + (b.greenF() - a.greenF()) * t),
                            static_cast<float>(a.blueF() + (b.blueF() - a.blueF()) * t));
}

// Shade of the tile at (row, column from the axis): a fixed, hand-picked variation so that the
// tesserae read as a mosaic rather than a flat shape, lighter towards the top-left light source.
QColor tile_colour(int row, int column) {
    static const int SHADES[7][4] = {
        {1, 0, 0, 0}, {0, 1, 0, 0}, {2, 0, 1, 0}, {0, 2, 0, 1}, {1, 0, 2, 0}, {2, 1, 0, 0}, {0, 0, 0, 0},
    };
    switch (SHADES[row % 7][column % 4]) {
        case 1:
            return GOLD_HOVER;
        case 2:
            return GOLD_DEEP;
        default:
            return GOLD;
    }
}

// Draws the mosaic with its top-left corner at (x, y), on a background of colour `ground`.
void draw_mosaic(QPainter& painter, const Mosaic& m, int x, int y, const QColor& ground) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setPen(Qt::NoPen);
    const int axis_x = x + m.half_width() + m.axis_gap;
    const int top = y + m.overhang;
    const int row_count = static_cast<int>(m.rows.size());
    for (int r = 0; r < row_count; ++r) {
        for (int c = 0; c < m.rows[r]; ++c) {
            const int ty = top + r * m.pitch();
            // Left: the object.
            const int lx = axis_x - m.axis_gap - (c + 1) * m.pitch() + m.gap;
            painter.fillRect(lx, ty, m.tile, m.tile, tile_colour(r, c));
            // Right: its reflection, dimmer and fading away from the mirror.
            const int rx = axis_x + m.axis + m.axis_gap + c * m.pitch();
            const double fade = 0.58 + 0.10 * c;
            painter.fillRect(rx, ty, m.tile, m.tile, mix(tile_colour(r, c), ground, std::min(fade, 0.85)));
        }
    }
    if (m.axis > 0) {
        painter.fillRect(axis_x, y, m.axis, m.height(), GOLD_HOVER);
    }
    painter.restore();
}

QImage blank(int width, int height) {
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

// Header emblem, on the black header bar. The picture is opaque black behind the art so that it
// looks the same whatever the toolkit does with transparency.
QImage draw_emblem() {
    QImage image = blank(EMBLEM_WIDTH, EMBLEM_HEIGHT);
    image.fill(HEADER_BLACK);
    const Mosaic m{{1, 2, 3, 4, 3, 2, 1}, 5, 1, 2, 1, 2};
    QPainter painter(&image);
    draw_mosaic(painter, m, (EMBLEM_WIDTH - m.width()) / 2, (EMBLEM_HEIGHT - m.height()) / 2, HEADER_BLACK);
    return image;
}

QFont wordmark_font(double pixel_size, double spacing) {
    QFont font(WORDMARK_FAMILY);
    font.setPixelSize(static_cast<int>(pixel_size));
    font.setBold(true);
    font.setLetterSpacing(QFont::AbsoluteSpacing, spacing);
    font.setHintingPreference(QFont::PreferFullHinting);
    font.setStyleStrategy(QFont::PreferAntialias);
    return font;
}

// Header wordmark: "KVO" small and spaced over a fine rule, "TESSAREL" large below, gold on black.
QImage draw_wordmark() {
    QImage image = blank(WORDMARK_WIDTH, WORDMARK_HEIGHT);
    image.fill(HEADER_BLACK);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::TextAntialiasing, true);

    const QFont big = wordmark_font(25, 1.0);
    const QFont small = wordmark_font(11, 3.0);
    const QFontMetricsF big_metrics(big);
    const QFontMetricsF small_metrics(small);

    // Trailing letter spacing is not part of the visible word.
    const double big_width = big_metrics.horizontalAdvance("TESSAREL") - big.letterSpacing();
    const double small_width = small_metrics.horizontalAdvance("KVO") - small.letterSpacing();
    const int left = static_cast<int>((WORDMARK_WIDTH - big_width) / 2);

    const int small_baseline = 13;
    const int big_baseline = 40;

    painter.setPen(GOLD);
    painter.setFont(small);
    painter.drawText(QPointF(left + 1, small_baseline), "KVO");

    // Fine rule after "KVO", up to the right edge of "TESSAREL".
    const int rule_y = small_baseline - static_cast<int>(small_metrics.capHeight() / 2);
    const int rule_left = left + 1 + static_cast<int>(small_width) + 6;
    const int rule_right = left + static_cast<int>(big_width);
    painter.fillRect(rule_left, rule_y, rule_right - rule_left, 1, mix(GOLD, HEADER_BLACK, 0.35));

    painter.setFont(big);
    painter.setPen(GOLD);
    painter.drawText(QPointF(left, big_baseline), "TESSAREL");
    return image;
}

// One size of the window icon: a dark rounded tile with the mosaic.
QImage draw_icon(int size) {
    QImage image = blank(size, size);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing, true);

    const double radius = std::max(2.0, size * 0.18);
    const double inset = size >= 32 ? 0.5 : 0.0;
    QPainterPath tile;
    tile.addRoundedRect(QRectF(inset, inset, size - 2 * inset, size - 2 * inset), radius, radius);
    painter.fillPath(tile, ICON_BACKGROUND);
    if (size >= 32) {
        painter.setPen(QPen(mix(GOLD, ICON_BACKGROUND, 0.55), std::max(1.0, size / 64.0)));
        painter.drawPath(tile);
    }

    // Hand-fitted per size so that every tile lands on whole pixels with a margin inside the tile.
    Mosaic m;
    if (size >= 128) {
        m = {{1, 2, 3, 4, 3, 2, 1}, size * 22 / 256, size / 128, size / 64, size / 128, size / 40};
    } else if (size >= 64) {
        m = {{1, 2, 3, 4, 3, 2, 1}, 5, 1, 2, 2, 3};
    } else if (size >= 48) {
        m = {{1, 2, 3, 4, 3, 2, 1}, 4, 1, 1, 1, 2};
    } else if (size >= 40) {
        m = {{1, 2, 3, 4, 3, 2, 1}, 3, 1, 1, 1, 2};
    } else if (size >= 32) {
        m = {{1, 2, 3, 2, 1}, 3, 1, 1, 1, 2};
    } else if (size >= 24) {
        m = {{1, 2, 1}, 4, 1, 1, 1, 1};
    } else if (size >= 20) {
        m = {{1, 2, 1}, 3, 1, 1, 1, 1};
    } else {
        m = {{1, 2, 1}, 3, 1, 0, 1, 1};
    }
    draw_mosaic(painter, m, (size - m.width()) / 2, (size - m.height()) / 2, ICON_BACKGROUND);
    return image;
}

void append_u16(QByteArray& out, std::uint16_t v) {
    out.append(static_cast<char>(v & 0xff));
    out.append(static_cast<char>(v >> 8));
}

void append_u32(QByteArray& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        out.append(static_cast<char>((v >> (8 * i)) & 0xff));
    }
}

// One ICO entry in the classic form: a 32-bit bottom-up DIB with its AND mask, which every version of
// Windows and Qt's reader understand.
QByteArray dib_entry(const QImage& source) {
    const QImage image = source.convertToFormat(QImage::Format_ARGB32);
    const int w = image.width();
    const int h = image.height();
    QByteArray out;
    append_u32(out, 40);
    append_u32(out, static_cast<std::uint32_t>(w));
    append_u32(out, static_cast<std::uint32_t>(2 * h));  // colour rows plus mask rows
    append_u16(out, 1);
    append_u16(out, 32);
    append_u32(out, 0);
    append_u32(out, 0);
    append_u32(out, 0);
    append_u32(out, 0);
    append_u32(out, 0);
    append_u32(out, 0);
    for (int y = h - 1; y >= 0; --y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < w; ++x) {
            append_u32(out, line[x]);  // ARGB32 in memory order is B, G, R, A
        }
    }
    const int mask_stride = ((w + 31) / 32) * 4;
    for (int y = h - 1; y >= 0; --y) {
        QByteArray row(mask_stride, '\0');
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < w; ++x) {
            if (qAlpha(line[x]) == 0) {
                row[x / 8] = static_cast<char>(row[x / 8] | (0x80 >> (x % 8)));
            }
        }
        out.append(row);
    }
    return out;
}

QByteArray png_entry(const QImage& image) {
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return out;
}

// Writes an ICO file holding every given image: DIB entries up to 64 pixels, PNG entries above
// (the form Windows expects for 256-pixel icons).
bool write_ico(const QString& path, const QList<QImage>& images) {
    std::vector<QByteArray> entries;
    for (const QImage& image : images) {
        entries.push_back(image.width() > 64 ? png_entry(image) : dib_entry(image));
    }
    QByteArray out;
    append_u16(out, 0);
    append_u16(out, 1);
    append_u16(out, static_cast<std::uint16_t>(images.size()));
    std::uint32_t offset = 6 + 16 * static_cast<std::uint32_t>(images.size());
    for (qsizetype i = 0; i < images.size(); ++i) {
        const int w = images[i].width();
        const int h = images[i].height();
        out.append(static_cast<char>(w >= 256 ? 0 : w));
        out.append(static_cast<char>(h >= 256 ? 0 : h));
        out.append('\0');  // no palette
        out.append('\0');
        append_u16(out, 1);   // colour planes
        append_u16(out, 32);  // bits per pixel
        append_u32(out, static_cast<std::uint32_t>(entries[i].size()));
        append_u32(out, offset);
        offset += static_cast<std::uint32_t>(entries[i].size());
    }
    for (const QByteArray& entry : entries) {
        out.append(entry);
    }
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        return false;
    }
    return file.write(out) == out.size() && file.flush();
}

QImage enlarge(const QImage& image, int factor) {
    return image.scaled(image.size() * factor, Qt::IgnoreAspectRatio, Qt::FastTransformation);
}

// A mock-up of the header bar at its real size, with the edition box and a few navigation items in
// the interface fonts, to judge the images in place.
QImage header_mockup(const QImage& wordmark, const QImage& emblem) {
    QImage image(980 - 30, 80, QImage::Format_ARGB32_Premultiplied);
    image.fill(HEADER_BLACK);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::TextAntialiasing, true);
    int x = 8;
    painter.drawImage(x, (image.height() - wordmark.height()) / 2, wordmark);
    x += wordmark.width() + 13;
    painter.drawImage(x, (image.height() - emblem.height()) / 2, emblem);
    x += emblem.width() + 16;
    QFont edition("Segoe UI");
    edition.setFamilies({"Segoe UI", "Noto Sans", "DejaVu Sans"});
    edition.setPointSize(11);
    edition.setBold(true);
    painter.setFont(edition);
    painter.setPen(GOLD);
    painter.drawText(x, 5 + 14 + QFontMetrics(edition).ascent(), "Standard Edition");
    QFont version = edition;
    version.setBold(false);
    version.setPointSize(9);
    painter.setFont(version);
    painter.setPen(QColor("#aeb7bc"));
    painter.drawText(x, 5 + 14 + QFontMetrics(edition).height() + 5 + QFontMetrics(version).ascent(),
                     "Version 0.8 Beta");
    x += QFontMetrics(edition).horizontalAdvance("Standard Edition") + 20 + 30;
    QFont symbol("Segoe UI Symbol");
    symbol.setFamilies({"Segoe UI Symbol", "Symbola", "Noto Sans Symbols2"});
    symbol.setPointSize(20);
    QFont word = version;
    word.setPointSize(11);
    const char* const items[][2] = {
        {"⌂", "Accueil"}, {"▤", "Guide"}, {"✎", "Donner mon avis"}, {"ⓘ", "À propos"}, {"♥", "Soutenir"}};
    bool first = true;
    for (const auto& item : items) {
        QFont w = word;
        w.setBold(first);
        const int width = std::max(QFontMetrics(w).horizontalAdvance(QString::fromUtf8(item[1])),
                                   QFontMetrics(symbol).horizontalAdvance(QString::fromUtf8(item[0])));
        const int left = x + 4 + 16;
        painter.setPen(first ? GOLD : QColor("#f3f5f6"));
        painter.setFont(symbol);
        painter.drawText(QRect(left, 8, width, QFontMetrics(symbol).height()), Qt::AlignHCenter,
                         QString::fromUtf8(item[0]));
        painter.setFont(w);
        painter.drawText(QRect(left, 8 + QFontMetrics(symbol).height(), width, QFontMetrics(w).height()),
                         Qt::AlignHCenter, QString::fromUtf8(item[1]));
        if (first) {
            painter.fillRect(x + 4, 8 + QFontMetrics(symbol).height() + QFontMetrics(w).height() + 4 + 4, width + 32, 3,
                             GOLD);
        }
        x += width + 32 + 8;
        first = false;
    }
    return image;
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QGuiApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: draw_assets OUTPUT_FOLDER [PREVIEW_FOLDER]\n");
        return 2;
    }
    if (QFontInfo(QFont(WORDMARK_FAMILY)).family() != WORDMARK_FAMILY) {
        std::fprintf(stderr, "draw_assets: the font \"%s\" is missing (Debian: fonts-noto-core)\n", WORDMARK_FAMILY);
        return 1;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    if (!out.exists() && !QDir().mkpath(out.path())) {
        std::fprintf(stderr, "draw_assets: cannot create %s\n", argv[1]);
        return 1;
    }

    const QImage wordmark = draw_wordmark();
    const QImage emblem = draw_emblem();
    QList<QImage> icons;
    for (int size : {16, 20, 24, 32, 40, 48, 64, 256}) {
        icons.append(draw_icon(size));
    }

    bool ok = wordmark.convertToFormat(QImage::Format_RGB32).save(out.filePath("tessarel_wordmark.png"), "PNG");
    ok = emblem.convertToFormat(QImage::Format_RGB32).save(out.filePath("tessarel_mirror_emblem.png"), "PNG") && ok;
    ok = write_ico(out.filePath("tessarel.ico"), icons) && ok;
    if (!ok) {
        std::fprintf(stderr, "draw_assets: cannot write the images into %s\n", argv[1]);
        return 1;
    }

    if (argc >= 3) {
        const QDir preview(QString::fromLocal8Bit(argv[2]));
        QDir().mkpath(preview.path());
        const QImage header = header_mockup(wordmark, emblem);
        header.save(preview.filePath("header.png"));
        enlarge(header.copy(0, 0, 360, 80), 3).save(preview.filePath("header_x3.png"));
        enlarge(wordmark, 6).save(preview.filePath("wordmark_x6.png"));
        enlarge(emblem, 8).save(preview.filePath("emblem_x8.png"));
        QImage sheet(960, 300, QImage::Format_ARGB32_Premultiplied);
        sheet.fill(QColor("#808890"));
        QPainter painter(&sheet);
        int x = 8;
        for (const QImage& icon : icons) {
            if (icon.width() <= 64) {
                painter.drawImage(x, 8, enlarge(icon, icon.width() <= 24 ? 4 : 2));
                painter.drawImage(x, 200, icon);
                x += icon.width() * (icon.width() <= 24 ? 4 : 2) + 8;
            } else {
                painter.drawImage(sheet.width() - 264, 8, icon);
            }
        }
        painter.end();
        sheet.save(preview.filePath("icons.png"));
    }
    return 0;
}
