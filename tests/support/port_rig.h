#pragma once
// The serial-port component on lines of the test's own: a port folder (COMn links to ptys), a
// TApdComPort on it and a RecordingReader the port reports to. A test that links a reader of its
// own (the terminal panel does) leaves the recording one out. Fixtures take it as a base, so
// their tests speak of `port`, `listener` and `dir` directly.

#include "port_fixture.h"
#include "port_folder.h"
#include "serial/comm_port.h"

#include <string>

namespace vemra::test {

class PortRig {
public:
    enum class Reader { Recording, ItsOwn };
    explicit PortRig(Reader reader = Reader::Recording);

    // A new line linked as COM<number>, or a COM<number> that leads nowhere.
    PtyPair& plug(int number) { return dir.plug(number); }
    void unplug(int number) const { dir.unplug(number); }

    // A block write of `bytes`.
    void put(const std::string& bytes);

    PortFolder dir;
    RecordingReader listener;
    TApdComPort port{dir.path()};
};

} // namespace vemra::test
