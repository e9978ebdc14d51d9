#pragma once
// Failures of the program are exceptions that carry the message the operator sees and the
// name of their class (the start-up failure box names it). They are thrown where the failure
// happens and caught only where the event loop hands control to one of our handlers.
//
//   Exception                         general failure ("Unable to write to ...")
//   ├── EConvertError                 a text that is not an integer
//   ├── EOutOfMemory                  "Insufficient memory"
//   └── EAPDException                 failures of the serial-port component
//       ├── EOpenComm                 the port could not be opened
//       │   └── EBadId, EHardware, EAlreadyOpen, EMemory, EDefault, EByteSize, EBaudRate,
//       │       EAccessDenied, ESystemConsole
//       ├── ESerialIO                 the driver refused an operation on the open port
//       │   └── ENotSupported, EOutputBufferTooSmall, EPutBlockFail
//       └── EGeneral
//           └── EBadArgument

#include <exception>
#include <new>
#include <string>
#include <string_view>
#include <utility>

namespace vemra {

// Where an exception was made. std::source_location needs a newer clang than the fuzz build has,
// and these two built-ins give the same.
struct SourceLocation {
    const char* file = "";
    unsigned line = 0;

    static constexpr SourceLocation current(const char* file = __builtin_FILE(),
                                            unsigned line = __builtin_LINE()) noexcept {
        return {file, line};
    }
    const char* file_name() const noexcept { return file; }
};

class Exception : public std::exception {
public:
    explicit Exception(std::string message, SourceLocation where = SourceLocation::current())
        : Exception("Exception", std::move(message), where) {}

    const std::string& className() const noexcept { return className_; }
    const std::string& message() const noexcept { return message_; }
    const char* what() const noexcept override { return message_.c_str(); }
    // Where the failure was raised, for the start-up failure box.
    const SourceLocation& where() const noexcept { return where_; }

protected:
    Exception(std::string_view className, std::string message, SourceLocation where)
        : className_(className)
        , message_(std::move(message))
        , where_(where) {}

private:
    std::string className_;
    std::string message_;
    SourceLocation where_;
};

// A class whose message is fixed, declared in one line. A detail, where one is given, follows
// the fixed text after a colon: "Specified comport does not exist (ie_BadId): nothing listens
// at 127.0.0.1:4001".
#define VEMRA_FIXED_ERROR(Name, Base, Message)                                                     \
    class Name : public Base { /* NOLINT(bugprone-macro-parentheses): a base class */              \
    public:                                                                                        \
        explicit Name(SourceLocation where = SourceLocation::current())                            \
            : Base(#Name, Message, where) {}                                                       \
        /* by value, as the inherited Exception(std::string) is, so that this one wins */          \
        explicit Name(std::string detail, SourceLocation where = SourceLocation::current())        \
            : Base(#Name, std::string(Message) + ": " + std::move(detail), where) {}               \
                                                                                                   \
    protected:                                                                                     \
        using Base::Base;                                                                          \
    };

// A class that is only a branch of the tree.
#define VEMRA_ERROR_BRANCH(Name, Base)                                                             \
    class Name : public Base { /* NOLINT(bugprone-macro-parentheses): a base class */              \
    protected:                                                                                     \
        using Base::Base;                                                                          \
    };

class EConvertError : public Exception {
public:
    explicit EConvertError(std::string message, SourceLocation where = SourceLocation::current())
        : Exception("EConvertError", std::move(message), where) {}
};

VEMRA_FIXED_ERROR(EOutOfMemory, Exception, "Insufficient memory")

VEMRA_ERROR_BRANCH(EAPDException, Exception)
VEMRA_ERROR_BRANCH(EOpenComm, EAPDException)
VEMRA_ERROR_BRANCH(ESerialIO, EAPDException)
VEMRA_ERROR_BRANCH(EGeneral, EAPDException)

VEMRA_FIXED_ERROR(EBadId, EOpenComm, "Specified comport does not exist (ie_BadId)")
VEMRA_FIXED_ERROR(EHardware, EOpenComm, "Specified comport is already in use (ie_Hardware)")
VEMRA_FIXED_ERROR(EAlreadyOpen, EOpenComm, "ie_Open - device already open")
VEMRA_FIXED_ERROR(EMemory, EOpenComm, "ie_Memory - unable to allocate queues")
VEMRA_FIXED_ERROR(EDefault, EOpenComm, "ie_Default - error in default parameters")
VEMRA_FIXED_ERROR(EByteSize, EOpenComm, "ie_Bytesize - invalid byte size")
VEMRA_FIXED_ERROR(EBaudRate, EOpenComm, "ie_Baudrate - unsupported baud rate")
// Linux refuses a port the user may not open; on Debian that means not being in "dialout".
VEMRA_FIXED_ERROR(EAccessDenied, EOpenComm,
                  "Access to the comport is denied (ie_Access): the user needs read and write "
                  "permission, usually membership of the dialout group")

// The port leads to a device the kernel uses as its console: making it raw and changing its
// speed would take the console (and its login) away from the machine. `device` says which.
class ESystemConsole : public EOpenComm {
public:
    explicit ESystemConsole(const std::string& device,
                            SourceLocation where = SourceLocation::current())
        : EOpenComm("ESystemConsole", "Specified comport is the system console (" + device + ")",
                    where) {}
};

VEMRA_FIXED_ERROR(ENotSupported, ESerialIO, "Function not supported by driver")
VEMRA_FIXED_ERROR(EOutputBufferTooSmall, ESerialIO, "Output buffer too small for block")
VEMRA_FIXED_ERROR(EPutBlockFail, ESerialIO, "Failed to put entire block")

VEMRA_FIXED_ERROR(EBadArgument, EGeneral, "Bad argument passed to function")

#undef VEMRA_FIXED_ERROR
#undef VEMRA_ERROR_BRANCH

// The message the operator sees for any failure: ours whole, even where it holds a NUL (a
// pause text may), a failed allocation as EOutOfMemory's, anything else as it describes itself.
inline std::string failureMessage(const std::exception& failure) {
    if (dynamic_cast<const std::bad_alloc*>(&failure))
        return EOutOfMemory().message();
    if (const auto* ours = dynamic_cast<const Exception*>(&failure))
        return ours->message();
    return failure.what();
}

} // namespace vemra
