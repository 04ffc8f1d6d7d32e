#pragma once

#include <exception>
#include <string>

#include "norvane/platform/nvExport.h"

namespace nv {

// Base of every exception the suite raises: a std::exception that carries its message text.
class NV_EXPORT Exception : public std::exception {
public:
    explicit Exception(std::string message) : message_(std::move(message)) {}

    const char* what() const noexcept override { return message_.c_str(); }
    const std::string& Message() const noexcept { return message_; }

private:
    std::string message_;
};

// An assignment between persistent objects of unrelated classes ("Cannot assign a X to a Y").
class NV_EXPORT EConvertError : public Exception {
public:
    using Exception::Exception;
};

// An internal consistency check failed; always a fault of the program, never of its input.
class NV_EXPORT EAssertionFailed : public Exception {
public:
    using Exception::Exception;
};

// Stream and file failures.
class NV_EXPORT EStreamError : public Exception {
public:
    using Exception::Exception;
};
class NV_EXPORT EReadError : public EStreamError {
public:
    using EStreamError::EStreamError;
};
class NV_EXPORT EWriteError : public EStreamError {
public:
    using EStreamError::EStreamError;
};
class NV_EXPORT EFOpenError : public EStreamError {
public:
    using EStreamError::EStreamError;
};
class NV_EXPORT EFCreateError : public EStreamError {
public:
    using EStreamError::EStreamError;
};

// Index out of range in a list or collection.
class NV_EXPORT EListError : public Exception {
public:
    using Exception::Exception;
};

}  // namespace nv
