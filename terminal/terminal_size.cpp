/*
 * Clamps each side in pixels, then subtracts its remainder modulo the cell.
 */
#include "terminal/terminal_size.h"

#include <algorithm>

namespace vemra {

QSize integralPanelSize(QSize size, QSize cell, int columns, int rows) {
    if (cell.width() <= 0 || cell.height() <= 0)
        return size;
    const int width = std::clamp(size.width(), 0, columns * cell.width());
    const int height = std::clamp(size.height(), 0, rows * cell.height());
    // With 8x16 cells and 80 columns, 637x10 gives 632x16; width can reach 0.
    return {width - width % cell.width(), std::max(height - height % cell.height(), cell.height())};
}

} // namespace vemra
