#pragma once
// The application object's settings, made once before the main window is created: the title
// from the executable's name, the program's icon and desktop entry, and hints (after 800 ms, in
// pale yellow).

class QApplication;

namespace vemra {

inline constexpr int kHintPauseMs = 800;

void SetUpApplication(QApplication& application);

} // namespace vemra
