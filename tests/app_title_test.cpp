// The application title rule and the error boxes' caption.

#include "app/app_title.h"

#include <gtest/gtest.h>
#include <utility>

namespace vemra {
namespace {

TEST(ApplicationTitle, FollowsTheExecutableName) {
    const std::pair<const char*, const char*> cases[] = {
        {"/opt/vemra/VEMRA.EXE", "Vemra"},
        {"/usr/bin/vemra", "vemra"}, // the first character is left as the system reports it
        {"/usr/bin/Vemra", "Vemra"},
        {"SAMPLE", "Sample"},
        {"/tmp/x/PORT.CHK", "Port"},
        {"/tmp/x/PORT.CHK.EXE", "Port"},
        {"/tmp/dir.with.dots/Vemra", "Vemra"},
        {"/tmp/x/vEMRA", "vemra"},
        {"/tmp/x/ТЕСТ", "Тест"},
        {"/tmp/x/.hidden", ""},
    };
    for (const auto& [path, title] : cases)
        EXPECT_EQ(titleOfExecutable(QString::fromUtf8(path)), QString::fromUtf8(title)) << path;
    EXPECT_EQ(errorBoxCaption(QString(100, QLatin1Char('a'))).size(), 63);
}

} // namespace
} // namespace vemra
