#pragma once
// Waiting on a condition while the Qt event loop runs. Use inside an assertion:
//   ASSERT_TRUE(vemra::test::waitFor([&] { return port.Open(); }));

#include <QTest>
#include <chrono>

namespace vemra::test {

template <class Predicate>
bool waitFor(Predicate&& predicate, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    return QTest::qWaitFor(std::forward<Predicate>(predicate), static_cast<int>(timeout.count()));
}

} // namespace vemra::test
