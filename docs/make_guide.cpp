// Builds the user guide PDF from its HTML source, with Qt's own text engine and PDF writer.
//
// Usage: make_guide SOURCE.html OUTPUT.pdf [EMBLEM.png]
//
// The source is the guide's body; its <meta name="tessarel-…"> tags give the texts of the title page,
// which is drawn here with the header emblem (when EMBLEM.png is given and readable) and a table of
// contents made from the first-level headings and the pages they fall on. The body flows on A4 pages
// with a footer; headings, short paragraphs and small tables are kept whole on one page. Runs headless: the offscreen
// platform is chosen when none is set. Returns 0 on success; prints the reason and returns 1 when the
// source cannot be read or the PDF cannot be written, so that the build stops.

#include <QAbstractTextDocumentLayout>
#include <QColor>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QImage>
#include <QList>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPalette>
#include <QPdfWriter>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QTextBlock>
#include <QTextBlockFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextTable>
#include <QUrl>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

constexpr int DPI = 300;

// Page geometry in millimetres.
constexpr double MARGIN_LEFT_MM = 22.0;
constexpr double MARGIN_RIGHT_MM = 22.0;
constexpr double MARGIN_TOP_MM = 20.0;
constexpr double MARGIN_BOTTOM_MM = 24.0;
constexpr double FOOTER_FROM_BOTTOM_MM = 13.0;

const QColor INK("#1b2226");
const QColor MUTED("#5d686e");
const QColor GOLD("#d9a514");
const QColor GOLD_DARK("#7a5a05");
const QColor BAND("#000000");
const QColor BAND_TEXT("#f3f5f6");

double mm(double millimetres) { return millimetres * DPI / 25.4; }

QFont font_of(const QStringList& families, double points, bool bold) {
    QFont font;
    font.setFamilies(families);
    font.setPointSizeF(points);
    font.setBold(bold);
    return font;
}

const QStringList BODY_FAMILIES = {"Noto Sans", "Segoe UI", "DejaVu Sans", "Arial"};
const QStringList DISPLAY_FAMILIES = {"Noto Sans Display", "Noto Sans", "Segoe UI", "DejaVu Sans", "Arial"};

struct TitlePage {
    QString title;
    QString subtitle;
    QString edition;
    QString tagline;
    QString publisher;
};

QString meta(const QString& html, const QString& name) {
    const QRegularExpression pattern(QStringLiteral("<meta\\s+name=\"%1\"\\s+content=\"([^\"]*)\"").arg(name));
    const QRegularExpressionMatch match = pattern.match(html);
    return match.hasMatch() ? match.captured(1) : QString();
}

// French typography: the space before ":", "?", "!", ";", inside guillemets and between groups of
// digits ("12 480") must not break a line.
// The source keeps ordinary spaces for readability; only text between tags is changed.
QString with_no_break_spaces(const QString& html) {
    QString out;
    out.reserve(html.size());
    bool in_tag = false;
    for (qsizetype i = 0; i < html.size(); ++i) {
        const QChar c = html[i];
        if (c == u'<') {
            in_tag = true;
        } else if (c == u'>') {
            in_tag = false;
        }
        if (!in_tag && c == u' ') {
            const QChar next = i + 1 < html.size() ? html[i + 1] : QChar();
            const QChar previous = i > 0 ? html[i - 1] : QChar();
            if (next == u':' || next == u'?' || next == u'!' || next == u';' || next == u'»' || previous == u'«' ||
                (previous.isDigit() && next.isDigit())) {
                out += QChar(0x00A0);
                continue;
            }
        }
        out += c;
    }
    return out;
}

struct Heading {
    QString text;
    int page;  // 1 is the title page
};

double page_of(double y, double page_height) { return std::floor((y + 1.0) / page_height); }

bool in_table(const QTextBlock& block) { return QTextCursor(block).currentTable() != nullptr; }

void break_before(const QTextBlock& block) {
    QTextBlockFormat format;
    format.setPageBreakPolicy(QTextFormat::PageBreak_AlwaysBefore);
    QTextCursor(block).mergeBlockFormat(format);
}

// Removes a page break set before a block, or before the table that the block opens.
void clear_break(const QTextBlock& block) {
    if (QTextTable* table = QTextCursor(block).currentTable()) {
        if (table->firstPosition() == block.position()) {
            QTextTableFormat format = table->format();
            format.setPageBreakPolicy(QTextFormat::PageBreak_Auto);
            table->setFormat(format);
        }
        return;
    }
    QTextBlockFormat format;
    format.setPageBreakPolicy(QTextFormat::PageBreak_Auto);
    QTextCursor(block).mergeBlockFormat(format);
}

bool breaks_before(const QTextBlock& block) {
    return block.blockFormat().pageBreakPolicy() & QTextFormat::PageBreak_AlwaysBefore;
}

// A short paragraph ending with ":" that leads into what follows it.
bool is_introduction(const QTextBlock& block) {
    return !in_table(block) && !breaks_before(block) && block.text().trimmed().endsWith(u':') &&
           block.layout()->lineCount() <= 3;
}

// Finds the first place where the page flow cuts what should stay together, and moves it to the
// next page: a heading, or a short introduction ending with ":", left at the foot of a page; a
// paragraph of at most three lines cut in two (an example, a short note); a table that fits on one
// page cut in two. An introduction goes along with what it introduces. Returns false when nothing
// needs moving.
bool move_one_cut(QTextDocument& document, double page_height) {
    QAbstractTextDocumentLayout* layout = document.documentLayout();
    auto page_at = [&](double y) { return page_of(y, page_height); };

    // In reading order, so that everything above the cut found is settled and stays so.
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        if (QTextTable* table = QTextCursor(block).currentTable()) {
            if (table->firstPosition() != block.position() ||
                table->format().pageBreakPolicy() & QTextFormat::PageBreak_AlwaysBefore) {
                continue;
            }
            const QRectF box = layout->frameBoundingRect(table);
            if (box.height() >= page_height * 0.9 || page_at(box.bottom() - 1) == page_at(box.top())) {
                continue;
            }
            const QTextBlock before = block.previous();
            if (before.isValid() && is_introduction(before)) {
                break_before(before);
            } else {
                QTextTableFormat format = table->format();
                format.setPageBreakPolicy(QTextFormat::PageBreak_AlwaysBefore);
                table->setFormat(format);
            }
            return true;
        }
        if (breaks_before(block)) {
            continue;
        }
        const QRectF box = layout->blockBoundingRect(block);
        if (block.blockFormat().headingLevel() > 0 || is_introduction(block)) {
            const QTextBlock next = block.next();
            if (next.isValid() && page_at(layout->blockBoundingRect(next).top()) > page_at(box.top())) {
                // What follows may have been moved already; the heading or introduction now takes it
                // along.
                clear_break(next);
                break_before(block);
                return true;
            }
        } else if (block.layout()->lineCount() <= 3 && page_at(box.bottom() - 1) > page_at(box.top())) {
            const QTextBlock previous = block.previous();
            break_before(previous.isValid() && is_introduction(previous) ? previous : block);
            return true;
        }
    }
    return false;
}

void keep_together(QTextDocument& document, double page_height) {
    for (int round = 0; round < 500; ++round) {
        // The layout works lazily after a change; the page count makes it finish before it is read.
        document.pageCount();
        if (!move_one_cut(document, page_height)) {
            return;
        }
    }
}

// The first-level headings of the laid-out document, in order, with the page each starts on.
QList<Heading> headings_of(QTextDocument& document, double page_height) {
    QList<Heading> headings;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        if (block.blockFormat().headingLevel() == 1) {
            const double top = document.documentLayout()->blockBoundingRect(block).top();
            headings.append({block.text().trimmed(), static_cast<int>(page_of(top, page_height)) + 2});
        }
    }
    return headings;
}

double draw_centred(QPainter& painter, const QString& text, const QFont& font, const QColor& colour, double width,
                    double y) {
    painter.setFont(font);
    painter.setPen(colour);
    const QFontMetricsF metrics(font, painter.device());
    painter.drawText(QRectF(0, y, width, metrics.height()), Qt::AlignHCenter | Qt::AlignTop, text);
    return y + metrics.height();
}

// The title page: a black band with the emblem, the name in gold and the document's title; below it
// the edition, the tagline and the table of contents; the publisher at the foot.
void draw_title_page(QPainter& painter, const QSizeF& page, const TitlePage& title, const QImage& emblem,
                     const QList<Heading>& headings) {
    const double band_height = mm(112);
    painter.fillRect(QRectF(0, 0, page.width(), band_height), BAND);

    double y = mm(20);
    if (!emblem.isNull()) {
        // The emblem is pixel art: enlarge it by a whole factor without smoothing, so that every
        // tessera stays a sharp square.
        const int factor = std::max(1, static_cast<int>(mm(30) / emblem.height()));
        const QImage big = emblem.scaled(emblem.size() * factor, Qt::IgnoreAspectRatio, Qt::FastTransformation);
        painter.drawImage(QPointF(std::round((page.width() - big.width()) / 2.0), y), big);
        y += big.height() + mm(9);
    } else {
        y += mm(30);
    }

    QFont name = font_of(DISPLAY_FAMILIES, 36, true);
    name.setLetterSpacing(QFont::AbsoluteSpacing, mm(1.3));
    y = draw_centred(painter, title.title.toUpper(), name, GOLD, page.width(), y) + mm(4);
    painter.fillRect(QRectF(page.width() / 2 - mm(28), y, mm(56), mm(0.5)), GOLD);
    y += mm(5);
    draw_centred(painter, title.subtitle, font_of(DISPLAY_FAMILIES, 21, false), BAND_TEXT, page.width(), y);

    y = band_height + mm(13);
    y = draw_centred(painter, title.edition, font_of(BODY_FAMILIES, 13, true), INK, page.width(), y) + mm(2);
    y = draw_centred(painter, title.tagline, font_of(BODY_FAMILIES, 11, false), MUTED, page.width(), y);

    // Table of contents: one line per chapter, a dotted leader to its page number.
    const double left = mm(42);
    const double right = page.width() - mm(42);
    y += mm(16);
    const QFont heading = font_of(BODY_FAMILIES, 12.5, true);
    painter.setFont(heading);
    painter.setPen(GOLD_DARK);
    const QFontMetricsF heading_metrics(heading, painter.device());
    painter.drawText(QPointF(left, y + heading_metrics.ascent()), QStringLiteral("Sommaire"));
    y += heading_metrics.height() + mm(3);
    painter.fillRect(QRectF(left, y, right - left, mm(0.3)), GOLD);
    y += mm(3.5);

    const QFont entry = font_of(BODY_FAMILIES, 10.5, false);
    const QFontMetricsF entry_metrics(entry, painter.device());
    const double step = std::max(entry_metrics.height() * 1.45, mm(6.2));
    painter.setFont(entry);
    for (const Heading& item : headings) {
        const double baseline = y + entry_metrics.ascent();
        const QString number = QString::number(item.page);
        const double title_width = entry_metrics.horizontalAdvance(item.text);
        const double number_width = entry_metrics.horizontalAdvance(number);
        painter.setPen(INK);
        painter.drawText(QPointF(left, baseline), item.text);
        painter.drawText(QPointF(right - number_width, baseline), number);
        const double leader_left = left + title_width + mm(2);
        const double leader_right = right - number_width - mm(2);
        if (leader_right > leader_left) {
            QPen dots(QColor("#9aa4a9"));
            dots.setWidthF(mm(0.3));
            dots.setStyle(Qt::DotLine);
            painter.setPen(dots);
            painter.drawLine(QPointF(leader_left, baseline - mm(0.3)), QPointF(leader_right, baseline - mm(0.3)));
        }
        y += step;
    }

    const QFont publisher = font_of(BODY_FAMILIES, 10, false);
    const QFontMetricsF publisher_metrics(publisher, painter.device());
    const double foot = page.height() - mm(20) - publisher_metrics.height();
    painter.fillRect(QRectF(page.width() / 2 - mm(12), foot - mm(4), mm(24), mm(0.4)), GOLD);
    draw_centred(painter, title.publisher, publisher, MUTED, page.width(), foot);
}

void draw_footer(QPainter& painter, const QSizeF& page, const QString& label, int number, int count) {
    const double y = page.height() - mm(FOOTER_FROM_BOTTOM_MM);
    const double left = mm(MARGIN_LEFT_MM);
    const double right = page.width() - mm(MARGIN_RIGHT_MM);
    painter.fillRect(QRectF(left, y - mm(2.5), right - left, mm(0.25)), GOLD);
    const QFont footer = font_of(BODY_FAMILIES, 8.5, false);
    painter.setFont(footer);
    painter.setPen(MUTED);
    QFontMetricsF metrics(footer, painter.device());
    const QRectF line(left, y, right - left, metrics.height());
    painter.drawText(line, Qt::AlignLeft | Qt::AlignTop, label);
    painter.drawText(line, Qt::AlignRight | Qt::AlignTop, QStringLiteral("%1 / %2").arg(number).arg(count));
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QGuiApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: make_guide SOURCE.html OUTPUT.pdf [EMBLEM.png]\n");
        return 1;
    }
    const QString source_path = QString::fromLocal8Bit(argv[1]);
    const QString output_path = QString::fromLocal8Bit(argv[2]);

    QFile source(source_path);
    if (!source.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "make_guide: cannot read %s: %s\n", argv[1], qPrintable(source.errorString()));
        return 1;
    }
    const QString html = with_no_break_spaces(QString::fromUtf8(source.readAll()));
    const TitlePage title{meta(html, "tessarel-title"), meta(html, "tessarel-subtitle"), meta(html, "tessarel-edition"),
                          meta(html, "tessarel-tagline"), meta(html, "tessarel-publisher")};
    QImage emblem;
    if (argc >= 4 && !emblem.load(QString::fromLocal8Bit(argv[3]))) {
        std::fprintf(stderr, "make_guide: warning: no emblem at %s; the title page goes without it\n", argv[3]);
    }

    // Written beside the output and renamed over it at the end, so that a failed run never leaves
    // a truncated guide that the build would take for up to date.
    const QString partial_path = output_path + QStringLiteral(".part");
    QFile::remove(partial_path);
    QPdfWriter writer(partial_path);
    writer.setResolution(DPI);
    writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(0, 0, 0, 0)));
    writer.setTitle(title.title + QStringLiteral(" — ") + title.subtitle);
    writer.setCreator(title.title);
    const QSizeF page(writer.width(), writer.height());

    QTextDocument document;
    document.documentLayout()->setPaintDevice(&writer);
    document.setDocumentMargin(0);
    document.setDefaultFont(font_of(BODY_FAMILIES, 10.5, false));
    const QSizeF body(page.width() - mm(MARGIN_LEFT_MM) - mm(MARGIN_RIGHT_MM),
                      page.height() - mm(MARGIN_TOP_MM) - mm(MARGIN_BOTTOM_MM));
    document.setPageSize(body);

    // Pictures named by the source are found beside it.
    document.setBaseUrl(QUrl::fromLocalFile(QFileInfo(source_path).absolutePath() + QLatin1Char('/')));
    document.setHtml(html);
    keep_together(document, body.height());
    const QList<Heading> headings = headings_of(document, body.height());

    const int body_pages = document.pageCount();
    const int total_pages = body_pages + 1;
    const QString footer_label = title.title + QStringLiteral(" — ") + title.subtitle;

    QPainter painter;
    if (!painter.begin(&writer)) {
        std::fprintf(stderr, "make_guide: cannot write %s\n", qPrintable(partial_path));
        return 1;
    }
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setRenderHint(QPainter::TextAntialiasing, true);
    draw_title_page(painter, page, title, emblem, headings);

    for (int index = 0; index < body_pages; ++index) {
        writer.newPage();
        painter.save();
        painter.translate(mm(MARGIN_LEFT_MM), mm(MARGIN_TOP_MM) - index * body.height());
        const QRectF visible(0, index * body.height(), body.width(), body.height());
        painter.setClipRect(visible);
        QAbstractTextDocumentLayout::PaintContext context;
        context.clip = visible;
        context.palette.setColor(QPalette::Text, INK);
        document.documentLayout()->draw(&painter, context);
        painter.restore();
        draw_footer(painter, page, footer_label, index + 2, total_pages);
    }
    if (!painter.end()) {
        std::fprintf(stderr, "make_guide: cannot finish %s\n", qPrintable(partial_path));
        QFile::remove(partial_path);
        return 1;
    }

    if (QFileInfo(partial_path).size() == 0) {
        std::fprintf(stderr, "make_guide: %s came out empty\n", qPrintable(partial_path));
        QFile::remove(partial_path);
        return 1;
    }
    QFile::remove(output_path);
    if (!QFile::rename(partial_path, output_path)) {
        std::fprintf(stderr, "make_guide: cannot move the guide to %s\n", argv[2]);
        return 1;
    }
    std::printf("make_guide: %s, %d pages\n", qPrintable(output_path), total_pages);
    return 0;
}
