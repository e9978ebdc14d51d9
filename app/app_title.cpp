#include "app_title.h"

namespace vemra {

QString titleOfExecutable(const QString& executablePath) {
    QString name = executablePath.mid(executablePath.lastIndexOf(QLatin1Char('/')) + 1);
    if (const auto dot = name.indexOf(QLatin1Char('.')); dot >= 0)
        name.truncate(dot);
    if (name.isEmpty())
        return name;
    // A first character outside the BMP is two UTF-16 units and is kept whole.
    const qsizetype first = name.front().isHighSurrogate() && name.size() > 1 ? 2 : 1;
    return name.left(first) + name.mid(first).toLower();
}

QString errorBoxCaption(const QString& title) {
    return title.left(63);
}

} // namespace vemra
