#pragma once

#include <exception>
#include <string>

// Failure to read or write a project file; the message says where and why.
class ParsingError : public std::exception {
public:
    explicit ParsingError(std::string message) : message_(std::move(message)) {}
    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
};
