// The terminal panel's font: the family and size chosen, the cell it gives, and how its glyphs
// sit in their cells.

#include "base/code_page.h"
#include "terminal/terminal_font.h"

#include <QFontInfo>
#include <QFontMetrics>
#include <QFontMetricsF>
#include <QImage>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>

namespace vemra {
namespace {

TEST(TerminalFont, IsTheNamedFixedFontAtTheSizeNearestTheDesignCell) {
    const TerminalFont chosen = chooseTerminalFont();
    const QFontInfo info(chosen.font);
    RecordProperty("family", info.family().toStdString());
    RecordProperty("cell", std::to_string(chosen.cell.width()) + "x" +
                               std::to_string(chosen.cell.height()));
    EXPECT_EQ(info.family(), QString::fromLatin1(kTerminalFontFamily));
    EXPECT_TRUE(info.fixedPitch());

    const QFontMetricsF metrics(chosen.font);
    EXPECT_EQ(chosen.cell.width(), qRound(metrics.horizontalAdvance(QLatin1Char('0'))));
    EXPECT_EQ(chosen.cell.height(), static_cast<int>(std::ceil(metrics.height())));
    EXPECT_GE(chosen.cell.height(), metrics.ascent() + metrics.descent());

    // No other pixel size of the family comes nearer the design's character height.
    const int miss = std::abs(chosen.cell.height() - kDesignCellHeight);
    for (int pixelSize = 6; pixelSize <= 24; ++pixelSize) {
        QFont other = chosen.font;
        other.setPixelSize(pixelSize);
        EXPECT_GE(std::abs(terminalCellOf(other).height() - kDesignCellHeight), miss)
            << "pixel size " << pixelSize;
    }
}

TEST(TerminalFont, HasEveryGlyphOfEveryCodePageOneCellWide) {
    const TerminalFont chosen = chooseTerminalFont();
    const QFontMetrics metrics(chosen.font);
    for (const CodePage page : {CodePage::Cp1251, CodePage::Cp866, CodePage::Cp437}) {
        for (int b = 1; b < 256; ++b) {
            const QChar glyph(glyphOf(page, static_cast<std::uint8_t>(b)));
            const auto where = [&] {
                return std::string(codePageName(page)) + " byte " + std::to_string(b);
            };
            EXPECT_TRUE(metrics.inFont(glyph)) << where();
            EXPECT_EQ(metrics.horizontalAdvance(glyph), chosen.cell.width()) << where();
        }
    }
}

TEST(TerminalFont, GivesTheDesignCellAtTheFacesOwnAdvance) {
    const TerminalFont chosen = chooseTerminalFont();
    RecordProperty("stretch", chosen.font.stretch());
    EXPECT_EQ(chosen.cell, QSize(kDesignCellWidth, kDesignCellHeight))
        << "75 x 25 cells: 375 x 300";
    EXPECT_EQ(QFontMetrics(chosen.font).averageCharWidth(), kDesignCellWidth);
    // Drawn at a pitch much below its own advance, a face runs each letter into the next.
    const qreal advance = QFontMetricsF(chosen.font).horizontalAdvance(QLatin1Char('0'));
    EXPECT_NEAR(advance, kDesignCellWidth, 0.1);
}

// The picture of one byte's glyph drawn as the panel draws a cell (drawCellGlyph, white on
// black), in the middle of three cells, so that what reaches past its own cell shows.
QImage glyphBetweenNeighbours(const TerminalFont& chosen, std::uint8_t byte) {
    const QSize cell = chosen.cell;
    QImage image(3 * cell.width(), cell.height(), QImage::Format_RGB32);
    image.fill(Qt::black);
    QPainter painter(&image);
    painter.setPen(Qt::white);
    drawCellGlyph(painter, QPointF(cell.width(), 0), chosen.font,
                  QFontMetrics(chosen.font).ascent(), QChar(glyphOf(CodePage::Cp437, byte)));
    return image;
}

TEST(TerminalFont, LettersDigitsAndPunctuationStayInTheirCells) {
    const TerminalFont chosen = chooseTerminalFont();
    const int width = chosen.cell.width();
    for (int b = 0x21; b < 0x7F; ++b) {
        const QImage image = glyphBetweenNeighbours(chosen, static_cast<std::uint8_t>(b));
        int inside = 0;
        int brightestOutside = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const int grey = qGray(image.pixel(x, y));
                if (x >= width && x < 2 * width)
                    inside += grey > 0;
                else
                    brightestOutside = std::max(brightestOutside, grey);
            }
        EXPECT_GT(inside, 0) << "'" << char(b) << "' drew nothing";
        // Antialiasing may leave a faint fringe, never a stroke in the next cell.
        EXPECT_LE(brightestOutside, 255 / 4) << "'" << char(b) << "' reaches into its neighbour";
    }
}

TEST(TerminalFont, BlockAndLineGlyphsJoinTheirNeighbours) {
    const TerminalFont chosen = chooseTerminalFont();
    const QSize cell = chosen.cell;
    // The full block (0xDB) covers its cell's whole width in full, so a row of them shows no
    // seams (glyphs snapped to whole pixels leave a dimmer column at each cell's edge);
    // the horizontal line (0xC4) reaches both of its cell's edges, so a row of them is one
    // unbroken line.
    const QImage block = glyphBetweenNeighbours(chosen, 0xDB);
    for (int x = cell.width(); x < 2 * cell.width(); ++x)
        EXPECT_GE(qGray(block.pixel(x, cell.height() / 2)), 240) << "full block column " << x;
    const QImage line = glyphBetweenNeighbours(chosen, 0xC4);
    const auto columnInk = [&](int x) {
        int ink = 0;
        for (int y = 0; y < cell.height(); ++y)
            ink += qGray(line.pixel(x, y));
        return ink;
    };
    EXPECT_GE(columnInk(cell.width()), 192) << "left edge";
    EXPECT_GE(columnInk(2 * cell.width() - 1), 192) << "right edge";
}

} // namespace
} // namespace vemra
