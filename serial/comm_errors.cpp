#include "serial/comm_errors.h"

#include "base/errors.h"

#include <cerrno>

namespace vemra {

namespace {

using Raise = void (*)(SourceLocation);

template <class Error> [[noreturn]] void raise(SourceLocation where) {
    throw Error(where);
}

constexpr int kAnyErrno = 0;

struct ErrnoRow {
    CommStep step;
    int error;   // kAnyErrno matches every value
    Raise raise; // nullptr: not a failure
};

constexpr ErrnoRow kErrnoTable[] = {
    // No node, a node with no device, no driver.
    {CommStep::Opening, ENOENT, raise<EBadId>},
    {CommStep::Opening, ENXIO, raise<EBadId>},
    {CommStep::Opening, ENODEV, raise<EBadId>},
    // The name does not lead to a device, or to one that is not a terminal.
    {CommStep::Opening, ENOTDIR, raise<EBadId>},
    {CommStep::Opening, EISDIR, raise<EBadId>},
    {CommStep::Opening, ELOOP, raise<EBadId>},
    {CommStep::Opening, ENOTTY, raise<EBadId>},
    // Another program holds it exclusively (TIOCEXCL), or another open holds its lock (flock).
    {CommStep::Opening, EBUSY, raise<EHardware>},
    {CommStep::Opening, EWOULDBLOCK, raise<EHardware>},
    // No read and write permission.
    {CommStep::Opening, EACCES, raise<EAccessDenied>},
    {CommStep::Opening, EPERM, raise<EAccessDenied>},
    // No kernel room for the connection.
    {CommStep::Opening, ENOMEM, raise<EMemory>},
    {CommStep::Opening, ENOLCK, raise<EMemory>},
    {CommStep::Opening, EMFILE, raise<EMemory>},
    {CommStep::Opening, ENFILE, raise<EMemory>},
    // The driver failed for a reason of its own (EIO, ...).
    {CommStep::Opening, kAnyErrno, raise<EDefault>},
    {CommStep::LineState, kAnyErrno, raise<ENotSupported>},
    // A device without modem lines (a pty, many USB adapters) is no failure.
    {CommStep::ModemLines, ENOTTY, nullptr},
    {CommStep::ModemLines, EINVAL, nullptr},
    {CommStep::ModemLines, kAnyErrno, raise<EBadArgument>},
    {CommStep::Flush, kAnyErrno, raise<ENotSupported>},
};

} // namespace

void failFromErrno(CommStep step, int error, SourceLocation where) {
    for (const ErrnoRow& row : kErrnoTable) {
        if (row.step != step || (row.error != kAnyErrno && row.error != error))
            continue;
        if (row.raise)
            row.raise(where);
        return;
    }
}

} // namespace vemra
