#include "terminal/terminal_font.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QFontMetricsF>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>

namespace vemra {

QSize terminalCellOf(const QFont& font) {
    // QFontMetrics::height() rounds ascent and descent each on its own and can lose most of a
    // pixel (DejaVu Sans Mono at 10 px: 9 + 2 for 9.28 + 2.36), and then underscores fall
    // outside their cell. The real height rounded up holds every glyph's line.
    return {QFontMetrics(font).horizontalAdvance(QLatin1Char('0')),
            static_cast<int>(std::ceil(QFontMetricsF(font).height()))};
}

namespace {

QFont fixedFont(const QString& family, int pixelSize) {
    QFont font(family);
    font.setPixelSize(pixelSize);
    font.setStyleHint(QFont::TypeWriter);
    font.setFixedPitch(true);
    font.setKerning(false);
    font.setHintingPreference(QFont::PreferVerticalHinting);
    return font;
}

// The stretch that makes `font`'s own advance nearest to `width` pixels.
int stretchFor(const QFont& font, int width) {
    QFont natural = font;
    natural.setStretch(QFont::Unstretched);
    const qreal advance = QFontMetricsF(natural).horizontalAdvance(QLatin1Char('0'));
    if (advance <= 0)
        return QFont::Unstretched;
    return std::clamp(qRound(QFont::Unstretched * width / advance), 1, 4000);
}

// The size of `family` whose character height is nearest the design's, narrowed to the
// design's cell width; nullopt when the family is not what the system gives for that name or
// is not fixed pitch.
std::optional<TerminalFont> bestSizeOf(const QString& family) {
    std::optional<QFont> best;
    int bestMiss = 0;
    for (int pixelSize = 6; pixelSize <= 24; ++pixelSize) {
        QFont font = fixedFont(family, pixelSize);
        const QFontInfo info(font);
        if (info.family().compare(family, Qt::CaseInsensitive) != 0 || !info.fixedPitch())
            return std::nullopt;
        const int miss = std::abs(terminalCellOf(font).height() - kDesignCellHeight);
        if (!best || miss < bestMiss) {
            best = std::move(font);
            bestMiss = miss;
        }
    }
    best->setStretch(stretchFor(*best, kDesignCellWidth));
    const QFontInfo info(*best);
    if (info.family().compare(family, Qt::CaseInsensitive) != 0 || !info.fixedPitch())
        return std::nullopt;
    return TerminalFont{*best, terminalCellOf(*best)};
}

} // namespace

TerminalFont chooseTerminalFont() {
    if (auto chosen = bestSizeOf(QString::fromLatin1(kTerminalFontFamily)))
        return *chosen;
    const QFont system = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    if (auto chosen = bestSizeOf(QFontInfo(system).family()))
        return *chosen;
    // Nothing fixed pitch by name: take the system's fixed font as it comes.
    return {system, terminalCellOf(system)};
}

void drawCellGlyph(QPainter& painter, const QPointF& cell, const QFont& font, qreal ascent,
                   QChar glyph) {
    painter.setFont(font);
    painter.drawText(cell + QPointF(0, ascent), QString(glyph));
}

} // namespace vemra
