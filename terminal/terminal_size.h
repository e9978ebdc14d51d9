#pragma once
// The terminal panel's size rule: at most `columns` cells wide and `rows` cells high, then
// trimmed down to whole cells; never less than one row.

#include <QSize>

namespace vemra {

QSize integralPanelSize(QSize size, QSize cell, int columns, int rows);

} // namespace vemra
