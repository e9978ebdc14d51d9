#pragma once
// The application title: the executable's file name without its directory, cut at its first
// full stop, with every character after the first turned to lower case ("/opt/VEMRA.EXE" gives
// "Vemra", "PORT.CHK.EXE" gives "Port"). It captions the error boxes and names the program in
// the task list.

#include <QString>

namespace vemra {

QString titleOfExecutable(const QString& executablePath);

// Error boxes show at most the title's first 63 characters.
QString errorBoxCaption(const QString& title);

} // namespace vemra
